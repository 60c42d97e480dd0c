/*
 * Finds out whether a service is installed and in what state, through a ServiceManager interface
 * that callers can replace. The queries share open_named, which separates a missing service (empty
 * optional) from a failure (SysError). ServicePresence keeps the last installed-or-not answer
 * under a mutex and trusts it only while its registry watch is armed and silent.
 */
#include "kc/sys/service.hpp"

#include <string>
#include <utility>

#include "kc/sys/text.hpp"

namespace kc::sys {
namespace {

// Failures are reported through GetLastError, which the functions below read straight after a
// call; another implementation has to set it too.
class WindowsServiceManager final : public ServiceManager {
public:
  SC_HANDLE open_manager(std::uint32_t access) override {
    return ::OpenSCManagerW(/* machine */ nullptr, /* database */ nullptr, access);
  }
  SC_HANDLE open_service(SC_HANDLE manager, const wchar_t* name, std::uint32_t access) override {
    return ::OpenServiceW(manager, name, access);
  }
  bool query_status(SC_HANDLE service, SERVICE_STATUS& status) override {
    return ::QueryServiceStatus(service, &status) != FALSE;
  }
  void close(SC_HANDLE handle) override { ::CloseServiceHandle(handle); }
};

// Returns a service handle that the caller gives back to `manager`.
std::expected<std::optional<SC_HANDLE>, SysError> open_named(ServiceManager& manager, std::string_view name,
                                                             std::uint32_t access) {
  SC_HANDLE scm = manager.open_manager(SC_MANAGER_CONNECT);
  if (scm == nullptr) return std::unexpected(SysError::last("OpenSCManagerW"));
  const std::wstring wide = to_wide(name);
  SC_HANDLE service = manager.open_service(scm, wide.c_str(), access);
  // Read before the close below can overwrite it.
  const DWORD code = service == nullptr ? ::GetLastError() : ERROR_SUCCESS;
  // The service handle does not depend on this one and stays usable after the close.
  manager.close(scm);
  if (service != nullptr) return service;
  if (code == ERROR_SERVICE_DOES_NOT_EXIST) return std::nullopt;
  return std::unexpected(SysError::from_win32("OpenServiceW", code));
}

// Thread agnostic: a watch renewed on a pipe client's thread outlives that
// thread (Windows 8 and later).
constexpr DWORD kServiceKeyWatchFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_THREAD_AGNOSTIC;

}  // namespace

ServiceManager& windows_service_manager() {
  static WindowsServiceManager manager;
  return manager;
}

// Paused, pausing, continuing and unknown states all fold into Stopped, so Running means running
// in full.
ServiceState fold_service_state(std::uint32_t current_state) noexcept {
  switch (current_state) {
    case SERVICE_START_PENDING: return ServiceState::StartPending;
    case SERVICE_STOP_PENDING: return ServiceState::StopPending;
    case SERVICE_RUNNING: return ServiceState::Running;
    default: return ServiceState::Stopped;
  }
}

std::expected<std::optional<ServiceHandle>, SysError> open_service(std::uint32_t access) {
  auto opened = open_named(windows_service_manager(), kServiceName, access);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!opened->has_value()) return std::nullopt;
  return ServiceHandle(**opened);
}

std::expected<std::optional<ServiceState>, SysError> query_service_state() {
  return query_service_state(windows_service_manager(), kServiceName);
}

std::expected<std::optional<ServiceState>, SysError> query_service_state(ServiceManager& manager,
                                                                         std::string_view name) {
  auto opened = open_named(manager, name, SERVICE_QUERY_STATUS);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!opened->has_value()) return std::nullopt;
  // A raw handle: every path from here must reach the close below, so the result is checked only
  // after it.
  SC_HANDLE service = **opened;
  SERVICE_STATUS status{};
  const bool ok = manager.query_status(service, status);
  // Taken before the close, which may change the thread's last error.
  const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
  manager.close(service);
  if (!ok) return std::unexpected(SysError::from_win32("QueryServiceStatus", code));
  return fold_service_state(status.dwCurrentState);
}

// The filter reports subkeys added or removed, not changed values, and the watch does not cover
// deeper levels. The watched key must therefore be the direct parent of the service's own key.
ServicePresence::ServicePresence(ServiceManager& manager, std::string name, HKEY root, std::wstring watched_key)
    : manager_(manager), name_(std::move(name)), watch_(root, watched_key, kServiceKeyWatchFilter) {}

// The lock is held through the query, so callers arriving together wait for one answer and then
// share it.
std::expected<bool, SysError> ServicePresence::installed() {
  const std::lock_guard lock(mutex_);
  // Also true when the watch was never armed, so an unwatched answer is never reused.
  if (!watch_.unchanged()) known_.reset();
  if (known_) return *known_;
  // Armed before the query: a change that comes in between signals the watch, and the next call
  // asks again. In the other order that change would be missed and a stale answer kept.
  const bool armed = watch_.arm();
  auto state = query_service_state(manager_, name_);
  if (!state) return std::unexpected(std::move(state.error()));
  const bool installed = state->has_value();
  // If arming failed, the answer is still returned but not kept, and the next call queries again.
  if (armed) known_ = installed;
  return installed;
}

ServicePresence& system_service_presence() {
  // The manager's static is finished while this one's arguments are evaluated, so it is destroyed
  // later and outlives the presence that uses it.
  static ServicePresence presence(windows_service_manager(), std::string(kServiceName));
  return presence;
}

}  // namespace kc::sys
