/*
 * Checks tooltips at three levels: the arithmetic that places the bubble, the search of a layout
 * for the text to show at a point, and a window that shows and hides it as time and pointer events
 * pass. The last two use the tree from `tooltip_view`, so its sizes fix the pointer coordinates in
 * their tests. The window tests run on the harness's fake platform, where `advance` moves time on,
 * so the hover delay is met to the millisecond.
 */
#include "kc/ui-runtime/tooltip.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kc/ui-runtime/app.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"

namespace kc::ui_runtime {
namespace {

using namespace std::chrono_literals;
using testing::fixed_size;
using ui::ReadingDirection;

TEST(PlaceTooltip, UnderThePointerFromItsStartEdgeAndInsideTheWindow) {
  struct Case {
    const char* name;
    ui::Point pointer;
    ui::Size size;
    ReadingDirection direction;
    // Multiplies the gaps alone; pointer, size and window are compared as given. At 2 the 20 px
    // drop below the pointer becomes 40 (200 to 240) and the 4 px window margin becomes 8 (800 -
    // 160 - 8 = 632).
    float scale;
    ui::Rect expected;
  };
  constexpr auto ltr = ReadingDirection::LeftToRight;
  constexpr auto rtl = ReadingDirection::RightToLeft;
  // At scale 1, a right-edge overflow moves x back to 800 - 80 - 4 = 716. Below the pointer, 590 +
  // 20 + 24 passes the bottom, so the bubble ends at the pointer instead: 590 - 24 = 566, with no
  // gap. When neither side fits, or the width exceeds the window, the 4 px margin wins.
  const Case cases[] = {
      {"room everywhere", {100, 100}, {80, 24}, ltr, 1, {100, 120, 80, 24}},
      {"mirrored: ends at the pointer", {100, 100}, {80, 24}, rtl, 1, {20, 120, 80, 24}},
      {"at the right edge", {780, 100}, {80, 24}, ltr, 1, {716, 120, 80, 24}},
      {"mirrored at the left edge", {30, 100}, {80, 24}, rtl, 1, {4, 120, 80, 24}},
      {"no room below: above the pointer", {100, 590}, {80, 24}, ltr, 1, {100, 566, 80, 24}},
      {"no room above either: at the top", {100, 10}, {80, 590}, ltr, 1, {100, 4, 80, 590}},
      {"wider than the window: from its start", {100, 100}, {900, 24}, ltr, 1, {4, 120, 900, 24}},
      {"at 200 %", {200, 200}, {160, 48}, ltr, 2, {200, 240, 160, 48}},
      {"at 200 % at the bottom right", {790, 590}, {160, 48}, ltr, 2, {632, 542, 160, 48}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_tooltip(c.pointer, c.size, {800, 600}, c.direction, c.scale), c.expected) << c.name;
  }
}

// 400 x 300: a 100 px box whose text is cut with "…", a button with a
// tooltip of its own around a text that fits, and a text that fits.
ui::Element tooltip_view() {
  ui::Style cut;
  cut.text.wrap = ui::TextWrap::Ellipsis;
  // The 24 characters need 144 px at 6 px each; a zero minimum lets the text become narrower than
  // that, so the 100 px box cuts it.
  cut.min_width = ui::px(0);
  ui::Style button = fixed_size(100, 40);
  return ui::box(fixed_size(400, 300))
      .child(ui::box(fixed_size(100, 24)).child(ui::text("A very long account name", cut).with_id("name")))
      .child(ui::box(button)
                 .with_id("button")
                 .with_interaction({.on_click = [] {}, .tooltip = "Sign out"})
                 .child(ui::text("Out")))
      .child(ui::text("Short").with_id("short"));
}

TEST(TooltipAt, ACutTextShowsItselfWholeAndAnElementItsOwnText) {
  ui::testing::FixedAdvanceMeasurer measurer;
  ui::ScrollOffsets scroll;
  const ui::Element tree = tooltip_view();
  const ui::Layout layout = ui::compute_layout(tree, {.viewport = {400, 300}}, measurer, scroll);
  // The first case depends on this: a text that fits offers no tooltip, as "Short" shows.
  ASSERT_TRUE(layout.find("name")->truncated());
  struct Case {
    ui::Point at;
    std::optional<std::string> text;
    const char* anchor;
  };
  const Case cases[] = {
      {{20, 10}, "A very long account name", "name"},
      {{20, 40}, "Sign out", "button"},  // on the text that fits inside the button
      {{90, 60}, "Sign out", "button"},  // beside it
      {{10, 80}, std::nullopt, nullptr},
      {{300, 200}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    const auto source = tooltip_at(layout, c.at);
    // Must stop the test on a mismatch, since `*c.text` is read below; rows without a text also
    // have a null anchor, which the `continue` keeps away from `find`.
    ASSERT_EQ(source.has_value(), c.text.has_value()) << c.at.x << "," << c.at.y;
    if (!source) continue;
    EXPECT_EQ(source->text, *c.text);
    // The anchor is the element that supplies the tooltip, not the innermost one hit: over "Out"
    // it is the button.
    EXPECT_EQ(source->anchor, layout.find(c.anchor)->bounds);
  }
}

class TooltipWindowTest : public ::testing::Test {
protected:
  TooltipWindowTest() {
    window =
        *app.open_window(WindowOptions{}, [](App&, Window&) { return [](App&, Window&) { return tooltip_view(); }; });
    // Viewport and render come before any pointer event, so that the tests start with a layout to
    // hit.
    window->set_viewport({400, 300}, 1);
    window->render();
    log = h.platform.logs.at(0).get();
  }
  // No tooltip reads as an empty string, so a comparison with "" means hidden.
  [[nodiscard]] std::string shown() const { return window->tooltip() ? window->tooltip()->text : ""; }

  // Declared before `app`, which is bound to a member of it during construction.
  testing::Harness h;
  App& app = h.app;
  Window* window = nullptr;
  testing::FakeWindowLog* log = nullptr;
};

TEST_F(TooltipWindowTest, ShowsAfterTheHoverTimeAndGoesWithThePointer) {
  window->pointer_move({20, 10});
  // One millisecond short of the delay; the next advance completes it exactly, which pins the
  // threshold from both sides.
  h.advance(h.platform.hover_time() - 1ms);
  EXPECT_EQ(shown(), "");
  const int repaints = log->repaint_requests;
  h.advance(1ms);
  EXPECT_EQ(shown(), "A very long account name");
  EXPECT_GT(log->repaint_requests, repaints);
  const ui::Rect bounds = window->tooltip()->bounds;
  EXPECT_EQ(bounds.x, 20);
  EXPECT_EQ(bounds.y, 30);
  EXPECT_EQ(bounds.width, 24 * 6 + 2 * kTooltipPaddingX);  // the whole text, 6 px a character at 12 px, on one line

  window->pointer_move({40, 12});  // on the same text: it stays
  EXPECT_EQ(shown(), "A very long account name");
  // A rebuild that keeps the text where it was keeps the tooltip too (a refresh every second).
  app.refresh_windows();
  window->render();
  EXPECT_EQ(shown(), "A very long account name");

  window->pointer_move({20, 40});  // another source: hidden at once, its own after the hover time
  EXPECT_EQ(shown(), "");
  h.advance(h.platform.hover_time());
  EXPECT_EQ(shown(), "Sign out");

  window->pointer_press({20, 40});  // a press puts it away until the pointer reaches another source
  EXPECT_EQ(shown(), "");
  window->pointer_release({20, 40});
  // The pointer still rests on the button, so twice the delay shows that neither the release nor
  // waiting brings the tooltip back.
  h.advance(h.platform.hover_time() * 2);
  EXPECT_EQ(shown(), "");

  window->pointer_move({20, 10});
  window->pointer_leave();  // left before the hover time: nothing shows
  h.advance(h.platform.hover_time() * 2);
  EXPECT_EQ(shown(), "");
  window->pointer_move({10, 80});  // nothing to show there
  h.advance(h.platform.hover_time() * 2);
  EXPECT_EQ(shown(), "");
  h.settle();
}

TEST_F(TooltipWindowTest, MirroredUnderRightToLeftInTheLookOfTheGlobal) {
  const TooltipLook look{.background = {0.6f, 0.2f, 0.2f, 1}, .border = {0, 0, 0.4f, 1}, .text = {0, 0, 1, 1}};
  app.set_global(look);
  app.set_global(ReadingDirection::RightToLeft);
  window->pointer_move({90, 40});
  h.advance(h.platform.hover_time());
  ASSERT_NE(window->tooltip(), nullptr);
  EXPECT_EQ(window->tooltip()->direction, ReadingDirection::RightToLeft);
  // The bubble ends at the pointer, as in the mirrored placement case. This x needs room to the
  // left for the 48 px of "Sign out", its padding and the 4 px margin; a smaller one could push
  // the bubble right and break the equality.
  EXPECT_EQ(window->tooltip()->bounds.right(), 90);
  EXPECT_EQ(window->tooltip()->look, look);
  h.settle();
}

}  // namespace
}  // namespace kc::ui_runtime
