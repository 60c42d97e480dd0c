/*
 * Reads the memory, processor and working-set counters from Windows behind the SystemLoad
 * interface, and turns two processor samples into a load percentage. Each reading is a fresh
 * system call, and its failure comes back as an error naming that call. Nothing is kept between
 * readings, so the caller holds the previous sample.
 */
#include "kc/agent/system_load.hpp"

#include <psapi.h>
#include <windows.h>

namespace kc::agent {
namespace {

std::uint64_t ticks(const FILETIME& time) noexcept {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class WindowsSystemLoad final : public SystemLoad {
public:
  std::expected<MemoryStatus, kc::sys::SysError> memory_status() override {
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength holds the size of the structure beforehand.
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status)) return std::unexpected(kc::sys::SysError::last("GlobalMemoryStatusEx"));
    return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
  }
  std::expected<SystemTimes, kc::sys::SysError> system_times() override {
    FILETIME idle{}, kernel{}, user{};
    if (!::GetSystemTimes(&idle, &kernel, &user)) return std::unexpected(kc::sys::SysError::last("GetSystemTimes"));
    return SystemTimes{ticks(idle), ticks(kernel), ticks(user)};
  }
  std::expected<std::uint64_t, kc::sys::SysError> working_set() override {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) {
      return std::unexpected(kc::sys::SysError::last("GetProcessMemoryInfo"));
    }
    return static_cast<std::uint64_t>(counters.WorkingSetSize);
  }
};

}  // namespace

SystemLoad& windows_system_load() {
  static WindowsSystemLoad load;
  return load;
}

// Without an earlier sample, or when the total did not grow, the answer is 0, which also rules out
// a division by zero. Totals of 2000 then 3000 with idle 1000 then 1250 give elapsed 1000, idle
// 250 and busy 750, so 75.0.
float cpu_percent(const std::optional<CpuSample>& previous, const CpuSample& current) noexcept {
  if (!previous || current.total <= previous->total) return 0.0F;
  const std::uint64_t elapsed = current.total - previous->total;
  // The counters are unsigned: an idle count that went back must become 0 here, as the subtraction
  // would wrap.
  const std::uint64_t idle = current.idle > previous->idle ? current.idle - previous->idle : 0;
  const std::uint64_t busy = elapsed > idle ? elapsed - idle : 0;
  return static_cast<float>(static_cast<double>(busy) / static_cast<double>(elapsed) * 100.0);
}

}  // namespace kc::agent
