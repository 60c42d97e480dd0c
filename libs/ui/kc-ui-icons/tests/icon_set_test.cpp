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
  ASSERT_EQ(builtin_icon_names().size(), 7u);
  for (const EmbeddedIcon& e : embedded_icons()) {
    const auto icon = parse_svg_icon(e.svg);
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
  EXPECT_EQ(find_icon("settings"), find_icon(kSettingsIcon));
  EXPECT_EQ(find_icon("icons/missing.svg"), nullptr);
  EXPECT_EQ(find_icon(""), nullptr);
}

TEST(IconSet, PainterDrawsKnownIconsInTheGivenColourAndSkipsUnknownOnes) {
  const auto paint = icon_painter();
  ui::testing::RecordingCanvas canvas;
  const ui::Color text{0.1f, 0.2f, 0.3f, 1};
  paint(canvas, "icons/missing.svg", {0, 0, 16, 16}, text);
  EXPECT_TRUE(canvas.calls.empty());
  paint(canvas, kCircleXIcon, {0, 0, 16, 16}, text);
  ASSERT_FALSE(canvas.of(Op::StrokePath).empty());
  for (const auto& call : canvas.calls) EXPECT_EQ(call.color, text);
}

// At 16 px the warning triangle's "!" dot is only the round caps of a line
// 0.01 units long: without the discs it would not show at all.
TEST(IconSet, TriangleDotShowsAtSixteenPixels) {
  ui::testing::RecordingCanvas canvas;
  paint_icon(canvas, *find_icon(kTriangleAlertIcon), {0, 0, 16, 16}, {0, 0, 0, 1});
  int dot_discs = 0;
  for (const auto& disc : canvas.of(Op::FillEllipse)) {
    const float cx = disc.rect.x + disc.rect.width / 2, cy = disc.rect.y + disc.rect.height / 2;
    if (std::abs(cx - 8) < 0.1f && std::abs(cy - 17 * 16.0f / 24) < 0.1f) {
      ++dot_discs;
      EXPECT_GT(disc.rect.width, 1.3f);
    }
  }
  EXPECT_EQ(dot_discs, 2);
}

TEST(IconSet, LoaderIsEightRaysWithRoundEnds) {
  const IconGeometry* loader = find_icon(kLoaderIcon);
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->caps.size(), 16u);
}

}  // namespace
}  // namespace kc::ui_icons
