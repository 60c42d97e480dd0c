/*
 * Checks, from a table of cases, whether a cached service set is used, withheld or refreshed,
 * given its age and version match.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "kc/agent/service_cache.hpp"

namespace kc::agent {
namespace {

using namespace std::chrono_literals;

TEST(ServiceCacheChoice, FifteenSecondRules) {
  // Well above zero, so the case with the clock 5 s behind asks at 995 s.
  const Clock::time_point t0{1000s};
  const std::set<std::string, std::less<>> set{"gpu-scheduling"};
  struct Case {
    const char* what;
    std::optional<ServiceCache> cache;
    std::chrono::milliseconds age;
    CacheChoice expected;
  };
  // The limit is exclusive: 14999 ms still counts as young, 15 s refreshes. A set from the same
  // version has no such limit, and a negative age counts as young.
  const Case cases[] = {
      {"no entry", std::nullopt, 0ms, CacheChoice::Refresh},
      {"same version, old", ServiceCache{t0, set, true}, 3600s, CacheChoice::UseSet},
      {"same version, empty set", ServiceCache{t0, std::set<std::string, std::less<>>{}, true}, 20s,
       CacheChoice::UseSet},
      {"other version, young", ServiceCache{t0, set, false}, 14999ms, CacheChoice::UseSet},
      {"other version, 15 s", ServiceCache{t0, set, false}, 15s, CacheChoice::Refresh},
      {"failed, young", ServiceCache{t0, std::nullopt, true}, 14999ms, CacheChoice::NoSet},
      {"failed, 15 s", ServiceCache{t0, std::nullopt, true}, 15s, CacheChoice::Refresh},
      {"failed, clock behind", ServiceCache{t0, std::nullopt, false}, -5s, CacheChoice::NoSet},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose(c.cache, t0 + c.age), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kc::agent
