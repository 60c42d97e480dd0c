/*
 * Gathers the connection's state and the window's pointer state into one value for a page to draw
 * from, with a callback that carries operations back to the entity.
 */
#include "kc/ui-services/connection_view.hpp"

#include <string>
#include <utility>

namespace kc::ui_services {

ConnectionView connection_view(const ui_runtime::Entity<AgentConnection>& agent, ui_runtime::Window& window,
                               ui_runtime::App& app) {
  const AgentConnection& c = agent.read(app);
  // The callback keeps app by reference, so the view must not outlive it.
  return {
      .state = c.state(),
      .pending = c.pending(),
      .outcome = c.outcome(),
      .failed_action = c.failed_action(),
      .service = c.service(),
      .pipe_refused = c.pipe_refused(),
      .run = [agent, &app](const ConnectionView::Operation& operation) { agent.update(app, operation); },
      .pointer = {std::string(window.pointer().hovered()), std::string(window.pointer().pressed())},
      .clock = {},
  };
}

}  // namespace kc::ui_services
