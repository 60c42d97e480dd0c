/*
 * Tests the helpers that turn load readings into tile texts and bar lengths. Texts round and keep
 * out-of-range readings visible, while bars stay between 0 and 100; the tables below pin down
 * where the two part ways.
 */
#include "kc/performance/load_format.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "byte_units.hpp"

namespace kc::performance {
namespace {

using namespace testing;

// In {{v}} the inner {v} matches and the outer braces stay, giving {x}. The scan goes on after the
// inserted value, so a value that holds the placeholder cannot loop.
TEST(FillPlaceholder, ReplacesEveryOccurrenceLeftToRightWithoutOverlaps) {
  const struct {
    const char* text;
    const char* name;
    const char* value;
    const char* expected;
  } cases[] = {
      {"{used} GB", "used", "8.0", "8.0 GB"},
      {"of {total} GB installed", "total", "16.0", "of 16.0 GB installed"},
      {"{v}{v} and {v}", "v", "x", "xx and x"},
      {"no placeholder", "v", "x", "no placeholder"},
      {"{value} MB", "used", "8.0", "{value} MB"},  // another name stays
      {"{{v}}", "v", "x", "{x}"},
      {"{v", "v", "x", "{v"},
      {"{v}", "v", "{v}", "{v}"},  // a value holding the placeholder is not scanned again
      {"", "v", "x", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_placeholder(c.text, c.name, c.value), c.expected) << c.text;
  }
}

// A half rounds to the even number: 12.5 reads as 12%, while its bar keeps 12.5.
TEST(LoadFormat, ProcessorTextRoundsTheReadingAndOnlyTheBarIsClamped) {
  const struct {
    float reading;
    const char* text;
    float bar;
  } cases[] = {
      {12.4f, "12%", 12.4f}, {99.6f, "100%", 99.6f}, {103.0f, "103%", 100.0f},
      {0.0f, "0%", 0.0f},    {12.5f, "12%", 12.5f},  {-3.0f, "-3%", 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_cpu_percent(c.reading), c.text) << c.reading;
    EXPECT_FLOAT_EQ(cpu_bar(c.reading), c.bar) << c.reading;
  }
  // NaN compares false with everything, so a plain clamp could let it through to the bar.
  EXPECT_EQ(cpu_bar(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(LoadFormat, BytesReadInPowersOfTwoWithOneDecimal) {
  EXPECT_EQ(format_gibibytes(8 * kGiB), "8.0");
  EXPECT_EQ(format_gibibytes(16 * kGiB), "16.0");
  EXPECT_EQ(format_gibibytes(0), "0.0");
  EXPECT_EQ(format_gibibytes(kGiB + kGiB / 20 * 3), "1.1");  // 1.15 GiB, a little under in binary
  EXPECT_EQ(format_mebibytes(50 * kMiB), "50.0");
  // 52 KiB is 0.0508 MiB, just over half of a tenth, so 50.0508 rounds up.
  EXPECT_EQ(format_mebibytes(50 * kMiB + 52 * kKiB), "50.1");
  // The largest count is one byte short of 2^64; divided by 2^20 it reads as 2^44, with no
  // overflow.
  EXPECT_EQ(format_mebibytes(std::numeric_limits<std::uint64_t>::max()), "17592186044416.0");
}

TEST(LoadFormat, MemoryBarIsTheShareCappedAndEmptyWithoutATotal) {
  EXPECT_FLOAT_EQ(memory_bar(8 * kGiB, 16 * kGiB), 50.0f);
  EXPECT_FLOAT_EQ(memory_bar(1, 3), static_cast<float>(100.0 / 3));
  EXPECT_FLOAT_EQ(memory_bar(17 * kGiB, 16 * kGiB), 100.0f);
  EXPECT_FLOAT_EQ(memory_bar(8 * kGiB, 0), 0.0f);
  EXPECT_FLOAT_EQ(memory_bar(0, 0), 0.0f);
}

}  // namespace
}  // namespace kc::performance
