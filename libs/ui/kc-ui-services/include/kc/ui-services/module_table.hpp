// The module table: one row per optimization module under a header row, in
// four columns (name, details, status, switch), for the Optimizations page
// and the Network page alike.
//
// A page hands it the modules it shows, in the agent's order; the table
// sorts references to them by tier (recommended, advanced, expert; equal
// tiers keep their order) and never copies a record. Each row shows the
// module's title and description, its facts as badges, its state and a
// switch that applies or reverts that module alone; while the module's own
// operation is pending the switch gives way to a spinner, and while any
// operation is pending, or the agent is not connected, every switch is
// disabled. Nothing is kept between renders. UI thread only.
//
// The name column never gets narrower than `kModuleNameMinWidthRem`: in a
// narrow page the details and status columns give way first (the badges
// stack, the status text wraps), so that every column and switch shows at the
// window's minimum width; only a page narrower than all of them at their
// least scrolls the table sideways in its viewport "module-table" (one page
// shows at a time, so the pages share the id).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ipc/records.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/connection_view.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_services {

// How a module's state reads in its row.
struct ModuleStateLook {
  std::string_view label_key;  // catalogue key of the status label
  ui_theme::Tone tone = ui_theme::Tone::Neutral;
  bool switch_on = false;
  bool may_enable = false;  // the switch takes clicks in this state (while the connection is idle)
  friend bool operator==(const ModuleStateLook&, const ModuleStateLook&) = default;
};
[[nodiscard]] ModuleStateLook module_state_look(module_api::ModuleState state);

// The catalogue keys of a module's badges, in their order: the tier unless
// recommended, the scope, the evidence, the effect unless immediate.
[[nodiscard]] std::vector<std::string_view> badge_keys(const module_api::Descriptor& descriptor);

// References to the modules, sorted stably by tier.
[[nodiscard]] std::vector<const ipc::ModuleInfo*> sorted_by_tier(std::span<const ipc::ModuleInfo> modules);

// The element id of a module's switch: "module-" and the module id.
[[nodiscard]] std::string module_switch_id(std::string_view module);

// The smallest width of the name column.
inline constexpr float kModuleNameMinWidthRem = 10;
inline constexpr std::string_view kModuleTableId = "module-table";

// One row, for the module, from what the connection holds.
[[nodiscard]] ui::Element module_row(const ipc::ModuleInfo& module, const ConnectionView& connection,
                                     ui_runtime::App& app);

// The header row and one row per module in tier order; an empty list gives
// the header alone.
[[nodiscard]] ui::Element module_table(std::span<const ipc::ModuleInfo> modules, const ConnectionView& connection,
                                       ui_runtime::App& app);
// The same over the connection entity as it is now.
[[nodiscard]] ui::Element module_table(const ui_runtime::Entity<AgentConnection>& agent,
                                       std::span<const ipc::ModuleInfo> modules, ui_runtime::Window& window,
                                       ui_runtime::App& app);

// The switch's action: one `apply` (on) or `revert` (off) of the module,
// under the pending operation of that module; nothing while another
// operation is pending.
void toggle_module(AgentConnection& agent, const ipc::ModuleId& module, bool on, AgentConnection::Context& cx);

}  // namespace kc::ui_services
