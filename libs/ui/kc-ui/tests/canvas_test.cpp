#include "kc/ui/canvas.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kc::ui {
namespace {

struct ColorCase {
  Hsla hsla;
  int r, g, b;
};

TEST(ColorTest, PaletteValuesComeBackAsTheirSrgbBytes) {
  const ColorCase cases[] = {
      {{0, 0, 1, 1}, 0xff, 0xff, 0xff},
      {{0, 0, 0.0862745121f, 1}, 0x16, 0x16, 0x16},
      {{0.608786643f, 0.991701245f, 0.527450979f, 1}, 0x0f, 0x62, 0xfe},  // accent
      {{0.381333351f, 0.634517789f, 0.386274517f, 1}, 0x24, 0xa1, 0x48},  // success
      {{0.130062312f, 0.884297609f, 0.525490224f, 1}, 0xf1, 0xc2, 0x1b},  // warning
      {{0.991134703f, 0.758064508f, 0.486274511f, 1}, 0xda, 0x1e, 0x28},  // danger: hue just under a turn
  };
  for (const ColorCase& c : cases) {
    const Color color = to_color(c.hsla);
    EXPECT_EQ(std::lround(color.r * 255), c.r) << c.hsla.h;
    EXPECT_EQ(std::lround(color.g * 255), c.g) << c.hsla.h;
    EXPECT_EQ(std::lround(color.b * 255), c.b) << c.hsla.h;
    EXPECT_EQ(color.a, 1);
  }
  EXPECT_EQ(to_color({0.5f, 0.5f, 0.5f, 0.4f}).a, 0.4f);
}

void expect_near(Point actual, Point expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3f);
  EXPECT_NEAR(actual.y, expected.y, 1e-3f);
}

TEST(TransformTest, RotationTurnsClockwiseAroundItsCentreAndComposesInOrder) {
  const Transform quarter = Transform::rotation(90, {10, 10});
  expect_near(quarter.apply({10, 10}), {10, 10});
  expect_near(quarter.apply({20, 10}), {10, 20});  // right of the centre goes below it
  const Transform moved = Transform::translation(5, 0).then(quarter);
  expect_near(moved.apply({15, 10}), {10, 20});
  const Transform other_order = quarter.then(Transform::translation(5, 0));
  expect_near(other_order.apply({20, 10}), {15, 20});
}

TEST(PathTest, ArcsBecomeQuarterTurnCubicsOnTheCircle) {
  Path path;
  path.arc({50, 50}, 20, 0, 270);
  const auto segments = path.segments();
  ASSERT_EQ(segments.size(), 4u);  // the move and three quarter turns
  EXPECT_EQ(segments[0].verb, Path::Verb::Move);
  expect_near(segments[0].to, {70, 50});
  expect_near(segments[1].to, {50, 70});
  expect_near(segments[2].to, {30, 50});
  expect_near(segments[3].to, {50, 30});
  // Halfway along each cubic the curve stays within a hair of the radius.
  Point from = segments[0].to;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto& s = segments[i];
    ASSERT_EQ(s.verb, Path::Verb::Cubic);
    const float x = (from.x + 3 * s.c1.x + 3 * s.c2.x + s.to.x) / 8;
    const float y = (from.y + 3 * s.c1.y + 3 * s.c2.y + s.to.y) / 8;
    EXPECT_NEAR(std::hypot(x - 50, y - 50), 20, 0.01f);
    from = s.to;
  }
}

TEST(PathTest, FiguresStartWhereTheyMustAndArcsJoinTheOpenFigure) {
  Path path;
  path.line_to({5, 5});  // no figure yet: one starts at the origin
  path.arc({5, 15}, 10, -90, -45);
  path.close();
  path.line_to({1, 1});  // after a close the next figure starts at the closed one's start
  const auto s = path.segments();
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].verb, Path::Verb::Move);
  expect_near(s[0].to, {0, 0});
  EXPECT_EQ(s[1].verb, Path::Verb::Line);
  EXPECT_EQ(s[2].verb, Path::Verb::Cubic);  // the arc starts at (5, 5): no joining line
  EXPECT_EQ(s[3].verb, Path::Verb::Close);
  EXPECT_EQ(s[4].verb, Path::Verb::Move);
  expect_near(s[4].to, {0, 0});
}

}  // namespace
}  // namespace kc::ui
