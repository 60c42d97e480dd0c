#include "kc/agent/service_link.hpp"

#include <windows.h>

#include <fmt/format.h>

#include "kc/ipc/client.hpp"
#include "kc/ipc/system_server.hpp"
#include "kc/logging/log.hpp"

namespace kc::agent {
namespace {

constexpr std::string_view kServiceLinkTarget = "kestal_core::service_link";

class ClientConnection final : public ServiceConnection {
public:
  explicit ClientConnection(ipc::IpcClient client) : client_(std::move(client)) {}
  [[nodiscard]] std::string version() const override { return client_.agent_version(); }
  std::expected<ipc::Response, ipc::IpcError> send(const ipc::Request& request) override {
    return ipc::send_request(client_, request);
  }

private:
  ipc::IpcClient client_;
};

// The system's open, noting whether it gave a handle.
class NotingOpener final : public ipc::PipeOpener {
public:
  kc::sys::Handle open(const std::wstring& name, DWORD access, DWORD flags) override {
    kc::sys::Handle pipe = ipc::windows_pipe_opener().open(name, access, flags);
    opened = static_cast<bool>(pipe);
    return pipe;
  }
  bool opened = false;
};

class ClientPipe final : public ServicePipe {
public:
  explicit ClientPipe(std::string name) : name_(std::move(name)) {}
  Connected connect(std::uint32_t server_process) override {
    NotingOpener opener;
    auto client = ipc::open_client(
        name_, ipc::ClientOptions{.server_process = server_process, .server_check = &check_, .opener = &opener});
    if (!client) return Connected(std::unexpect, std::move(client.error()), opener.opened);
    return std::make_unique<ClientConnection>(std::move(*client));
  }

private:
  std::string name_;
  const ipc::SystemOwnedServer check_;
};

ServiceLinkError unreachable(const kc::sys::SysError& error) {
  return ServiceLinkError::unreachable(kc::sys::format_sys_error(error));
}

// The client refuses a pipe whose server is not the expected process with
// access denied, as the system refuses an open the pipe's access list does not
// allow: retrying helps neither.
bool is_access_denied(const ipc::IpcError& error) {
  const auto* wire = error.wire_error();
  return wire != nullptr && wire->io_error() != nullptr && wire->io_error()->kind == ipc::IoError::Kind::Os &&
         wire->io_error()->code == ERROR_ACCESS_DENIED;
}

}  // namespace

std::unique_ptr<ServicePipe> make_service_pipe(std::string pipe_name) {
  return std::make_unique<ClientPipe>(std::move(pipe_name));
}

std::string ServiceLinkError::text() const {
  if (kind_ == Kind::NotInstalled) return "the system service is not installed";
  return fmt::format("the system service is unreachable: {}", reason_);
}

ServiceLink::ServiceLink(ServiceControl& control, std::unique_ptr<ServicePipe> pipe, Clock& clock)
    : control_(control), pipe_(std::move(pipe)), clock_(clock) {}

bool ServiceLink::service_installed() const {
  const auto installed = control_.installed();
  return installed && *installed;
}

std::optional<std::string> ServiceLink::version() const {
  const std::lock_guard lock(version_mutex_);
  return version_;
}

std::expected<ipc::Response, ServiceLinkError> ServiceLink::send_to_service(const ipc::Request& request) {
  const std::lock_guard lock(client_mutex_);
  if (client_) {
    if (auto reply = client_->send(request)) return std::move(*reply);
    // A kept connection goes stale when the service stops itself when idle;
    // the request is sent once more on a new connection.
    client_.reset();
  }
  auto connection = connect();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto reply = (*connection)->send(request);
  if (!reply) return std::unexpected(ServiceLinkError::unreachable(reply.error().text()));
  client_ = std::move(*connection);
  return std::move(*reply);
}

std::expected<void, ServiceLinkError> ServiceLink::start_service() {
  auto opened = control_.open_for_start();
  if (!opened) return std::unexpected(unreachable(opened.error()));
  if (!opened->has_value()) {
    return std::unexpected(unreachable(kc::sys::SysError::from_win32("OpenServiceW", ERROR_SERVICE_DOES_NOT_EXIST)));
  }
  // Dropping the service object closes its handle, whatever the outcome.
  const std::unique_ptr<StartableService> service = std::move(**opened);
  if (auto started = service->start(); !started) {
    // A service that is starting already counts as started.
    if (started.error().code() != kc::sys::hresult_from_win32(ERROR_SERVICE_ALREADY_RUNNING)) {
      return std::unexpected(unreachable(started.error()));
    }
  }
  const Clock::time_point deadline = clock_.now() + kServiceStartWait;
  for (;;) {
    auto state = service->current_state();
    if (!state) return std::unexpected(unreachable(state.error()));
    if (*state == SERVICE_RUNNING) return {};
    if (clock_.now() >= deadline) {
      return std::unexpected(unreachable(kc::sys::SysError::from_win32("wait for service state", ERROR_TIMEOUT)));
    }
    clock_.sleep_for(kServiceStartPoll);
  }
}

std::expected<std::unique_ptr<ServiceConnection>, ServiceLinkError> ServiceLink::connect() {
  auto state = control_.query_state();
  if (!state) return std::unexpected(unreachable(state.error()));
  if (!state->has_value()) return std::unexpected(ServiceLinkError::not_installed());
  if (**state != kc::sys::ServiceState::Running) {
    if (auto started = start_service(); !started) return std::unexpected(std::move(started.error()));
  }
  // Only the service may answer on its pipe: while the service is stopped,
  // any program could have taken the name. Its pipe is the one SYSTEM owns,
  // served by the process the service manager names, which is asked at every
  // attempt, since the service may stop and start again meanwhile.
  std::optional<ipc::IpcError> last;
  for (int attempt = 1; attempt <= kServicePipeAttempts; ++attempt) {
    auto process = control_.process_id();
    if (!process) return std::unexpected(unreachable(process.error()));
    if (!process->has_value()) return std::unexpected(ServiceLinkError::not_installed());
    const std::uint32_t server_process = **process;

    auto connection = pipe_->connect(server_process);
    if (connection) {
      const std::string version = (*connection)->version();
      if (version != ipc::AGENT_VERSION) {
        kc::logging::warn(kServiceLinkTarget, "system service is a different version",
                          {kc::logging::quoted("service", version), kc::logging::quoted("agent", ipc::AGENT_VERSION)});
      }
      const std::lock_guard lock(version_mutex_);
      version_ = version;
      return std::move(*connection);
    }
    const ipc::IpcError& error = connection.error().error;
    if (error.kind() == ipc::IpcError::Kind::VersionMismatch) {
      return std::unexpected(ServiceLinkError::unreachable(error.text()));
    }
    if (is_access_denied(error)) {
      // Refused at the open: whoever serves the name, its access list keeps
      // this user out.
      if (!connection.error().opened) {
        kc::logging::warn(kServiceLinkTarget, "service pipe refused this user", {kc::logging::display("error", error.text())});
        return std::unexpected(ServiceLinkError::unreachable(error.text()));
      }
      // Refused as foreign: a squatter only when the service still runs in the
      // process that was asked for; otherwise it has been started again since.
      auto now = control_.process_id();
      if (now && now->has_value() && **now == server_process && server_process != 0) {
        kc::logging::warn(kServiceLinkTarget, "service pipe is not served by the system service",
                          {kc::logging::display("service_process", server_process)});
        return std::unexpected(ServiceLinkError::unreachable(error.text()));
      }
    }
    last = std::move(connection.error().error);
    clock_.sleep_for(kServicePipePause);
  }
  return std::unexpected(ServiceLinkError::unreachable(last->text()));
}

}  // namespace kc::agent
