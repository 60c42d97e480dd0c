#include "kc/ui-services/agent_client.hpp"

#include "kc/ipc/pipe_name.hpp"

namespace kc::ui_services {

AgentClient::AgentClient(std::expected<std::string, ipc::IpcError> pipe_name, std::chrono::milliseconds time_limit)
    : pipe_name_(std::move(pipe_name)), time_limit_(time_limit) {}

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
    auto opened = ipc::open_client(*pipe_name_, ipc::ClientOptions{.time_limit = time_limit_});
    if (!opened) return std::unexpected(std::move(opened.error()));
    connection_.emplace(std::move(*opened));
  }
  auto reply = ipc::send_request(*connection_, request);
  // The connection may hold half a frame now.
  if (!reply) connection_.reset();
  return reply;
}

}  // namespace kc::ui_services
