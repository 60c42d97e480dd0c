#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "kc/agent/system_load.hpp"

namespace kc::agent {
namespace {

TEST(CpuPercent, BusyShareOfTheElapsedTime) {
  struct Case {
    std::optional<CpuSample> previous;
    CpuSample current;
    float expected;
  };
  const Case cases[] = {
      {std::nullopt, {500, 1000}, 0.0F},            // first sample of the run
      {CpuSample{500, 1000}, {500, 1000}, 0.0F},    // total did not grow
      {CpuSample{500, 1000}, {400, 900}, 0.0F},     // total went back
      {CpuSample{500, 1000}, {750, 2000}, 75.0F},   // 250 idle of 1000
      {CpuSample{500, 1000}, {500, 2000}, 100.0F},  // no idle time at all
      {CpuSample{500, 1000}, {1500, 2000}, 0.0F},   // all idle
      {CpuSample{500, 1000}, {400, 2000}, 100.0F},  // idle went back: floored at 0
      {CpuSample{500, 1000}, {2000, 2000}, 0.0F},   // more idle than elapsed: busy floored at 0
      {CpuSample{0, 0}, {2, 3}, static_cast<float>(1.0 / 3.0 * 100.0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpu_percent(c.previous, c.current), c.expected) << c.current.idle << "/" << c.current.total;
  }
}

TEST(CpuPercent, HugeCountersStayFinite) {
  const CpuSample previous{0, 1};
  const CpuSample current{~std::uint64_t{0} / 2, ~std::uint64_t{0}};
  const float value = cpu_percent(previous, current);
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_NEAR(value, 50.0F, 0.01F);
}

TEST(WindowsSystemLoad, AnswersPlausibleFigures) {
  SystemLoad& load = windows_system_load();
  const auto memory = load.memory_status();
  ASSERT_TRUE(memory);
  EXPECT_GT(memory->total, 0u);
  EXPECT_LE(memory->available, memory->total);
  const auto times = load.system_times();
  ASSERT_TRUE(times);
  EXPECT_LE(times->idle, times->kernel + times->user);
  const auto working_set = load.working_set();
  ASSERT_TRUE(working_set);
  EXPECT_GT(*working_set, 0u);
}

}  // namespace
}  // namespace kc::agent
