/*
 * Tests SVG icon reading and painting by comparing the path that results with points worked out by
 * hand. Markup goes through parse_svg_icon, and the path it yields is reduced to a string of verb
 * letters and a list of end points, which tables of cases state in the same form. Arcs skip the
 * parser: append_svg_arc extends a path directly, a recording canvas takes the stroke, and points
 * sampled on the cubics are checked against the ellipse's equation. The painting tests use the
 * same kind of canvas to see where an icon lands in its box.
 */
#include "kc/ui-icons/svg_icon.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui/testing/recording_canvas.hpp"

namespace kc::ui_icons {
namespace {

using ui::Path;
using ui::Point;
using Op = ui::testing::RecordingCanvas::Op;
using Verb = Path::Verb;

// The comment ahead of the root makes each test that uses this wrapper also check that such a
// prologue is skipped. The 24 by 24 view box and stroke width 2 are what the painting test's
// expected numbers rest on.
std::string icon_with(const std::string& body) {
  return "<!-- a licence line -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
         "stroke=\"currentColor\" stroke-width=\"2\">\n" +
         body + "\n</svg>\n";
}

// One letter per segment, so a single string comparison checks both the kinds of segments and
// their order.
std::string verbs(const Path& path) {
  std::string out;
  for (const Path::Segment& s : path.segments()) {
    switch (s.verb) {
      case Verb::Move: out += 'M'; break;
      case Verb::Line: out += 'L'; break;
      case Verb::Cubic: out += 'C'; break;
      case Verb::Close: out += 'Z'; break;
    }
  }
  return out;
}

// Close counts too: its end point is expected to be the start of the figure it closes, so the list
// stays as long as the verb string.
std::vector<Point> end_points(const Path& path) {
  std::vector<Point> out;
  for (const Path::Segment& s : path.segments()) out.push_back(s.to);
  return out;
}

// A segment does not hold its own start, so the caller passes the end of the segment before as p0.
// At t = 0.5 the four points weigh 1/8, 3/8, 3/8 and 1/8.
Point cubic_at(Point p0, const Path::Segment& s, float t) {
  const float u = 1 - t;
  return {u * u * u * p0.x + 3 * u * u * t * s.c1.x + 3 * u * t * t * s.c2.x + t * t * t * s.to.x,
          u * u * u * p0.y + 3 * u * u * t * s.c1.y + 3 * u * t * t * s.c2.y + t * t * t * s.to.y};
}

// The tolerance is a tenth of the 0.01 long dot in the path table, so losing that tiny line would
// still show as a failure.
void expect_near(Point actual, Point expected, const std::string& where) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3f) << where;
  EXPECT_NEAR(actual.y, expected.y, 1e-3f) << where;
}

// The name only labels failures. The verbs must include any Move the parser adds by itself, not
// just the commands written in d.
struct PathCase {
  const char* name;
  const char* d;
  const char* verbs;
  std::vector<Point> ends;  // end point of every segment, Close included
};

class PathDataTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathDataTest, CommandsGiveTheirSegments) {
  const PathCase& c = GetParam();
  const auto icon = parse_svg_icon(icon_with(std::string("<path d=\"") + c.d + "\" />"));
  ASSERT_TRUE(icon) << c.name << ": " << icon.error().message;
  EXPECT_EQ(verbs(icon->path), c.verbs) << c.name;
  const auto ends = end_points(icon->path);
  // Must stop the test on a mismatch, as the loop below indexes both lists by the same i.
  ASSERT_EQ(ends.size(), c.ends.size()) << c.name;
  for (std::size_t i = 0; i < ends.size(); ++i)
    expect_near(ends[i], c.ends[i], std::string(c.name) + " #" + std::to_string(i));
}

// Tests are named by index because the case names hold spaces and commas, which GoogleTest does
// not accept in a test name. In the arc case, "011-1" splits into the flags 0 and 1, then 1 and
// -1, so the arc from (6, 12) ends at (7, 11).
INSTANTIATE_TEST_SUITE_P(
    Svg, PathDataTest,
    ::testing::Values(
        PathCase{"absolute lines", "M14 17H5", "ML", {{14, 17}, {5, 17}}},
        PathCase{"relative horizontal", "M19 7h-9", "ML", {{19, 7}, {10, 7}}},
        PathCase{"vertical, both forms", "M12 12V8v-2", "MLL", {{12, 12}, {12, 8}, {12, 6}}},
        // Numbers run together: the sign starts the next one.
        PathCase{"relative line pairs", "m16.2 7.8 2.9-2.9", "ML", {{16.2f, 7.8f}, {19.1f, 4.9f}}},
        PathCase{"implicit lines after a move", "M1 1 2 2 3 1", "MLL", {{1, 1}, {2, 2}, {3, 1}}},
        PathCase{"a dot of almost no length", "M12 17h.01", "ML", {{12, 17}, {12.01f, 17}}},
        PathCase{"closed figures", "M2 2L10 2L10 10Z", "MLLZ", {{2, 2}, {10, 2}, {10, 10}, {2, 2}}},
        PathCase{"relative after Z starts at the figure's start",
                 "M2 2h4v4zl1 1",
                 "MLLZML",
                 {{2, 2}, {6, 2}, {6, 6}, {2, 2}, {2, 2}, {3, 3}}},
        PathCase{"absolute and relative cubics", "M0 0C1 0 2 1 2 2c0 1 1 2 2 2", "MCC", {{0, 0}, {2, 2}, {4, 4}}},
        PathCase{"two open figures", "M1 1h1M5 5v1", "MLML", {{1, 1}, {2, 1}, {5, 5}, {5, 6}}},
        PathCase{"relative arc, flags written together", "M6 12a1 1 0 011-1", "MC", {{6, 12}, {7, 11}}},
        PathCase{"exponent", "M1e1 0L2E-1 5", "ML", {{10, 0}, {0.2f, 5}}}),
    [](const auto& info) { return std::to_string(info.index); });

struct RefusedCase {
  const char* name;
  const char* svg;
};

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, IsAnErrorRatherThanAWrongDrawing) {
  const auto icon = parse_svg_icon(GetParam().svg);
  EXPECT_FALSE(icon) << GetParam().name;
  // EXPECT_FALSE lets the test go on after a failure, and a result that holds an icon has no error
  // to read.
  if (!icon) {
    EXPECT_FALSE(icon.error().message.empty());
  }
}

// These are whole documents rather than bodies for icon_with, since several are wrong at the root
// itself. Which error comes back is not checked, only that its message is not empty.
INSTANTIATE_TEST_SUITE_P(
    Svg, RefusedTest,
    ::testing::Values(RefusedCase{"no svg at all", "just text"},
                      RefusedCase{"another root", "<g><path d=\"M0 0h1\"/></g>"},
                      RefusedCase{"unsupported element",
                                  "<svg viewBox=\"0 0 24 24\"><polyline points=\"1 2 3 4\"/></svg>"},
                      RefusedCase{"quadratic curves", "<svg><path d=\"M0 0Q1 1 2 0\"/></svg>"},
                      RefusedCase{"number before a command", "<svg><path d=\"1 2L3 4\"/></svg>"},
                      RefusedCase{"missing coordinate", "<svg><path d=\"M1 2L3\"/></svg>"},
                      RefusedCase{"bad arc flag", "<svg><path d=\"M0 0A1 1 0 2 0 1 1\"/></svg>"},
                      RefusedCase{"rect without size", "<svg><rect x=\"1\" y=\"1\"/></svg>"},
                      RefusedCase{"bad number attribute", "<svg><circle cx=\"1x\" cy=\"1\" r=\"2\"/></svg>"},
                      RefusedCase{"bad viewBox", "<svg viewBox=\"0 0 24\"><path d=\"M0 0h1\"/></svg>"},
                      RefusedCase{"unterminated tag", "<svg viewBox=\"0 0 24 24\""},
                      RefusedCase{"unquoted attribute", "<svg viewBox=0><path d=\"M0 0h1\"/></svg>"}),
    [](const auto& info) { return std::to_string(info.index); });

// The rect spans x 3 to 10 and y 3 to 12. With radius 1 the outline starts at (4, 3), just past
// the top left corner, and runs clockwise, so odd segments are sides and even ones corners. Only
// rx is given; the corner ending at (10, 4) shows that it serves as the vertical radius too.
TEST(SvgShapes, RoundedRectIsOneClosedFigureWithAQuarterArcAtEachCorner) {
  const auto icon = parse_svg_icon(icon_with("<rect width=\"7\" height=\"9\" x=\"3\" y=\"3\" rx=\"1\" />"));
  ASSERT_TRUE(icon) << icon.error().message;
  EXPECT_EQ(verbs(icon->path), "MLCLCLCLCZ");
  const auto ends = end_points(icon->path);
  expect_near(ends[0], {4, 3}, "start");
  expect_near(ends[2], {10, 4}, "top right corner");
  expect_near(ends[4], {9, 12}, "bottom right corner");
  expect_near(ends[6], {3, 11}, "bottom left corner");
  expect_near(ends[8], {4, 3}, "top left corner");
}

TEST(SvgShapes, SquareRectAndCircle) {
  const auto rect = parse_svg_icon(icon_with("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/>"));
  ASSERT_TRUE(rect);
  // Three lines are enough, as Close draws the fourth side.
  EXPECT_EQ(verbs(rect->path), "MLLLZ");
  const auto circle = parse_svg_icon(icon_with("<circle cx=\"12\" cy=\"12\" r=\"10\" />"));
  ASSERT_TRUE(circle);
  EXPECT_EQ(verbs(circle->path), "MCCCCZ");
  Point from = circle->path.segments()[0].to;
  for (const Path::Segment& s : circle->path.segments()) {
    // Skipping leaves `from` right: the Move's end is already in it, and Close comes last.
    if (s.verb != Verb::Cubic) continue;
    const Point mid = cubic_at(from, s, 0.5f);
    EXPECT_NEAR(std::hypot(mid.x - 12, mid.y - 12), 10, 0.01f);
    from = s.to;
  }
}

// The view box is not square, so swapped width and height would fail. 1.5 has an exact float
// value, which allows the plain comparison.
TEST(SvgShapes, RootSetsViewBoxAndStrokeWidth) {
  const auto icon = parse_svg_icon("<svg viewBox=\"0 0 48 32\" stroke-width=\"1.5\"><path d=\"M0 0h1\"/></svg>");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->view_box, (ui::Rect{0, 0, 48, 32}));
  EXPECT_EQ(icon->stroke_width, 1.5f);
}

// Arcs, checked where they end up: on the canvas, as cubics whose points lie
// on the ellipse.
struct ArcCase {
  const char* name;
  Point from;
  // The radii as passed in, before any scaling up, and the rotation in degrees.
  float rx, ry, rotation;
  bool large, sweep;
  Point to;
  // One cubic for each quarter turn in these cases: 2 for a half circle, 3 for three quarters.
  std::size_t cubics;
  Point centre;          // of the ellipse the arc must lie on
  float arc_rx, arc_ry;  // after any scaling up
  Point midpoint;        // of the whole arc, telling which of the four arcs was taken
};

class ArcTest : public ::testing::TestWithParam<ArcCase> {};

TEST_P(ArcTest, CubicsLieOnTheEllipseAndTakeTheChosenWay) {
  const ArcCase& c = GetParam();
  Path arc;
  arc.move_to(c.from);
  append_svg_arc(arc, c.from, c.rx, c.ry, c.rotation, c.large, c.sweep, c.to);
  ui::testing::RecordingCanvas canvas;
  canvas.stroke_path(arc, {0, 0, 0, 1}, 1);
  // Held as a copy, so the segments read from it below stay valid for the rest of the test.
  const Path drawn = canvas.of(Op::StrokePath).at(0).path;
  // Also guards the indexing further down, which counts on one Move followed by exactly this many
  // cubics.
  ASSERT_EQ(verbs(drawn), "M" + std::string(c.cubics, 'C')) << c.name;
  expect_near(drawn.segments().back().to, c.to, std::string(c.name) + " end");

  const float phi = c.rotation * 3.14159265f / 180;
  // Moves the point to the ellipse's centre, turns it back by the rotation and divides by the
  // radii, so a point on the ellipse gives 1. For the rotated case, (5, 10) is 5 right of the
  // centre; turned back by 90 degrees that is -5 along the short axis, and 5 / 5 = 1.
  const auto on_ellipse = [&](Point p) {
    const float dx = p.x - c.centre.x, dy = p.y - c.centre.y;
    const float u = (std::cos(phi) * dx + std::sin(phi) * dy) / c.arc_rx;
    const float v = (-std::sin(phi) * dx + std::cos(phi) * dy) / c.arc_ry;
    return std::hypot(u, v);
  };
  std::vector<Point> samples;
  Point from = drawn.segments()[0].to;
  for (const Path::Segment& s : drawn.segments().subspan(1)) {
    for (float t : {0.25f, 0.5f, 0.75f}) samples.push_back(cubic_at(from, s, t));
    from = s.to;
  }
  for (const Point p : samples) EXPECT_NEAR(on_ellipse(p), 1, 2e-3f) << c.name;
  // The arc's middle: the middle sample of the middle cubic, or between two cubics.
  const auto& segs = drawn.segments();
  // Each cubic left three samples. With 3 cubics the index is 1 * 3 + 1 = 4, the t = 0.5 sample of
  // the second. With 2 cubics it is segs[1].to, the end of the first cubic, because segs[0] is the
  // Move.
  const Point mid = c.cubics % 2 == 1 ? samples[(c.cubics / 2) * 3 + 1] : segs[c.cubics / 2].to;
  EXPECT_NEAR(mid.x, c.midpoint.x, 0.02f) << c.name;
  EXPECT_NEAR(mid.y, c.midpoint.y, 0.02f) << c.name;
}

// The quarter and the three quarters share ends and centre; with both flags flipped the arc takes
// the rest of the same circle, so its middle lies at the lower left instead of the upper right.
INSTANTIATE_TEST_SUITE_P(
    Svg, ArcTest,
    ::testing::Values(
        // y grows downwards, so a positive sweep from the left over the top turns clockwise on screen.
        ArcCase{"half circle over the top", {2, 12}, 10, 10, 0, false, true, {22, 12}, 2, {12, 12}, 10, 10, {12, 2}},
        ArcCase{
            "half circle under the bottom", {2, 12}, 10, 10, 0, false, false, {22, 12}, 2, {12, 12}, 10, 10, {12, 22}},
        ArcCase{"small quarter",
                {12, 2},
                10,
                10,
                0,
                false,
                true,
                {22, 12},
                1,
                {12, 12},
                10,
                10,
                {12 + 7.0710678f, 12 - 7.0710678f}},
        ArcCase{"large three quarters",
                {12, 2},
                10,
                10,
                0,
                true,
                false,
                {22, 12},
                3,
                {12, 12},
                10,
                10,
                {12 - 7.0710678f, 12 + 7.0710678f}},
        // Radii too small for the chord grow until the arc is a half ellipse.
        ArcCase{"radii scaled up", {0, 0}, 1, 1, 0, false, true, {20, 0}, 2, {10, 0}, 10, 10, {10, -10}},
        ArcCase{"ellipse", {0, 5}, 10, 5, 0, false, true, {20, 5}, 2, {10, 5}, 10, 5, {10, 0}},
        ArcCase{"rotated ellipse", {0, 0}, 10, 5, 90, false, true, {0, 20}, 2, {0, 10}, 10, 5, {5, 10}}),
    [](const auto& info) { return std::to_string(info.index); });

// One zero radius is enough for a straight line, even with the other at 4. With equal ends not
// even a line of no length is added.
TEST(SvgArc, ZeroRadiusIsALineAndEqualEndsAddNothing) {
  Path line;
  line.move_to({1, 1});
  append_svg_arc(line, {1, 1}, 0, 4, 0, false, true, {5, 5});
  EXPECT_EQ(verbs(line), "ML");
  Path nothing;
  nothing.move_to({1, 1});
  append_svg_arc(nothing, {1, 1}, 3, 3, 0, false, true, {1, 1});
  EXPECT_EQ(verbs(nothing), "M");
}

TEST(IconPaint, FitsTheViewBoxIntoTheBox) {
  const auto icon = parse_svg_icon(icon_with("<path d=\"M12 17h.01\" /><circle cx=\"12\" cy=\"12\" r=\"10\"/>"));
  ASSERT_TRUE(icon);
  ui::testing::RecordingCanvas canvas;
  const ui::Color red{1, 0, 0, 1};
  // A 16 px square centred in a wider box: 2/3 px per view-box unit.
  paint_icon(canvas, *icon, {100, 50, 40, 16}, red);
  const auto strokes = canvas.of(Op::StrokePath);
  // Both elements are stroked in one call, so the icon's shapes share a single path.
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].color, red);
  EXPECT_NEAR(strokes[0].width, 2 * 16.0f / 24, 1e-5f);
  // The square is 16 wide in a box of 40, so it starts at 100 + (40 - 16) / 2 = 112. The dot at
  // (12, 17) lands at x = 112 + 8 = 120 and y = 50 + 11.33 = 61.33.
  expect_near(strokes[0].path.segments()[0].to, {112 + 12 * 16.0f / 24, 50 + 17 * 16.0f / 24}, "dot start");
  EXPECT_TRUE(canvas.of(Op::FillEllipse).empty());  // the round ends are the canvas's
}

// A zero width alone makes the box empty, though the height is 16. The whole record is checked,
// not just the strokes.
TEST(IconPaint, EmptyBoxDrawsNothing) {
  const auto icon = parse_svg_icon(icon_with("<path d=\"M1 1h5\" />"));
  ASSERT_TRUE(icon);
  ui::testing::RecordingCanvas canvas;
  paint_icon(canvas, *icon, {0, 0, 0, 16}, {0, 0, 0, 1});
  EXPECT_TRUE(canvas.calls.empty());
}

}  // namespace
}  // namespace kc::ui_icons
