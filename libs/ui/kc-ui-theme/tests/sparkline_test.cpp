#include "kc/ui-theme/sparkline.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "print.hpp"

namespace kc::ui_theme {
namespace {

using ui::Point;
using ui::Rect;
using History = std::vector<std::optional<float>>;

// 100 × 28 at (10, 20): bottom 48, full scale at y 22.
constexpr Rect kBounds{10, 20, 100, 28};

SparklineShapes shapes(History history, bool rtl = false, float floor = 20) {
  return sparkline_shapes(Sparkline{.history = std::move(history), .floor = floor, .right_to_left = rtl}, kBounds);
}

TEST(Sparkline, TheBaselineIsAlwaysDrawnAndOneEntryDrawsNothingElse) {
  for (const History& h : {History{}, History{5.0f}, History{std::nullopt}}) {
    const SparklineShapes s = shapes(h);
    EXPECT_EQ(s.baseline, (Rect{10, 47, 100, 1}));
    EXPECT_TRUE(s.line.empty());
    EXPECT_TRUE(s.gap_ticks.empty());
  }
}

TEST(Sparkline, NoMeasuredValuesGiveATickUnderEveryEntryAndNoLine) {
  const SparklineShapes s = shapes({std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(s.line.empty());
  EXPECT_EQ(s.gap_ticks, (std::vector<Rect>{{9, 42, 2, 6}, {59, 42, 2, 6}, {109, 42, 2, 6}}));
}

TEST(Sparkline, ALostSampleSplitsTheLineAndLeavesATickUnderTheGap) {
  const SparklineShapes s = shapes({10.0f, 20.0f, std::nullopt, 5.0f, 0.0f});
  ASSERT_EQ(s.line.size(), 2u);
  EXPECT_EQ(s.line[0], (std::vector<Point>{{10, 35}, {35, 22}}));
  EXPECT_EQ(s.line[1], (std::vector<Point>{{85, 41.5f}, {110, 48}}));
  EXPECT_EQ(s.gap_ticks, (std::vector<Rect>{{59, 42, 2, 6}}));
}

TEST(Sparkline, ValuesUnderTheFloorNeverReachTheTopAndTheLargestValueSetsTheScaleAboveIt) {
  struct Case {
    const char* name;
    History history;
    std::vector<float> ys;
  };
  const Case cases[] = {
      {"all under the 20 ms floor", {2.0f, 10.0f, 19.0f}, {45.4f, 35, 23.3f}},
      {"largest value 40: it is full scale", {10.0f, 40.0f, 20.0f}, {41.5f, 22, 35}},
      {"not a number is left out of the scale", {std::nanf(""), 10.0f, 40.0f}, {22, 41.5f, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SparklineShapes s = shapes(c.history);
    ASSERT_EQ(s.line.size(), 1u);
    ASSERT_EQ(s.line[0].size(), c.ys.size());
    for (std::size_t i = 0; i < c.ys.size(); ++i) {
      EXPECT_NEAR(s.line[0][i].y, c.ys[i], 1e-4f) << i;
      EXPECT_GE(s.line[0][i].y, kBounds.y + 2) << i;
    }
  }
}

TEST(Sparkline, RightToLeftRunsFromTheRightEdge) {
  const SparklineShapes s = shapes({0.0f, std::nullopt, 20.0f}, true);
  ASSERT_EQ(s.line.size(), 2u);
  EXPECT_EQ(s.line[0], (std::vector<Point>{{110, 48}}));
  EXPECT_EQ(s.line[1], (std::vector<Point>{{10, 22}}));
  EXPECT_EQ(s.gap_ticks, (std::vector<Rect>{{59, 42, 2, 6}}));
}

TEST(Sparkline, AZeroScaleKeepsZerosOnTheBottom) {
  const SparklineShapes s = shapes({0.0f, 0.0f}, false, 0);
  ASSERT_EQ(s.line.size(), 1u);
  EXPECT_EQ(s.line[0], (std::vector<Point>{{10, 48}, {110, 48}}));
}

}  // namespace
}  // namespace kc::ui_theme
