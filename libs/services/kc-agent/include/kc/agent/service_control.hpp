// What the service link asks of the service control manager, as a seam: the
// service's state, starting it and the process that runs it. The real one is
// `windows_service_control()`, over the service "KESTALCoreService"; tests give
// fakes for the states and refusals that a test system cannot produce.
// Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "kc/sys/service.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::agent {

// The service opened with SERVICE_START and SERVICE_QUERY_STATUS; closed when dropped.
class StartableService {
public:
  virtual ~StartableService() = default;
  // StartServiceW without arguments; fails with the SysError "StartServiceW".
  virtual std::expected<void, kc::sys::SysError> start() = 0;
  // QueryServiceStatus: the raw current state (SERVICE_RUNNING and so on).
  virtual std::expected<std::uint32_t, kc::sys::SysError> current_state() = 0;
};

class ServiceControl {
public:
  virtual ~ServiceControl() = default;
  // Nothing when the service is not installed.
  virtual std::expected<std::optional<kc::sys::ServiceState>, kc::sys::SysError> query_state() = 0;
  // Whether the service is installed, in any state: what `query_state` would
  // say. The real one asks the service manager only after the registrations
  // changed (kc::sys::ServicePresence); this default asks every time.
  virtual std::expected<bool, kc::sys::SysError> installed();
  // Nothing when the service is not installed.
  virtual std::expected<std::optional<std::unique_ptr<StartableService>>, kc::sys::SysError> open_for_start() = 0;
  // The id of the process that runs the service (QueryServiceStatusEx), 0 when
  // it runs in none; nothing when it is not installed.
  virtual std::expected<std::optional<std::uint32_t>, kc::sys::SysError> process_id() = 0;
};

ServiceControl& windows_service_control();

}  // namespace kc::agent
