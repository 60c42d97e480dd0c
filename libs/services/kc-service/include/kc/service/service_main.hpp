// The running service as the service manager sees it: the stop signal, the
// status reports, the control handler and the service main around the body.
//
// The service manager calls the service main on a thread of its own and the
// control handler on the dispatcher's thread, with no user pointer, so they
// find their state in the one process-wide `ServiceContext`, set once by the
// main thread before the dispatcher starts. The logic below takes its parts as
// arguments, so tests drive it without a service manager.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kc/sys/handle.hpp"

namespace kc::service {

// Set once by the control handler, never reset; the body waits on it.
class StopSignal {
public:
  void request_stop();
  [[nodiscard]] bool stopped() const;
  // Waits until stopped or until `deadline`; true when stopped.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
};

// SetServiceStatus for this service: type own process, check point 0; a
// service-specific exit code other than 0 goes with ERROR_SERVICE_SPECIFIC_ERROR,
// where the service manager shows it (and logs it in Windows' System log).
class StatusReporter {
public:
  virtual ~StatusReporter() = default;
  virtual bool report(std::uint32_t state, std::uint32_t controls_accepted, std::uint32_t wait_hint_ms,
                      std::uint32_t service_exit_code) = 0;
};

// What the body leaves behind when it returns: the lock that every request
// holds while it changes settings. The service main takes it before it
// reports stopped, and never gives it back, since the process ends right
// after that report: no request is cut off between recording and changing.
using RequestLock = std::shared_ptr<std::mutex>;

// How a run of the body ended.
struct BodyEnd {
  RequestLock requests{};  // null when the body never served
  // What the body holds for a request that may still be running: its data
  // folder, which stays held with the lock until the process ends.
  kc::sys::Handle folder{};
  // Not 0: why the service could not run, reported with its stop (10: its
  // machine data folder could not be made its own; 11: its pipe could be
  // served no more).
  std::uint32_t exit_code = 0;
};

using ServiceBody = std::function<BodyEnd(const StopSignal&)>;

// Reports running, runs the body, takes the request lock and reports stopped
// with the body's exit code.
void run_service_main(StatusReporter& status, const StopSignal& stop, const ServiceBody& body);

// The control handler's answer to one control: stop and shutdown report stop
// pending (when a reporter exists) and set the signal; interrogate does
// nothing; everything else is not implemented (120).
std::uint32_t handle_control(std::uint32_t control, StatusReporter* status, StopSignal& stop);

// The process-wide record the service manager's callbacks read.
struct ServiceContext {
  std::wstring name;  // NUL-terminated by std::wstring itself; lives until the process ends
  ServiceBody body;
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::atomic<SERVICE_STATUS_HANDLE> status{nullptr};
};

// Set once; later calls are ignored. The record then lives until the process ends.
void set_service_context(std::unique_ptr<ServiceContext> context);

// The service-manager callbacks over that record.
void WINAPI service_main(DWORD argc, LPWSTR* argv);
DWORD WINAPI service_control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

// StartServiceCtrlDispatcherW with the context's service; false when the
// program was not started by the service manager.
bool run_dispatcher();

}  // namespace kc::service
