#include "kc/ui-services/agent_client.hpp"

#include "kc/ipc/pipe_name.hpp"

namespace kc::ui_services {
namespace {

bool is_action(const ipc::Request& request) {
  return std::holds_alternative<ipc::Request::Apply>(request) ||
         std::holds_alternative<ipc::Request::Revert>(request) ||
         std::holds_alternative<ipc::Request::RevertAll>(request);
}

}  // namespace

AgentClient::AgentClient(std::expected<std::string, ipc::IpcError> pipe_name, AgentLimits limits)
    : pipe_name_(std::move(pipe_name)), limits_(limits) {}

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
    auto opened = ipc::open_client(*pipe_name_, ipc::ClientOptions{.time_limit = limits_.exchange});
    if (!opened) return std::unexpected(std::move(opened.error()));
    connection_.emplace(std::move(*opened));
  }
  auto reply = ipc::send_request(*connection_, request, is_action(request) ? limits_.action : limits_.exchange);
  // The connection may hold half a frame now.
  if (!reply) connection_.reset();
  return reply;
}

}  // namespace kc::ui_services
