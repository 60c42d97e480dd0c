/*
 * Runs the process as a Windows service and turns the manager's controls into a stop flag that the
 * service body can wait on. A context has to be set before the dispatcher runs, since the
 * dispatcher, the service's main function and the control handler all find it through one global
 * pointer. The main function registers the handler, publishes the status handle, then reports
 * running, calls the body and reports stopped. Meanwhile the handler, on another thread, reports
 * the pending stop and raises the flag.
 */
#include "kc/service/service_main.hpp"

#include <chrono>

namespace kc::service {
namespace {

std::atomic<ServiceContext*> g_context{nullptr};

class ManagerStatus final : public StatusReporter {
public:
  explicit ManagerStatus(SERVICE_STATUS_HANDLE handle) noexcept : handle_(handle) {}
  bool report(std::uint32_t state, std::uint32_t controls_accepted, std::uint32_t wait_hint_ms,
              std::uint32_t service_exit_code) override {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = controls_accepted;
    // The manager reads the specific code only beside this marker: exit code 3 is sent as
    // ERROR_SERVICE_SPECIFIC_ERROR plus 3, and 0 as NO_ERROR.
    status.dwWin32ExitCode = service_exit_code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = service_exit_code;
    status.dwCheckPoint = 0;
    status.dwWaitHint = wait_hint_ms;
    return ::SetServiceStatus(handle_, &status) != FALSE;
  }

private:
  SERVICE_STATUS_HANDLE handle_;
};

}  // namespace

void StopSignal::request_stop() {
  {
    // Set under the lock, so a waiter that has just seen false cannot miss the notification before
    // it sleeps.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// True as soon as a stop is requested, even one made before the call; false once the deadline
// passes without one.
bool StopSignal::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return stopped_; });
}

void run_service_main(StatusReporter& status, const StopSignal& stop, const ServiceBody& body) {
  // Running at once: the pipe appears shortly after, and clients retry their open.
  (void)status.report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0);
  // Deliberately never unlocked nor freed: the process ends after the report below.
  auto* kept = new BodyEnd(body(stop));
  // Waits for a request still holding this lock, so that stopped is reported only after it ends.
  if (kept->requests != nullptr) kept->requests->lock();
  (void)status.report(SERVICE_STOPPED, 0, 0, kept->exit_code);
}

std::uint32_t handle_control(std::uint32_t control, StatusReporter* status, StopSignal& stop) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The hint covers the request that may still be running when the body ends.
      if (status != nullptr) (void)status->report(SERVICE_STOP_PENDING, 0, 5000, 0);
      // After the report: the other way round, the body could end and report stopped before the
      // pending state is sent.
      stop.request_stop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void set_service_context(std::unique_ptr<ServiceContext> context) {
  ServiceContext* expected = nullptr;
  // The first context wins and is never freed; a later one is destroyed on return.
  if (g_context.compare_exchange_strong(expected, context.get())) (void)context.release();
}

void WINAPI service_main(DWORD, LPWSTR*) {
  ServiceContext* context = g_context.load();
  if (context == nullptr) return;
  SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(context->name.c_str(), service_control_handler,
                                                                 /* context */ nullptr);
  if (handle == nullptr || handle == reinterpret_cast<SERVICE_STATUS_HANDLE>(INVALID_HANDLE_VALUE)) {
    (void)::GetLastError();
    return;
  }
  context->status.store(handle);
  ManagerStatus status(handle);
  run_service_main(status, *context->stop, context->body);
}

DWORD WINAPI service_control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
  ServiceContext* context = g_context.load();
  // Without the record there is nothing to stop or report.
  if (context == nullptr) return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
  const SERVICE_STATUS_HANDLE handle = context->status.load();
  // A control can arrive before the main function stores the handle: the stop is still recorded,
  // just not reported.
  if (handle == nullptr) return handle_control(control, nullptr, *context->stop);
  ManagerStatus status(handle);
  return handle_control(control, &status, *context->stop);
}

bool run_dispatcher() {
  ServiceContext* context = g_context.load();
  if (context == nullptr) return false;
  // The all-null entry ends the table; the call below returns only once the service has stopped,
  // or on failure.
  SERVICE_TABLE_ENTRYW table[] = {{context->name.data(), service_main}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    (void)::GetLastError();
    return false;
  }
  return true;
}

}  // namespace kc::service
