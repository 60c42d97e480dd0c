// The Optimizations page: the module table of the non-network modules, the
// permission banner, "Restore original settings" and the Windows guidance.
//
// The shell creates one page entity for the window's life and draws it in its
// page area while the Optimizations page is the current page. The page keeps
// no state of its own beyond the agent connection it was given, whose
// notifications mark it for drawing again. "restore-all" sends one
// `revert_all` (which covers the network modules too) under the all-modules
// operation; it takes clicks only while connected and idle with any module
// of the whole list active. The failure banner shows while the last outcome
// is Failed, whichever page started the operation. UI thread only.
#pragma once

#include <functional>
#include <span>

#include "kc/ipc/records.hpp"
#include "kc/performance/guidance.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/connection_view.hpp"
#include "kc/ui/element.hpp"

namespace kc::performance {

struct OptimizationsPage {
  ui_runtime::Entity<ui_services::AgentConnection> agent;
};

[[nodiscard]] ui_runtime::Entity<OptimizationsPage> new_optimizations_page(
    ui_runtime::App& app, ui_runtime::Entity<ui_services::AgentConnection> agent);

[[nodiscard]] ui::Element render_optimizations_page(const ui_runtime::Entity<OptimizationsPage>& page,
                                                    ui_runtime::Window& window, ui_runtime::App& app);

// Whether "restore-all" takes clicks: connected, idle, any module active.
[[nodiscard]] bool restore_enabled(const ui_services::ConnectionView& connection,
                                   std::span<const ipc::ModuleInfo> modules);

// The page from plain values: the connection, its whole module list, the
// Memory Integrity state and what the guidance buttons call.
[[nodiscard]] ui::Element optimizations_view(const ui_services::ConnectionView& connection,
                                             std::span<const ipc::ModuleInfo> modules, MemoryIntegrity integrity,
                                             std::function<void(GuidanceLink)> open_link, ui_runtime::App& app);

// The restore button's action.
void restore_all_clicked(ui_services::AgentConnection& agent, ui_services::AgentConnection::Context& cx);

}  // namespace kc::performance
