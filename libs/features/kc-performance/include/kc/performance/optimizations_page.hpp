// The Optimizations page: the module table of the non-network modules, the
// permission banner, "Restore original settings" and the Windows guidance.
//
// The shell creates one page entity for the window's life and draws it in its
// page area while the Optimizations page is the current page. The page keeps
// no state of its own beyond the agent connection it was given. UI thread only.
#pragma once

#include "kc/ui-runtime/app.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_services {
class AgentConnection;
}

namespace kc::performance {

struct OptimizationsPage {
  ui_runtime::Entity<ui_services::AgentConnection> agent;
};

[[nodiscard]] ui_runtime::Entity<OptimizationsPage> new_optimizations_page(
    ui_runtime::App& app, ui_runtime::Entity<ui_services::AgentConnection> agent);

[[nodiscard]] ui::Element render_optimizations_page(const ui_runtime::Entity<OptimizationsPage>& page,
                                                    ui_runtime::Window& window, ui_runtime::App& app);

}  // namespace kc::performance
