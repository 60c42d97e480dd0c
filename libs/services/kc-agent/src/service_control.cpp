/*
 * Puts the calls to the service control manager behind results that keep three outcomes apart: a
 * failed call, a service that is not installed (an empty optional) and a value. State and presence
 * come from the system layer, while starting the service and finding its process each open it anew
 * with the rights they need. The object returned for starting keeps its handle, so the same open
 * serves the start and the later state queries.
 */
#include "kc/agent/service_control.hpp"

#include <windows.h>

#include "kc/sys/handle.hpp"

namespace kc::agent {
namespace {

class WindowsStartableService final : public StartableService {
public:
  explicit WindowsStartableService(kc::sys::ServiceHandle handle) : handle_(std::move(handle)) {}

  std::expected<void, kc::sys::SysError> start() override {
    // Success means that the start was accepted, not that the service is running; current_state
    // shows when it gets there.
    if (!::StartServiceW(handle_.get(), /* argument count */ 0, /* arguments */ nullptr)) {
      return std::unexpected(kc::sys::SysError::last("StartServiceW"));
    }
    return {};
  }
  std::expected<std::uint32_t, kc::sys::SysError> current_state() override {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(handle_.get(), &status)) {
      return std::unexpected(kc::sys::SysError::last("QueryServiceStatus"));
    }
    return status.dwCurrentState;
  }

private:
  kc::sys::ServiceHandle handle_;
};

class WindowsServiceControl final : public ServiceControl {
public:
  std::expected<std::optional<kc::sys::ServiceState>, kc::sys::SysError> query_state() override {
    return kc::sys::query_service_state();
  }

  std::expected<bool, kc::sys::SysError> installed() override { return kc::sys::system_service_presence().installed(); }

  std::expected<std::optional<std::unique_ptr<StartableService>>, kc::sys::SysError> open_for_start() override {
    // Both rights are asked for in one open, because the returned object starts the service and
    // then reads its state through the same handle.
    auto opened = kc::sys::open_service(SERVICE_START | SERVICE_QUERY_STATUS);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!opened->has_value()) return std::nullopt;
    return std::optional<std::unique_ptr<StartableService>>(
        std::make_unique<WindowsStartableService>(std::move(**opened)));
  }

  std::expected<std::optional<std::uint32_t>, kc::sys::SysError> process_id() override {
    // The right to query is enough here, so the lookup does not depend on being allowed to start
    // the service. The handle is closed on return.
    auto opened = kc::sys::open_service(SERVICE_QUERY_STATUS);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!opened->has_value()) return std::nullopt;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx((*opened)->get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof(status), &needed)) {
      return std::unexpected(kc::sys::SysError::last("QueryServiceStatusEx"));
    }
    return std::optional<std::uint32_t>(status.dwProcessId);
  }
};

}  // namespace

// A failed query stays an error here and is not reported as a missing service; that choice is left
// to the caller.
std::expected<bool, kc::sys::SysError> ServiceControl::installed() {
  auto state = query_state();
  if (!state) return std::unexpected(std::move(state.error()));
  return state->has_value();
}

ServiceControl& windows_service_control() {
  static WindowsServiceControl control;
  return control;
}

}  // namespace kc::agent
