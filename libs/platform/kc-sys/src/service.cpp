#include "kc/sys/service.hpp"

#include <string>

#include "kc/sys/text.hpp"

namespace kc::sys {
namespace {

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
  manager.close(scm);
  if (service != nullptr) return service;
  if (code == ERROR_SERVICE_DOES_NOT_EXIST) return std::nullopt;
  return std::unexpected(SysError::from_win32("OpenServiceW", code));
}

}  // namespace

ServiceManager& windows_service_manager() {
  static WindowsServiceManager manager;
  return manager;
}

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
  SC_HANDLE service = **opened;
  SERVICE_STATUS status{};
  const bool ok = manager.query_status(service, status);
  const DWORD code = ok ? ERROR_SUCCESS : ::GetLastError();
  manager.close(service);
  if (!ok) return std::unexpected(SysError::from_win32("QueryServiceStatus", code));
  return fold_service_state(status.dwCurrentState);
}

}  // namespace kc::sys
