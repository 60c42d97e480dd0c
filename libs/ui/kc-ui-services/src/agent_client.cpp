#include "kc/ui-services/agent_client.hpp"

#include "kc/ipc/pipe_name.hpp"
#include "kc/ipc/same_user_server.hpp"

namespace kc::ui_services {
namespace {

bool is_action(const ipc::Request& request) {
  return std::holds_alternative<ipc::Request::Apply>(request) ||
         std::holds_alternative<ipc::Request::Revert>(request) ||
         std::holds_alternative<ipc::Request::RevertAll>(request);
}

}  // namespace

AgentClient::AgentClient(std::expected<std::string, ipc::IpcError> pipe_name, AgentLimits limits,
                         std::shared_ptr<const ipc::ServerCheck> server_check)
    : pipe_name_(std::move(pipe_name)), limits_(limits), server_check_(std::move(server_check)) {
  if (!server_check_) server_check_ = std::make_shared<const ipc::SameUserServer>();
}

std::shared_ptr<AgentClient> AgentClient::for_this_session() {
  auto name = ipc::current_agent_pipe_name();
  if (!name) {
    return std::make_shared<AgentClient>(std::unexpected(ipc::IpcError(ipc::IpcError::Pipe{name.error().code()})));
  }
  return std::make_shared<AgentClient>(std::move(*name));
}

std::expected<ipc::Response, ipc::IpcError> AgentClient::call(const ipc::Request& request) {
  if (!pipe_name_) return std::unexpected(pipe_name_.error());
  std::lock_guard lock(mutex_);
  if (!connection_) {
    // Whoever serves the name is asked about before it is sent a byte: while
    // the agent does not serve it, anyone may have made a pipe of that name.
    auto opened = ipc::open_client(
        *pipe_name_, ipc::ClientOptions{.server_check = server_check_.get(), .time_limit = limits_.exchange});
    if (!opened) return std::unexpected(std::move(opened.error()));
    connection_.emplace(std::move(*opened));
  }
  auto reply = ipc::send_request(*connection_, request, is_action(request) ? limits_.action : limits_.exchange);
  // The connection may hold half a frame now.
  if (!reply) connection_.reset();
  return reply;
}

}  // namespace kc::ui_services
