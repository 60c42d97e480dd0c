// Queries of the system service's registration with the service manager.
//
// Stateless; any thread. Each query opens and closes its own manager handle.
// A service that is not installed is an ordinary result (nothing), never an
// error; every other failure is a SysError naming the failed call, with the
// code read before any handle is closed. No error-information object is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::sys {

// The name the system service registers itself under.
inline constexpr std::string_view kServiceName = "KESTALCoreService";

enum class ServiceState : std::uint8_t {
  Stopped = 0,
  StartPending = 1,
  Running = 2,
  StopPending = 3,
};

// The service-manager calls the queries make, one for one and with the same
// contract: a failing call returns null/false and leaves its code as the
// thread's last error, and close may change the last error. The real one is
// `windows_service_manager()`; tests give a fake for the states and refusals a
// test system cannot produce. Handles come from, and go back to, one manager.
class ServiceManager {
public:
  virtual ~ServiceManager() = default;
  // OpenSCManagerW on the local machine's default database.
  virtual SC_HANDLE open_manager(std::uint32_t access) = 0;
  virtual SC_HANDLE open_service(SC_HANDLE manager, const wchar_t* name, std::uint32_t access) = 0;
  virtual bool query_status(SC_HANDLE service, SERVICE_STATUS& status) = 0;
  // CloseServiceHandle; its failure is ignored.
  virtual void close(SC_HANDLE handle) = 0;
};

ServiceManager& windows_service_manager();

// A paused service, or one pausing or resuming, counts as stopped: it serves no
// requests until it is started again.
ServiceState fold_service_state(std::uint32_t current_state) noexcept;

// The system service with the given SERVICE_* access rights; the caller owns
// the handle. Nothing when the service is not installed.
std::expected<std::optional<ServiceHandle>, SysError> open_service(std::uint32_t access);

// The system service's state; nothing when it is not installed.
std::expected<std::optional<ServiceState>, SysError> query_service_state();
// The same query for any service name over any manager.
std::expected<std::optional<ServiceState>, SysError> query_service_state(ServiceManager& manager,
                                                                         std::string_view name);

}  // namespace kc::sys
