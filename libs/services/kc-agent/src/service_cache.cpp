/*
 * Chooses between asking the service, using its last set and having none, by what the last refresh
 * brought and how old it is.
 */
#include "kc/agent/service_cache.hpp"

namespace kc::agent {

CacheChoice choose(const std::optional<ServiceCache>& cache, Clock::time_point now) noexcept {
  if (!cache) return CacheChoice::Refresh;
  if (cache->active && cache->version_ok) return CacheChoice::UseSet;
  // The age is cut to whole seconds: 14.9 seconds count as 14 and keep the cached outcome.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - cache->refreshed_at) >= kServiceCacheRetry) {
    return CacheChoice::Refresh;
  }
  return cache->active ? CacheChoice::UseSet : CacheChoice::NoSet;
}

}  // namespace kc::agent
