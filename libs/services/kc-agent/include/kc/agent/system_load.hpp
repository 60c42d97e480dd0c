// The machine's load as the `snapshot` reply reports it: processor time,
// physical memory and the agent's own working set, behind a seam so that the
// arithmetic can be driven with chosen counter values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "kc/sys/sys_error.hpp"

namespace kc::agent {

// GetSystemTimes counters in 100-nanosecond units; total is kernel plus user
// time (kernel time already holds the idle time).
struct CpuSample {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
  friend bool operator==(const CpuSample&, const CpuSample&) = default;
};

struct MemoryStatus {
  std::uint64_t total = 0;      // ullTotalPhys
  std::uint64_t available = 0;  // ullAvailPhys
};

struct SystemTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// The three Windows queries, each failing with the SysError of its call. The
// real one is `windows_system_load()`; any thread.
class SystemLoad {
public:
  virtual ~SystemLoad() = default;
  virtual std::expected<MemoryStatus, kc::sys::SysError> memory_status() = 0;  // GlobalMemoryStatusEx
  virtual std::expected<SystemTimes, kc::sys::SysError> system_times() = 0;    // GetSystemTimes
  virtual std::expected<std::uint64_t, kc::sys::SysError> working_set() = 0;   // GetProcessMemoryInfo
};

SystemLoad& windows_system_load();

// The busy share of processor time between two samples, in percent: 0 without
// a previous sample or when the total did not grow; the deltas are floored at
// 0, so the result is always finite and between 0 and 100.
float cpu_percent(const std::optional<CpuSample>& previous, const CpuSample& current) noexcept;

}  // namespace kc::agent
