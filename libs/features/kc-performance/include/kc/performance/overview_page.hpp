// The Overview page: performance mode and the live load of the machine.
//
// The shell creates one page entity for the window's life and draws it in its
// page area while the Overview is the current page. The page keeps no state
// of its own beyond the agent connection it was given, whose notifications
// mark it for drawing again; every render reads the connection afresh. Its
// one control, "performance-mode", turns the mode on or off: it carries the
// mode of the render that drew it, so a click asks for the opposite of what
// the user saw. UI thread only.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "kc/ipc/records.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/connection_view.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui/element.hpp"

namespace kc::performance {

struct OverviewPage {
  ui_runtime::Entity<ui_services::AgentConnection> agent;
};

[[nodiscard]] ui_runtime::Entity<OverviewPage> new_overview_page(
    ui_runtime::App& app, ui_runtime::Entity<ui_services::AgentConnection> agent);

// The page element, built from the connection's fields as they are now.
[[nodiscard]] ui::Element render_overview_page(const ui_runtime::Entity<OverviewPage>& page, ui_runtime::Window& window,
                                               ui_runtime::App& app);

// On as soon as any listed module is active, whatever its kind.
[[nodiscard]] bool performance_mode_on(std::span<const ipc::ModuleInfo> modules);

// The processor, memory and footprint tiles; dashes without a snapshot.
[[nodiscard]] std::array<ui_theme::MetricTile, 3> load_tiles(const std::optional<ipc::SystemSnapshot>& snapshot,
                                                             ui_runtime::App& app);

// The page from plain values: the connection's state, its module list and
// its latest snapshot.
[[nodiscard]] ui::Element overview_view(const ui_services::ConnectionView& connection,
                                        std::span<const ipc::ModuleInfo> modules,
                                        const std::optional<ipc::SystemSnapshot>& snapshot, ui_runtime::App& app);

// The button's action: performance mode to the opposite of `mode_on`.
void toggle_performance_mode(bool mode_on, ui_services::AgentConnection& agent,
                             ui_services::AgentConnection::Context& cx);

}  // namespace kc::performance
