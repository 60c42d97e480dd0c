// Queries of the system service's registration with the service manager.
//
// The queries are stateless and run on any thread; each opens and closes its
// own manager handle. A service that is not installed is an ordinary result
// (nothing), never an error; every other failure is a SysError naming the
// failed call, with the code read before any handle is closed. No
// error-information object is taken. `ServicePresence` keeps one answer
// between changes of the registrations (see there).
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kc/sys/handle.hpp"
#include "kc/sys/registry_watch.hpp"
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

// Where the service manager keeps its registrations, one subkey per service,
// under HKEY_LOCAL_MACHINE. The manager adds a service's subkey when it is
// created and removes it when the registration goes, so a change of the
// subkeys is the cue that the answer to "is it installed" may have changed.
inline constexpr std::wstring_view kServiceDatabaseKey = L"SYSTEM\\CurrentControlSet\\Services";

// Whether one service is installed, as `query_service_state` would say (any
// state counts), without asking the service manager each time: the answer is
// kept until the subkeys of the watched key change (a registry notification
// on an event, checked with one wait that does not block), then the manager is
// asked again. The watch is renewed before that question, so a change during
// it is not missed. A failed question is never kept: the next one asks again.
// Where the key cannot be watched, every question asks the manager.
//
// One object serves every thread; its lock is held for the question to the
// manager, and no other lock is taken under it. The manager must outlive it.
class ServicePresence {
public:
  ServicePresence(ServiceManager& manager, std::string name, HKEY root = HKEY_LOCAL_MACHINE,
                  std::wstring watched_key = std::wstring(kServiceDatabaseKey));
  ServicePresence(const ServicePresence&) = delete;
  ServicePresence& operator=(const ServicePresence&) = delete;

  [[nodiscard]] std::expected<bool, SysError> installed();

private:
  ServiceManager& manager_;
  std::string name_;
  std::mutex mutex_;
  RegistryWatch watch_;        // of the subkeys
  std::optional<bool> known_;  // kept only while the watch is armed
};

// The system service's presence over the real manager, for the whole process.
ServicePresence& system_service_presence();

}  // namespace kc::sys
