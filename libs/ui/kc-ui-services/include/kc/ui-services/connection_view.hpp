// What the views that list modules read of the agent connection at one
// render, and the way their controls reach it.
//
// A ConnectionView is a value made at the start of a render from the
// connection as it is then (`connection_view`), so that the builders are
// functions of plain values that tests can give any state. Its `run` starts
// an operation inside an update of the connection: it holds a strong handle
// of the entity, so a control's click handler keeps the connection alive for
// as long as the rendered control lives. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "kc/ipc/records.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-widgets/control.hpp"
#include "kc/ui-widgets/controls.hpp"

namespace kc::ui_services {

struct ConnectionView {
  using Operation = std::function<void(AgentConnection&, AgentConnection::Context&)>;

  ConnectionState state = ConnectionState::Connecting;
  std::optional<PendingOperation> pending{};
  OperationOutcome outcome = OperationOutcome::Succeeded;
  FailedAction failed_action = FailedAction::Change;
  std::optional<ipc::ServiceStatus> service{};
  // Disconnected because the agent's name is held by a pipe that was refused.
  bool pipe_refused = false;
  // Runs the operation inside an update of the connection; empty in views
  // drawn without one, whose controls then do nothing.
  std::function<void(Operation)> run{};
  // What the window last saw under the pointer, for the controls' looks.
  ui_widgets::PointerTargets pointer{};
  // What the spinners turn by; empty: the steady clock.
  ui_widgets::AnimationClock clock{};

  // Connected, with no operation pending: the condition for starting one.
  [[nodiscard]] bool idle() const { return state == ConnectionState::Connected && !pending; }
  // The catalogue key of the sentence that says what a Failed outcome left.
  [[nodiscard]] std::string_view failure_key() const { return failure_text_key(failed_action); }
  // Whether the pending operation is of this kind.
  [[nodiscard]] bool pending_is(PendingOperation::Kind kind) const { return pending && pending->kind() == kind; }
};

// The connection's fields as they are now (the window rebuilds when it
// notifies) and a `run` over its entity.
[[nodiscard]] ConnectionView connection_view(const ui_runtime::Entity<AgentConnection>& agent,
                                             ui_runtime::Window& window, ui_runtime::App& app);

}  // namespace kc::ui_services
