/*
 * Drives the Windows service manager through a replaceable interface: stopping, installing,
 * disabling, re-enabling and deleting a service by name. The free functions hold the logic and
 * report failures as SysError, and the Windows class below supplies the real calls and the clock.
 * Handles are wrapped so that they close on every return path, which matters most for deletion,
 * since a service stays registered while a handle to it is open. Apart from installing, a service
 * that does not exist is not an error.
 */
#include "kc/service/service_control.hpp"

#include <sddl.h>

#include <thread>
#include <vector>

#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::service {
namespace {

using kc::sys::SysError;
using kc::sys::to_wide;

// A handle that goes back to the control it came from.
class Held {
public:
  // Takes ownership of the handle. The control is kept as a plain pointer, so it must outlive this
  // object.
  Held(ServiceControl& control, SC_HANDLE handle) noexcept : control_(&control), handle_(handle) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // The source is left with null, which its destructor skips, so a handle is closed once however
  // often it is moved.
  Held(Held&& other) noexcept : control_(other.control_), handle_(std::exchange(other.handle_, nullptr)) {}
  ~Held() {
    if (handle_ != nullptr) control_->close(handle_);
  }
  [[nodiscard]] SC_HANDLE get() const noexcept { return handle_; }

private:
  ServiceControl* control_;
  SC_HANDLE handle_;
};

// The named service with `access`; nothing when it does not exist.
std::expected<std::optional<Held>, SysError> open_named(ServiceControl& control, std::string_view name,
                                                        std::uint32_t access) {
  SC_HANDLE manager = control.open_manager(SC_MANAGER_CONNECT);
  if (manager == nullptr) return std::unexpected(SysError::last("OpenSCManagerW"));
  Held held_manager(control, manager);
  const std::wstring wide = to_wide(name);
  SC_HANDLE service = control.open_service(manager, wide.c_str(), access);
  if (service == nullptr) {
    // Read before anything else is called: closing the manager handle on the way out could replace
    // the thread's last error.
    const DWORD code = ::GetLastError();
    if (code == ERROR_SERVICE_DOES_NOT_EXIST) return std::nullopt;
    return std::unexpected(SysError::from_win32("OpenServiceW", code));
  }
  return std::optional<Held>(std::in_place, control, service);
}

kc::sys::ServiceManager& queries() { return kc::sys::windows_service_manager(); }

// States that stop_service keeps polling through. Running is one of them because a service can
// still report it after a stop request, or reach it from a pending start.
bool still_moving(DWORD state) noexcept {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_RUNNING;
}

class WindowsProcessWatch final : public ProcessWatch {
public:
  explicit WindowsProcessWatch(kc::sys::Handle process) noexcept : process_(std::move(process)) {}
  bool wait_ended(std::chrono::milliseconds timeout) override {
    // A negative timeout would turn into a very large DWORD, so it becomes 0, which checks the
    // process without waiting.
    const auto ms = static_cast<DWORD>(timeout.count() < 0 ? 0 : timeout.count());
    return ::WaitForSingleObject(process_.get(), ms) != WAIT_TIMEOUT;
  }

private:
  kc::sys::Handle process_;
};

class WindowsServiceControl final : public ServiceControl {
public:
  // The queries' own calls, as kc-sys makes them.
  SC_HANDLE open_manager(std::uint32_t access) override { return queries().open_manager(access); }
  SC_HANDLE open_service(SC_HANDLE manager, const wchar_t* name, std::uint32_t access) override {
    return queries().open_service(manager, name, access);
  }
  bool query_status(SC_HANDLE service, SERVICE_STATUS& status) override {
    return queries().query_status(service, status);
  }
  void close(SC_HANDLE handle) override { queries().close(handle); }

  // Registers the service with demand start, so it does not start at boot unless its start type is
  // changed later.
  SC_HANDLE create_service(SC_HANDLE manager, const wchar_t* name, const wchar_t* display_name,
                           const wchar_t* command_line) override {
    return ::CreateServiceW(manager, name, display_name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command_line, /* group */ nullptr,
                            /* tag */ nullptr, /* dependencies */ nullptr, /* account: LocalSystem */ nullptr,
                            /* password */ nullptr);
  }
  // SERVICE_NO_CHANGE and null strings leave a setting as it is, so callers can update the start
  // type alone or the command line and name alone.
  bool change_config(SC_HANDLE service, std::uint32_t start_type, const wchar_t* command_line,
                     const wchar_t* display_name) override {
    return ::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, command_line,
                                  /* group */ nullptr, /* tag */ nullptr, /* dependencies */ nullptr,
                                  /* account */ nullptr, /* password */ nullptr, display_name) != FALSE;
  }
  bool query_start_type(SC_HANDLE service, std::uint32_t& start_type) override {
    // The configuration has a variable length, as its strings follow the structure in the same
    // buffer. The first call is meant to fail and only yields the size needed, and the second
    // fills a buffer of that size.
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    std::vector<std::byte> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(service, config, needed, &needed)) return false;
    start_type = config->dwStartType;
    return true;
  }
  bool set_description(SC_HANDLE service, const wchar_t* description) override {
    // The structure wants a non-const pointer, but the call only reads the text.
    SERVICE_DESCRIPTIONW info{const_cast<wchar_t*>(description)};
    return ::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info) != FALSE;
  }
  // Only the access list is applied; an owner or group in the descriptor has no effect.
  bool set_security(SC_HANDLE service, PSECURITY_DESCRIPTOR descriptor) override {
    return ::SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor) != FALSE;
  }
  bool control(SC_HANDLE service, std::uint32_t code, SERVICE_STATUS& status) override {
    return ::ControlService(service, code, &status) != FALSE;
  }
  bool query_process(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) override {
    DWORD needed = 0;
    return ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                  &needed) != FALSE;
  }
  bool delete_service(SC_HANDLE service) override { return ::DeleteService(service) != FALSE; }
  // SYNCHRONIZE is the one right needed for waiting. Null means the process could not be opened,
  // for instance because it has already ended.
  std::unique_ptr<ProcessWatch> watch_process(std::uint32_t process_id) override {
    kc::sys::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, process_id));
    if (!process) return nullptr;
    return std::make_unique<WindowsProcessWatch>(std::move(process));
  }
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

SysError timed_out() { return SysError::from_win32("wait for service state", ERROR_TIMEOUT); }

// Never negative: with the deadline 200 ms in the past the result is 0, so a final wait becomes a
// single check.
std::chrono::milliseconds time_left(ServiceControl& control, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - control.now());
  return left < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : left;
}

}  // namespace

ServiceControl& windows_service_control() {
  static WindowsServiceControl control;
  return control;
}

ServiceConfig system_service_config(std::string executable_path) {
  return ServiceConfig{.name = std::string(kc::sys::kServiceName),
                       .display_name = std::string(SERVICE_DISPLAY_NAME),
                       .description = std::string(SERVICE_DESCRIPTION),
                       .executable_path = std::move(executable_path),
                       .security_descriptor = std::string(SERVICE_SDDL)};
}

// Succeeds when the service is missing or has left the states in still_moving and, if its process
// could be opened, that process has ended too. The process is waited for because a service can
// report itself stopped while its executable is still running and its file still in use. Both
// phases share one deadline: with a budget of 30 s and 12 s spent on the state, 18 s remain for
// the process.
std::expected<void, SysError> stop_service(ServiceControl& control, std::string_view name, StopTiming timing) {
  auto opened = open_named(control, name, SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!opened->has_value()) return {};
  const SC_HANDLE service = (*opened)->get();
  const auto deadline = control.now() + timing.budget;

  std::unique_ptr<ProcessWatch> process;
  bool stop_sent = false;
  for (;;) {
    SERVICE_STATUS_PROCESS status{};
    if (!control.query_process(service, status)) return std::unexpected(SysError::last("QueryServiceStatusEx"));
    // Taken while the service still runs in it, so the id cannot be reused meanwhile.
    if (process == nullptr && status.dwProcessId != 0) process = control.watch_process(status.dwProcessId);
    if (!still_moving(status.dwCurrentState)) break;
    // The stop is sent only from the running state and accepted at most once. A service found
    // starting is polled until it runs and then told to stop.
    if (!stop_sent && status.dwCurrentState == SERVICE_RUNNING) {
      SERVICE_STATUS ignored{};
      if (control.control(service, SERVICE_CONTROL_STOP, ignored)) {
        // Goes straight back to query the new state, without sleeping first.
        stop_sent = true;
        continue;
      }
      const DWORD code = ::GetLastError();
      // Not running any more, or in the middle of a start or stop: the next state decides.
      if (code != ERROR_SERVICE_NOT_ACTIVE && code != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
        return std::unexpected(SysError::from_win32("ControlService", code));
      }
    }
    // Checked after the state, so a service that is already stopped succeeds even with a budget of
    // 0.
    if (control.now() >= deadline) return std::unexpected(timed_out());
    control.sleep(timing.poll);
  }
  // Without a watch, as when no process id was ever reported, the service state alone decides.
  if (process != nullptr && !process->wait_ended(time_left(control, deadline))) return std::unexpected(timed_out());
  return {};
}

// Can be repeated: an existing service gets the new command line and display name and keeps its
// start type, a missing one is created. Description and access list are then set in both cases. A
// failure in these later steps leaves the service registered, and running the function again
// applies them.
std::expected<void, SysError> install_service(ServiceControl& control, const ServiceConfig& config) {
  SC_HANDLE manager = control.open_manager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) return std::unexpected(SysError::last("OpenSCManagerW"));
  Held held_manager(control, manager);
  const std::wstring name = to_wide(config.name);
  const std::wstring display_name = to_wide(config.display_name);
  // Quoted because the path may contain spaces: without quotes, C:\Program Files\x.exe could be
  // read as C:\Program with arguments.
  const std::wstring command_line = L"\"" + to_wide(config.executable_path) + L"\"";

  SC_HANDLE service = control.open_service(manager, name.c_str(), SERVICE_ALL_ACCESS);
  if (service != nullptr) {
    if (!control.change_config(service, SERVICE_NO_CHANGE, command_line.c_str(), display_name.c_str())) {
      const DWORD code = ::GetLastError();
      // Closed by hand because the guard for this handle is created only after both branches, and
      // the error code is saved first.
      control.close(service);
      return std::unexpected(SysError::from_win32("ChangeServiceConfigW", code));
    }
  } else {
    const DWORD code = ::GetLastError();
    if (code != ERROR_SERVICE_DOES_NOT_EXIST) return std::unexpected(SysError::from_win32("OpenServiceW", code));
    service = control.create_service(manager, name.c_str(), display_name.c_str(), command_line.c_str());
    if (service == nullptr) return std::unexpected(SysError::last("CreateServiceW"));
  }
  Held held_service(control, service);

  const std::wstring description = to_wide(config.description);
  if (!control.set_description(service, description.c_str())) {
    return std::unexpected(SysError::last("ChangeServiceConfig2W"));
  }
  const std::wstring sddl = to_wide(config.security_descriptor);
  PSECURITY_DESCRIPTOR converted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &converted, nullptr)) {
    return std::unexpected(SysError::last("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
  }
  // The conversion allocates the descriptor, and this frees it on every return from here on.
  kc::sys::LocalMemory descriptor(converted);
  if (!control.set_security(service, converted)) return std::unexpected(SysError::last("SetServiceObjectSecurity"));
  return {};
}

// Disables the service so that nothing can start it, and returns the start type to give back later
// through set_start_type. An empty result means there is no such service.
std::expected<std::optional<std::uint32_t>, SysError> hold_service_start(ServiceControl& control,
                                                                         std::string_view name) {
  auto opened = open_named(control, name, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!opened->has_value()) return std::nullopt;
  // Must be read before the change below, which overwrites it. An automatic service (2) returns 2;
  // one already disabled (4), as after an interrupted hold, returns demand start (3), so restoring
  // does not leave it disabled.
  std::uint32_t start_type = 0;
  if (!control.query_start_type((*opened)->get(), start_type)) {
    return std::unexpected(SysError::last("QueryServiceConfigW"));
  }
  if (!control.change_config((*opened)->get(), SERVICE_DISABLED, nullptr, nullptr)) {
    return std::unexpected(SysError::last("ChangeServiceConfigW"));
  }
  // Nothing but this hold disables the service.
  return start_type == SERVICE_DISABLED ? std::uint32_t{SERVICE_DEMAND_START} : start_type;
}

// A missing service counts as success, so a restore can run after the service is gone.
std::expected<void, SysError> set_start_type(ServiceControl& control, std::string_view name, std::uint32_t start_type) {
  auto opened = open_named(control, name, SERVICE_CHANGE_CONFIG);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!opened->has_value()) return {};
  if (!control.change_config((*opened)->get(), start_type, nullptr, nullptr)) {
    return std::unexpected(SysError::last("ChangeServiceConfigW"));
  }
  return {};
}

bool marked_for_deletion(const SysError& error) noexcept {
  return error.code() == kc::sys::hresult_from_win32(ERROR_SERVICE_MARKED_FOR_DELETE);
}

// Deleting only marks the service, and Windows removes it once the last handle to it closes. Gone
// means the name was seen to be absent; Marked means the removal is still pending or could not be
// confirmed, and wait_until_deleted can follow it up.
std::expected<Deletion, SysError> delete_service(ServiceControl& control, std::string_view name) {
  {
    // The inner block ends before the check below so that this handle is closed by then; held
    // open, it would itself keep the registration alive.
    auto opened = open_named(control, name, SERVICE_ALL_ACCESS);
    if (!opened) {
      if (marked_for_deletion(opened.error())) return Deletion::Marked;
      return std::unexpected(std::move(opened.error()));
    }
    if (!opened->has_value()) return Deletion::Gone;
    if (!control.delete_service((*opened)->get())) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_SERVICE_MARKED_FOR_DELETE) return Deletion::Marked;
      return std::unexpected(SysError::from_win32("DeleteService", code));
    }
  }
  // With its own handles closed: a registration still there is held by someone else's.
  auto left = open_named(control, name, SERVICE_QUERY_STATUS);
  // Any other outcome, including a failed open, counts as Marked, because the deletion itself was
  // accepted.
  if (left && !left->has_value()) return Deletion::Gone;
  return Deletion::Marked;
}

std::expected<void, SysError> wait_until_deleted(ServiceControl& control, std::string_view name, StopTiming timing) {
  const auto deadline = control.now() + timing.budget;
  for (;;) {
    {
      // Opened anew in each round and closed before the sleep, so that the probe does not hold up
      // the removal it waits for. An error saying the service is marked for deletion means keep
      // waiting; other errors end the wait.
      auto left = open_named(control, name, SERVICE_QUERY_STATUS);
      if (!left && !marked_for_deletion(left.error())) return std::unexpected(std::move(left.error()));
      if (left && !left->has_value()) return {};
    }
    // Comes after the probe, so even a budget of 0 looks once. Running out of time is reported
    // with the marked-for-delete code, which marked_for_deletion recognises.
    if (control.now() >= deadline) {
      return std::unexpected(SysError::from_win32("wait for service deletion", ERROR_SERVICE_MARKED_FOR_DELETE));
    }
    control.sleep(timing.poll);
  }
}

}  // namespace kc::service
