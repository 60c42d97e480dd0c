// The service-manager work of the set-up: stopping the service and waiting
// until its process has ended, registering or updating it, holding its start
// back while the set-up runs, and deleting it.
//
// Every operation goes through a `ServiceControl`, the service-manager calls
// one for one (the real one is `windows_service_control()`); tests give a fake
// for the pending states, time-outs and refusals a test system cannot
// produce. Errors are SysErrors naming the failed call, with the code read
// before any handle is closed. Handles are always closed again. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "kc/sys/service.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::service {

// A process being waited for.
class ProcessWatch {
public:
  virtual ~ProcessWatch() = default;
  // True once the process has ended, waiting at most `timeout`.
  virtual bool wait_ended(std::chrono::milliseconds timeout) = 0;
};

class ServiceControl : public kc::sys::ServiceManager {
public:
  // CreateServiceW: own process, demand start, normal error control, LocalSystem, all access.
  virtual SC_HANDLE create_service(SC_HANDLE manager, const wchar_t* name, const wchar_t* display_name,
                                   const wchar_t* command_line) = 0;
  // ChangeServiceConfigW; SERVICE_NO_CHANGE and nulls leave a setting as it is.
  virtual bool change_config(SC_HANDLE service, std::uint32_t start_type, const wchar_t* command_line,
                             const wchar_t* display_name) = 0;
  // QueryServiceConfigW, the start type alone.
  virtual bool query_start_type(SC_HANDLE service, std::uint32_t& start_type) = 0;
  virtual bool set_description(SC_HANDLE service, const wchar_t* description) = 0;
  virtual bool set_security(SC_HANDLE service, PSECURITY_DESCRIPTOR descriptor) = 0;
  virtual bool control(SC_HANDLE service, std::uint32_t code, SERVICE_STATUS& status) = 0;
  // QueryServiceStatusEx, for the state and the service's process.
  virtual bool query_process(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) = 0;
  virtual bool delete_service(SC_HANDLE service) = 0;
  // Holds on to a running process, so that its id cannot come to mean another
  // process; null when it cannot be opened (it has ended already).
  virtual std::unique_ptr<ProcessWatch> watch_process(std::uint32_t process_id) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

ServiceControl& windows_service_control();

struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string description;
  std::string executable_path;  // registered in double quotes, with no arguments
  std::string security_descriptor;
};

inline constexpr std::string_view SERVICE_DISPLAY_NAME = "KESTAL Core System Service";
inline constexpr std::string_view SERVICE_DESCRIPTION =
    "Applies and restores the KESTAL Core optimizations that change machine-wide Windows settings. "
    "Starts only when needed.";
// LocalSystem and the Administrators run it; interactive users may start it,
// never stop, change or delete it.
inline constexpr std::string_view SERVICE_SDDL =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPLORC;;;IU)";

// The registration the set-up makes for the program copy at `executable_path`.
ServiceConfig system_service_config(std::string executable_path);

struct StopTiming {
  std::chrono::milliseconds budget{10'000};
  std::chrono::milliseconds poll{50};
};

// Stops the service when it exists and runs, and returns once it reports
// stopped and its process has ended, all within the budget: a stopped service
// may still hold its program file for a moment. Only the process the manager
// names for the service is waited for: anyone else's process that runs the
// program file, or handle on it, is no sign of the service.
std::expected<void, kc::sys::SysError> stop_service(ServiceControl& control, std::string_view name,
                                                    StopTiming timing = {});

// Creates the service, or renews path, display name, description and access
// rights of an existing one (its start type and account stay).
std::expected<void, kc::sys::SysError> install_service(ServiceControl& control, const ServiceConfig& config);

// Sets the start type to disabled, so that nobody starts the service while the
// set-up replaces or removes it. Returns the start type to give back: the one
// it had, except that "disabled" gives demand start (only a set-up that was
// cut short between hold and give-back leaves it disabled, and the agent could
// never start it again); nothing when the service does not exist.
std::expected<std::optional<std::uint32_t>, kc::sys::SysError> hold_service_start(ServiceControl& control,
                                                                                  std::string_view name);
std::expected<void, kc::sys::SysError> set_start_type(ServiceControl& control, std::string_view name,
                                                      std::uint32_t start_type);

// What a deletion came to.
enum class Deletion : std::uint8_t {
  Gone,    // no registration of the name is left
  Marked,  // marked for deletion: it goes once the last handle to it, someone else's, is closed
};

// Deletes the registration; a service that does not exist is Gone. While
// anyone holds a handle to it (any user may open one) the service manager
// only marks it, and it stays registered, stopped, until that handle is
// closed; one marked already is Marked too.
std::expected<Deletion, kc::sys::SysError> delete_service(ServiceControl& control, std::string_view name);

// Whether a failure is that of a service marked for deletion.
bool marked_for_deletion(const kc::sys::SysError& error) noexcept;

// Waits until no service of the name is registered, asking every poll within
// the budget; then fails with "wait for service deletion" and the code of a
// service marked for deletion.
std::expected<void, kc::sys::SysError> wait_until_deleted(ServiceControl& control, std::string_view name,
                                                          StopTiming timing = {});

}  // namespace kc::service
