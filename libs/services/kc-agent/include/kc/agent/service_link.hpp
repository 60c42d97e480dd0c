// The agent's link to the system service: starts it on demand, connects to its
// pipe, checks that the pipe is served by the service's own process, says
// hello and keeps the connection for later requests.
//
// One ServiceLink per agent, shared by every thread of the request handler.
// Two locks: the connection slot, held for a whole exchange (including the
// start of the service and the connection attempts), and the version slot,
// taken inside it and by readers on their own; the order is always
// connection, then version. The link takes no lock of its callers. Its
// events (target "kestal_core::service_link") are warnings: for a service of
// another version, for a pipe whose server is not the service, and for a pipe
// that refuses this user at the open.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kc/agent/clock.hpp"
#include "kc/agent/service_control.hpp"
#include "kc/ipc/ipc_error.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/ipc/service_reach.hpp"

namespace kc::agent {

// The interface's bound of an action counts on these: they live with the protocol.
using ipc::kServicePipeAttempts;
using ipc::kServicePipePause;
using ipc::kServiceStartPoll;
using ipc::kServiceStartWait;

// One open connection to the service's pipe.
class ServiceConnection {
public:
  virtual ~ServiceConnection() = default;
  // The service's version text from its hello reply.
  [[nodiscard]] virtual std::string version() const = 0;
  virtual std::expected<ipc::Response, ipc::IpcError> send(const ipc::Request& request) = 0;
};

// A failed connection attempt. Both refusals read "access denied": the pipe's
// access list refuses the open itself, the check of its server process comes
// after the open.
struct ConnectFailure {
  ipc::IpcError error;
  bool opened = false;  // the pipe was open when the attempt failed
};

// One connection attempt: open the pipe, refuse it unless SYSTEM owns it and
// its server process is `server_process`, and say hello (the protocol
// client's open).
class ServicePipe {
public:
  virtual ~ServicePipe() = default;
  using Connected = std::expected<std::unique_ptr<ServiceConnection>, ConnectFailure>;
  virtual Connected connect(std::uint32_t server_process) = 0;
};

// The protocol client on a pipe name (the service's, or a test's own).
std::unique_ptr<ServicePipe> make_service_pipe(std::string pipe_name);

class ServiceLinkError {
public:
  enum class Kind : std::uint8_t { NotInstalled, Unreachable };
  static ServiceLinkError not_installed() { return ServiceLinkError(Kind::NotInstalled, {}); }
  static ServiceLinkError unreachable(std::string reason) {
    return ServiceLinkError(Kind::Unreachable, std::move(reason));
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& reason() const noexcept { return reason_; }
  // "the system service is not installed", "the system service is unreachable: {}".
  [[nodiscard]] std::string text() const;

private:
  ServiceLinkError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

class ServiceLink {
public:
  // The seams must outlive the link.
  ServiceLink(ServiceControl& control, std::unique_ptr<ServicePipe> pipe, Clock& clock);

  // True when the service exists in any state; a failed query counts as not installed.
  [[nodiscard]] bool service_installed() const;
  // The service's reply of any kind, or why it could not be had.
  std::expected<ipc::Response, ServiceLinkError> send_to_service(const ipc::Request& request);
  // The version the service reported at the latest connection of this run.
  [[nodiscard]] std::optional<std::string> version() const;

private:
  std::expected<std::unique_ptr<ServiceConnection>, ServiceLinkError> connect();
  std::expected<void, ServiceLinkError> start_service();

  ServiceControl& control_;
  std::unique_ptr<ServicePipe> pipe_;
  Clock& clock_;
  std::mutex client_mutex_;
  std::unique_ptr<ServiceConnection> client_;
  mutable std::mutex version_mutex_;
  std::optional<std::string> version_;
};

}  // namespace kc::agent
