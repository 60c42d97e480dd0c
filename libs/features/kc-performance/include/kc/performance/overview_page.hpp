// The Overview page: performance mode and the live load of the machine.
//
// The shell creates one page entity for the window's life and draws it in its
// page area while the Overview is the current page. The page keeps no state
// of its own beyond the agent connection it was given; every render reads the
// connection afresh. UI thread only.
#pragma once

#include "kc/ui-runtime/app.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_services {
class AgentConnection;
}

namespace kc::performance {

struct OverviewPage {
  ui_runtime::Entity<ui_services::AgentConnection> agent;
};

[[nodiscard]] ui_runtime::Entity<OverviewPage> new_overview_page(
    ui_runtime::App& app, ui_runtime::Entity<ui_services::AgentConnection> agent);

// The page element, built from the connection's fields as they are now.
[[nodiscard]] ui::Element render_overview_page(const ui_runtime::Entity<OverviewPage>& page, ui_runtime::Window& window,
                                               ui_runtime::App& app);

}  // namespace kc::performance
