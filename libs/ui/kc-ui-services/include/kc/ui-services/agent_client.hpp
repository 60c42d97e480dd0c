// The interface's pipe client of the agent, shared by the refresh and the
// actions of the agent connection.
//
// `AgentCaller` is the seam: one request in, the agent's reply or the
// transport's error out, called on background threads. `AgentClient` is the
// real one: a lock around at most one open connection to the agent's pipe.
// Under the lock an exchange connects first when no connection is open (the
// hello belongs to the exchange that needed it) and then sends its request, so
// concurrent exchanges queue and never interleave on the pipe. Each exchange
// on the pipe is bounded, the hello of a new connection and the request each
// on their own: a hung agent fails it as a transport error. An action (apply,
// revert, revert_all) has a longer bound than the rest, for the agent may
// have to start the system service first. After any failed exchange the
// connection is dropped, and the next one connects afresh; an error reply
// keeps it. Before the hello of a new connection the process that serves the
// pipe is checked (kc::ipc::SameUserServer by default): a server that is not
// this user's, in this session, at no lower integrity is sent nothing and
// fails the exchange with ForeignServer. Any thread; nothing is logged here.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kc/ipc/client.hpp"
#include "kc/ipc/ipc_error.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/ipc/service_reach.hpp"

namespace kc::ui_services {

// How long one exchange on the agent's pipe may take. The hello that opens a
// connection is an exchange of its own, so a call that connects waits at most
// twice this.
inline constexpr std::chrono::milliseconds kAgentExchangeLimit{10000};

// How long the agent may take to answer an action. An apply, revert or
// revert_all that reaches a stopped system service first waits for the
// service to start and tries its pipe (the agent's own bounds), and only then
// is the change made. The reach counts twice, for a loaded machine on which
// each poll and try costs time besides its pause; the change itself is given
// the limit of any other exchange.
inline constexpr std::chrono::milliseconds kAgentActionLimit = 2 * ipc::kServiceReachTime + kAgentExchangeLimit;

struct AgentLimits {
  std::chrono::milliseconds exchange = kAgentExchangeLimit;  // the hello, and every request but an action
  std::chrono::milliseconds action = kAgentActionLimit;      // apply, revert, revert_all
};

class AgentCaller {
public:
  virtual ~AgentCaller() = default;
  // One exchange; an error reply is a reply. Background threads only: it may block.
  [[nodiscard]] virtual std::expected<ipc::Response, ipc::IpcError> call(const ipc::Request& request) = 0;
};

class AgentClient final : public AgentCaller {
public:
  // A pipe name that could not be made is the error of every exchange.
  // `server_check` decides who may serve the pipe; null means this user's
  // processes only, read from the system (kc::ipc::SameUserServer).
  explicit AgentClient(std::expected<std::string, ipc::IpcError> pipe_name, AgentLimits limits = {},
                       std::shared_ptr<const ipc::ServerCheck> server_check = nullptr);
  // The agent of this logon session (kc::ipc's per-session pipe name).
  static std::shared_ptr<AgentClient> for_this_session();

  [[nodiscard]] std::expected<ipc::Response, ipc::IpcError> call(const ipc::Request& request) override;

private:
  std::expected<std::string, ipc::IpcError> pipe_name_;
  AgentLimits limits_;
  std::shared_ptr<const ipc::ServerCheck> server_check_;
  std::mutex mutex_;
  std::optional<ipc::IpcClient> connection_;  // under mutex_
};

// One exchange through the shared client.
inline std::expected<ipc::Response, ipc::IpcError> call_agent(AgentCaller& client, const ipc::Request& request) {
  return client.call(request);
}

}  // namespace kc::ui_services
