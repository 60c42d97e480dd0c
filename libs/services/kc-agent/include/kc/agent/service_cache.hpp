// What the agent last learned from the system service about the machine-wide
// modules, and the rule that decides whether a module list asks the service
// again. Plain values; the handler keeps the cache under its own lock.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "kc/agent/clock.hpp"

namespace kc::agent {

inline constexpr std::chrono::seconds kServiceCacheRetry{15};

struct ServiceCache {
  Clock::time_point refreshed_at;
  // Ids the service reported active; none when the refresh got no module list.
  std::optional<std::set<std::string, std::less<>>> active;
  // The service's version equalled the agent's at the refresh.
  bool version_ok = false;
};

enum class CacheChoice : std::uint8_t { Refresh, UseSet, NoSet };

// A set from a service of the same version is used however old it is; a set
// from another version, or a failed refresh, is asked again once 15 whole
// seconds have passed.
CacheChoice choose(const std::optional<ServiceCache>& cache, Clock::time_point now) noexcept;

}  // namespace kc::agent
