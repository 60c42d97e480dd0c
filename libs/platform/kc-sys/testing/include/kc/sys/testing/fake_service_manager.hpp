// An in-memory service manager: registrations with a current state and the
// refusals a test system cannot produce (access denied, a failing query).
// Behaves as the Win32 calls do: failures set the thread's last error, and
// every close overwrites it, so a caller that reads the code too late sees
// the close's code instead. Single thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kc/sys/service.hpp"

namespace kc::sys::testing {

class FakeServiceManager final : public ServiceManager {
public:
  struct Service {
    std::uint32_t current_state = SERVICE_STOPPED;
    std::uint32_t open_error = 0;   // OpenServiceW fails with it when set
    std::uint32_t query_error = 0;  // QueryServiceStatus fails with it when set
  };

  std::uint32_t manager_error = 0;  // OpenSCManagerW fails with it when set
  std::uint32_t close_error = ERROR_INVALID_HANDLE;
  std::map<std::wstring, Service> services;

  std::vector<std::uint32_t> manager_access, service_access;  // as asked, in order

  // Handles handed out and not yet closed.
  [[nodiscard]] int open_handles() const { return static_cast<int>(handles_.size()); }

  SC_HANDLE open_manager(std::uint32_t access) override {
    manager_access.push_back(access);
    if (manager_error != 0) return fail<SC_HANDLE>(manager_error, nullptr);
    return hand_out(L"");
  }

  SC_HANDLE open_service(SC_HANDLE manager, const wchar_t* name, std::uint32_t access) override {
    service_access.push_back(access);
    if (!is_manager(manager)) return fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
    const auto it = services.find(name);
    if (it == services.end()) return fail<SC_HANDLE>(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
    if (it->second.open_error != 0) return fail<SC_HANDLE>(it->second.open_error, nullptr);
    return hand_out(name);
  }

  bool query_status(SC_HANDLE service, SERVICE_STATUS& status) override {
    const auto handle = handles_.find(service);
    if (handle == handles_.end() || handle->second.empty()) return fail(ERROR_INVALID_HANDLE, false);
    const Service& s = services.at(handle->second);
    if (s.query_error != 0) return fail(s.query_error, false);
    status = SERVICE_STATUS{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = s.current_state;
    return true;
  }

  void close(SC_HANDLE handle) override {
    handles_.erase(handle);
    ::SetLastError(close_error);
  }

private:
  template <typename T>
  static T fail(std::uint32_t code, T result) {
    ::SetLastError(code);
    return result;
  }
  SC_HANDLE hand_out(std::wstring service) {
    const auto handle = reinterpret_cast<SC_HANDLE>(static_cast<std::uintptr_t>(0x1000 + 8 * next_++));
    handles_.emplace(handle, std::move(service));
    return handle;
  }
  bool is_manager(SC_HANDLE handle) const {
    const auto it = handles_.find(handle);
    return it != handles_.end() && it->second.empty();
  }

  std::map<SC_HANDLE, std::wstring> handles_;  // the manager's handles map to an empty name
  unsigned next_ = 0;
};

}  // namespace kc::sys::testing
