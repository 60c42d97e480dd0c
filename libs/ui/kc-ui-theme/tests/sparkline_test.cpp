/*
 * Tests the sparkline through what it paints, not through its internals. The helper lays the
 * element out in a padded box, paints it on a recording canvas and sorts the recorded calls back
 * into baseline, line runs and gap ticks; most tests then compare those with coordinates worked
 * out by hand. The last test instead checks how a latency chart is configured from the theme and
 * layout direction.
 */
#include "kc/ui-theme/sparkline.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "fake_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/palette.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/paint.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"
#include "kc/ui/testing/recording_canvas.hpp"
#include "print.hpp"

namespace kc::ui_theme {
namespace {

using ui::Point;
using ui::Rect;
using History = std::vector<std::optional<float>>;

using ui::testing::RecordingCanvas;
using Op = RecordingCanvas::Op;

// 100 × 28 at (10, 20): bottom 48, full scale at y 22.
constexpr Rect kBounds{10, 20, 100, 28};

// The three colours differ, so the colour checks in shapes would catch a part painted in another
// part's colour.
const Hsla kBaseline = hsla_from_rgb(0xe0e0e0);
const Hsla kLine = hsla_from_rgb(0x0f62fe);
const Hsla kGap = hsla_from_rgb(0xda1e28);

// What the element painted at the scale, read back from the canvas: the
// baseline, the line's runs and the gap ticks.
SparklineShapes shapes(History history, bool rtl = false, float floor = 20, float scale = 1) {
  // The padding moves the chart to the origin of kBounds; the expected coordinates in the tests
  // depend on it.
  ui::Style frame{.padding = ui::Edges{.top = ui::px(20), .left = ui::px(10)}};
  const ui::Element root = ui::box(frame).child(sparkline(
      Sparkline{
          .history = std::move(history),
          .baseline_color = kBaseline,
          .line_color = kLine,
          .gap_color = kGap,
          .floor = floor,
          .right_to_left = rtl,
      },
      ui::Style{.width = ui::px(100), .height = ui::px(28)}));
  ui::testing::FixedAdvanceMeasurer measurer;
  ui::ScrollOffsets scroll;
  // The viewport is in scaled pixels while the style is in logical ones, so it grows with the
  // scale to leave the chart the same logical room.
  const ui::Layout layout =
      ui::compute_layout(root, {.viewport = {400 * scale, 100 * scale}, .scale = scale}, measurer, scroll);
  RecordingCanvas canvas;
  ui::paint_layout(layout, canvas, {.scale = scale});

  SparklineShapes out;
  const std::vector<RecordingCanvas::Call> fills = canvas.of(Op::FillRect);
  EXPECT_FALSE(fills.empty());
  // EXPECT_FALSE records a failure but carries on, so this return is what keeps fills[0] from
  // reading an empty vector.
  if (fills.empty()) return out;
  EXPECT_EQ(fills[0].color, ui::to_color(kBaseline));
  out.baseline = fills[0].rect;
  for (std::size_t i = 1; i < fills.size(); ++i) {
    EXPECT_EQ(fills[i].color, ui::to_color(kGap));
    out.gap_ticks.push_back(fills[i].rect);
  }
  const std::vector<RecordingCanvas::Call> strokes = canvas.of(Op::StrokePath);
  EXPECT_LE(strokes.size(), 1u);  // one path for every run
  for (const RecordingCanvas::Call& stroke : strokes) {
    EXPECT_EQ(stroke.color, ui::to_color(kLine));
    EXPECT_EQ(stroke.width, 1.5f * scale);
    for (const ui::Path::Segment& segment : stroke.path.segments()) {
      // Each Move opens a new run, and the points after it join the last one. A path must
      // therefore begin with a Move, or back() would be called on an empty vector.
      if (segment.verb == ui::Path::Verb::Move) out.line.emplace_back();
      EXPECT_NE(segment.verb, ui::Path::Verb::Cubic);
      if (segment.verb != ui::Path::Verb::Close) out.line.back().push_back(segment.to);
    }
  }
  // Drawing order: baseline, line, ticks.
  if (!strokes.empty() && fills.size() > 1) {
    std::size_t stroke_at = 0, first_tick_at = 0, seen = 0;
    for (std::size_t i = 0; i < canvas.calls.size(); ++i) {
      if (canvas.calls[i].op == Op::StrokePath) stroke_at = i;
      // The first FillRect is the baseline, so the first tick is the second one, met when seen is
      // 1. The counter advances only on fills, because && skips it for other calls.
      if (canvas.calls[i].op == Op::FillRect && seen++ == 1) first_tick_at = i;
    }
    EXPECT_LT(stroke_at, first_tick_at);
  }
  return out;
}

TEST(Sparkline, TheBaselineIsAlwaysDrawnAndOneEntryDrawsNothingElse) {
  for (const History& h : {History{}, History{5.0f}, History{std::nullopt}}) {
    const SparklineShapes s = shapes(h);
    EXPECT_EQ(s.baseline, (Rect{10, 47, 100, 1}));
    EXPECT_TRUE(s.line.empty());
    EXPECT_TRUE(s.gap_ticks.empty());
  }
}

// Three entries over 100 px stand 50 px apart, at x 10, 60 and 110. A tick is 2 px wide and
// centred, hence 9, 59 and 109, and its 6 px end at the bottom edge: 48 - 6 = 42.
TEST(Sparkline, NoMeasuredValuesGiveATickUnderEveryEntryAndNoLine) {
  const SparklineShapes s = shapes({std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(s.line.empty());
  EXPECT_EQ(s.gap_ticks, (std::vector<Rect>{{9, 42, 2, 6}, {59, 42, 2, 6}, {109, 42, 2, 6}}));
}

// A value v lies at y = 48 - 26 * v / full scale, where 26 is the height less 2 px at the top.
// With a full scale of 20, 10 gives 35 and 5 gives 41.5. The gap keeps its slot at x 60, so later
// points don't shift.
TEST(Sparkline, ALostSampleSplitsTheLineAndLeavesATickUnderTheGap) {
  const SparklineShapes s = shapes({10.0f, 20.0f, std::nullopt, 5.0f, 0.0f});
  ASSERT_EQ(s.line.size(), 2u);
  EXPECT_EQ(s.line[0], (std::vector<Point>{{10, 35}, {35, 22}}));
  EXPECT_EQ(s.line[1], (std::vector<Point>{{85, 41.5f}, {110, 48}}));
  EXPECT_EQ(s.gap_ticks, (std::vector<Rect>{{59, 42, 2, 6}}));
}

// Full scale is the larger of the floor and the largest value: 19 against the floor of 20 gives 48
// - 24.7 = 23.3, while with a largest value of 40, 10 gives 41.5. A NaN entry, unlike an empty
// one, doesn't split the line and is expected at the top, y 22.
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

// Only x is mirrored: the first entry lands at 110 and the last at 10. A value with no measured
// neighbour still forms a run, of a single point.
TEST(Sparkline, RightToLeftRunsFromTheRightEdge) {
  const SparklineShapes s = shapes({0.0f, std::nullopt, 20.0f}, true);
  ASSERT_EQ(s.line.size(), 2u);
  EXPECT_EQ(s.line[0], (std::vector<Point>{{110, 48}}));
  EXPECT_EQ(s.line[1], (std::vector<Point>{{10, 22}}));
  EXPECT_EQ(s.gap_ticks, (std::vector<Rect>{{59, 42, 2, 6}}));
}

TEST(Sparkline, BaselineStrokeAndTicksAreLogicalPixelsAtEveryScale) {
  // The same chart at 100 %, 150 % and 200 %: every length grows with the scale,
  // the 1 px baseline, the 1.5 px stroke (checked in shapes) and the 2 × 6 px ticks too.
  for (const float k : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(k);
    const SparklineShapes s = shapes({20.0f, std::nullopt, 0.0f}, false, 20, k);
    // At 1.5 the baseline is {15, 70.5, 150, 1.5} and the tick {88.5, 63, 3, 9}. These scales and
    // lengths are exact in binary, so plain equality works.
    EXPECT_EQ(s.baseline, (Rect{10 * k, 48 * k - k, 100 * k, k}));
    EXPECT_EQ(s.gap_ticks, (std::vector<Rect>{{60 * k - k, 48 * k - 6 * k, 2 * k, 6 * k}}));
    ASSERT_EQ(s.line.size(), 2u);
    EXPECT_EQ(s.line[0], (std::vector<Point>{{10 * k, 22 * k}}));  // full scale keeps 2 px of air
    EXPECT_EQ(s.line[1], (std::vector<Point>{{110 * k, 48 * k}}));
  }
}

// With a floor of 0 and only zeros, full scale is 0 as well, and a plain 0 / 0 would put NaN into
// the coordinates.
TEST(Sparkline, AZeroScaleKeepsZerosOnTheBottom) {
  const SparklineShapes s = shapes({0.0f, 0.0f}, false, 0);
  ASSERT_EQ(s.line.size(), 1u);
  EXPECT_EQ(s.line[0], (std::vector<Point>{{10, 48}, {110, 48}}));
}

// The same call must follow the context in each theme and direction, so a colour fixed to one
// theme fails in the other wherever the two palettes differ.
TEST(Sparkline, LatencyChartsTakeTheirColoursFloorAndDirectionFromTheInterface) {
  for (const bool dark : {false, true}) {
    for (const auto direction : {LayoutDirection::LeftToRight, LayoutDirection::RightToLeft}) {
      testing::FakeContext context;
      context.direction = direction;
      apply_theme(dark, context);
      const Palette p = dark ? dark_palette() : light_palette();
      const Sparkline s = latency_sparkline({1.0f, std::nullopt}, context);
      EXPECT_EQ(s.history, (History{1.0f, std::nullopt}));
      EXPECT_EQ(s.baseline_color, p.border);
      EXPECT_EQ(s.line_color, p.accent);
      EXPECT_EQ(s.gap_color, p.danger);
      EXPECT_EQ(s.floor, 20);
      EXPECT_EQ(s.right_to_left, direction == LayoutDirection::RightToLeft);
    }
  }
}

}  // namespace
}  // namespace kc::ui_theme
