/*
 * Checks the built-in icons from embedded SVG text to recorded canvas calls. The first tests cover
 * reading and lookup, the next the painter with known and unknown names, and the last two the
 * figures of single icons whose look depends on open ends. Painting goes to a recording canvas, so
 * the tests compare calls and path segments, not pixels.
 */
#include "kc/ui-icons/icon_set.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "embedded_icons.hpp"
#include "kc/ui/testing/recording_canvas.hpp"

namespace kc::ui_icons {
namespace {

using Op = ui::testing::RecordingCanvas::Op;

TEST(IconSet, EveryEmbeddedFileIsReadWithoutError) {
  // Adding or removing an embedded icon means changing this count too.
  ASSERT_EQ(builtin_icon_names().size(), 7u);
  for (const EmbeddedIcon& e : embedded_icons()) {
    const auto icon = parse_svg_icon(e.svg);
    // Stops the test before the result is used. The message, and with it error(), is evaluated
    // only on failure.
    ASSERT_TRUE(icon) << e.name << ": " << icon.error().message;
    EXPECT_FALSE(icon->path.empty()) << e.name;
    EXPECT_EQ(icon->view_box, (ui::Rect{0, 0, 24, 24})) << e.name;
    EXPECT_EQ(icon->stroke_width, 2) << e.name;
  }
}

TEST(IconSet, FoundByPathAndByBareName) {
  for (const auto name : {kLayoutDashboardIcon, kSettings2Icon, kNetworkIcon, kSettingsIcon, kTriangleAlertIcon,
                          kCircleXIcon, kLoaderIcon}) {
    EXPECT_NE(find_icon(name), nullptr) << name;
  }
  // Compares addresses: both spellings must lead to the same stored icon, not to equal copies.
  EXPECT_EQ(find_icon("settings"), find_icon(kSettingsIcon));
  EXPECT_EQ(find_icon("icons/missing.svg"), nullptr);
  EXPECT_EQ(find_icon(""), nullptr);
}

TEST(IconSet, PainterDrawsKnownIconsInTheGivenColourAndSkipsUnknownOnes) {
  const auto paint = icon_painter();
  ui::testing::RecordingCanvas canvas;
  const ui::Color text{0.1f, 0.2f, 0.3f, 1};
  // Comes first, while the canvas is still fresh, so an empty call list shows that the unknown
  // name drew nothing.
  paint(canvas, "icons/missing.svg", {0, 0, 16, 16}, text);
  EXPECT_TRUE(canvas.calls.empty());
  paint(canvas, kCircleXIcon, {0, 0, 16, 16}, text);
  ASSERT_FALSE(canvas.of(Op::StrokePath).empty());
  for (const auto& call : canvas.calls) EXPECT_EQ(call.color, text);
}

// At 16 px the warning triangle's "!" dot is a line 0.01 units long, which
// shows as the round ends the canvas gives every open figure.
TEST(IconSet, TriangleDotIsAnOpenFigureOfTheStrokesWidth) {
  ui::testing::RecordingCanvas canvas;
  paint_icon(canvas, *find_icon(kTriangleAlertIcon), {0, 0, 16, 16}, {0, 0, 0, 1});
  const auto strokes = canvas.of(Op::StrokePath);
  ASSERT_EQ(strokes.size(), 1u);
  // The expected width is 2 * 16 / 24, about 1.33.
  EXPECT_GT(strokes[0].width, 1.3f);
  const auto& segments = strokes[0].path.segments();
  bool dot = false;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    const auto& from = segments[i];
    const auto& to = segments[i + 1];
    // A line counts as open when no Close comes right after it, or when it ends the path.
    const bool open = i + 2 >= segments.size() || segments[i + 2].verb != ui::Path::Verb::Close;
    // The dot is looked for at (12, 17) in icon units, which is (8, 11.33) at this size; its 0.01
    // units shrink to about 0.007 pixels, under the 0.02 limit.
    if (from.verb == ui::Path::Verb::Move && to.verb == ui::Path::Verb::Line && open &&
        std::abs(from.to.x - 8) < 0.1f && std::abs(from.to.y - 17 * 16.0f / 24) < 0.1f &&
        std::abs(to.to.x - from.to.x) < 0.02f) {
      dot = true;
    }
  }
  EXPECT_TRUE(dot);
}

TEST(IconSet, LoaderIsEightRaysWithRoundEnds) {
  const IconGeometry* loader = find_icon(kLoaderIcon);
  ASSERT_NE(loader, nullptr);
  int rays = 0;
  for (const auto& s : loader->path.segments()) {
    // A closed ray would lose its round ends. With every ray an open figure of its own, counting
    // the moves counts the rays.
    EXPECT_NE(s.verb, ui::Path::Verb::Close);
    if (s.verb == ui::Path::Verb::Move) ++rays;
  }
  EXPECT_EQ(rays, 8);
}

}  // namespace
}  // namespace kc::ui_icons
