#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-runtime/pointer.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"

namespace kc::ui_runtime {
namespace {

using testing::fixed_size;

// A 400 x 300 window: a 40 px title bar (caption) holding a "sign-in" button
// at x 300..380 and a "shield" wrapper (blocks the pointer, no handler) at
// x 200..280; below it a row of "ok" (clickable), "off" (disabled) and a
// scroll viewport "list" of 100 x 100 holding ten items 40 high.
struct Options {
  bool with_ok = true;
  bool ok_disabled = false;
};

class PointerTest : public ::testing::Test {
protected:
  void build(Options options = {}) {
    ui::Style bar = fixed_size(400, 40);
    bar.direction = ui::Direction::Row;
    bar.padding.left = ui::px(200);
    ui::Style body = fixed_size(400, 260);
    body.direction = ui::Direction::Row;
    ui::Style list_style = fixed_size(100, 100);
    list_style.overflow = ui::Overflow::ScrollY;
    ui::Element list = ui::box(list_style).with_id("list");
    for (int i = 0; i < 10; ++i) list.child(ui::box(fixed_size(100, 40)).with_id("item-" + std::to_string(i)));
    ui::Element row = ui::box(body);
    if (options.with_ok) {
      row.child(ui::box(fixed_size(100, 50))
                    .with_id("ok")
                    .with_interaction({.on_click = [this] { clicks.push_back("ok"); }, .disabled = options.ok_disabled})
                    .child(ui::box(fixed_size(50, 20))));  // a child without id: clicks go to "ok"
    }
    row.child(ui::box(fixed_size(100, 50))
                  .with_id("off")
                  .with_interaction({.on_click = [this] { clicks.push_back("off"); }, .disabled = true}));
    row.child(std::move(list));
    tree =
        ui::box(fixed_size(400, 300))
            .with_id("root")
            .child(ui::box(bar)
                       .with_id("title-bar")
                       .with_interaction({.window_area = ui::WindowArea::Caption})
                       .child(ui::box(fixed_size(80, 40)).with_id("shield").with_interaction({.blocks_pointer = true}))
                       .child(ui::box(fixed_size(20, 40)))
                       .child(ui::box(fixed_size(80, 40))
                                  .with_id("sign-in")
                                  .with_interaction({.on_click = [this] { clicks.push_back("sign-in"); }})))
            .child(std::move(row));
    layout = ui::compute_layout(tree, ui::LayoutInput{.viewport = {400, 300}}, measurer, scroll);
  }

  void rebuild(Options options) {
    build(options);
    pointer.tree_changed(layout);
  }

  void click_at(ui::Point at) {
    run(pointer.press(layout, at));
    run(pointer.release(layout, at));
  }
  void run(const PointerOutcome& outcome) {
    if (outcome.click) outcome.click();
  }

  ui::testing::FixedAdvanceMeasurer measurer;
  ui::ScrollOffsets scroll;
  ui::Element tree;
  ui::Layout layout;
  PointerDispatcher pointer;
  std::vector<std::string> clicks;
};

constexpr ui::Point kOk{20, 60};
constexpr ui::Point kOkChild{10, 45};
constexpr ui::Point kOff{120, 60};
constexpr ui::Point kList{250, 60};
constexpr ui::Point kSignIn{320, 20};

TEST_F(PointerTest, ClickNeedsPressAndReleaseOnTheSameEnabledElement) {
  build();
  click_at(kOkChild);
  click_at(kOff);
  click_at(kSignIn);
  EXPECT_EQ(clicks, (std::vector<std::string>{"ok", "sign-in"}));

  // Pressed on one, released on another (or outside): nothing.
  clicks.clear();
  run(pointer.press(layout, kOk));
  EXPECT_EQ(pointer.pressed(), "ok");
  run(pointer.release(layout, kSignIn));
  run(pointer.press(layout, kSignIn));
  run(pointer.release(layout, {390, 290}));
  EXPECT_TRUE(clicks.empty());
  EXPECT_TRUE(pointer.pressed().empty());
}

TEST_F(PointerTest, HoverAndCursorFollowThePointer) {
  build();
  struct Probe {
    ui::Point at;
    const char* hovered;
    ui::Cursor cursor;
    bool repaint;
  };
  const Probe probes[] = {
      {kOk, "ok", ui::Cursor::Hand, true},
      {kOkChild, "ok", ui::Cursor::Hand, false},  // same element: no repaint
      {kOff, "off", ui::Cursor::Arrow, true},     // disabled: hovered, but no hand
      {{250, 20}, "shield", ui::Cursor::Arrow, true},
      {{350, 200}, "", ui::Cursor::Arrow, true},  // nothing interactive
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.hovered);
    const PointerOutcome outcome = pointer.move(layout, p.at);
    EXPECT_EQ(pointer.hovered(), p.hovered);
    EXPECT_EQ(pointer.cursor(), p.cursor);
    EXPECT_EQ(outcome.repaint, p.repaint);
  }
  pointer.move(layout, kOk);
  EXPECT_TRUE(pointer.leave().repaint);
  EXPECT_TRUE(pointer.hovered().empty());
  EXPECT_EQ(pointer.cursor(), ui::Cursor::Arrow);
}

TEST_F(PointerTest, APressSurvivesARebuildThatKeepsItsElement) {
  build();
  run(pointer.press(layout, kOk));
  rebuild({});  // the once-a-second refresh
  EXPECT_EQ(pointer.pressed(), "ok");
  run(pointer.release(layout, kOk));
  EXPECT_EQ(clicks, (std::vector<std::string>{"ok"}));
}

TEST_F(PointerTest, APressIsCancelledWhenItsElementGoesOrIsDisabledBeforeTheRelease) {
  struct Case {
    const char* name;
    Options after_press;
  };
  const Case cases[] = {{"removed", {.with_ok = false}}, {"disabled", {.ok_disabled = true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    run(pointer.press(layout, kOk));
    build(c.after_press);
    const PointerOutcome outcome = pointer.tree_changed(layout);
    EXPECT_TRUE(outcome.release);
    EXPECT_TRUE(pointer.pressed().empty());
    // Even when the element is back by the release, the press is gone.
    rebuild({});
    run(pointer.release(layout, kOk));
    EXPECT_TRUE(clicks.empty());
  }
}

TEST_F(PointerTest, RebuildMovesTheHoverToWhatIsNowUnderThePointer) {
  build();
  pointer.move(layout, kOk);
  build({.with_ok = false});  // "off" slides into the place of "ok"
  EXPECT_TRUE(pointer.tree_changed(layout).repaint);
  EXPECT_EQ(pointer.hovered(), "off");
}

TEST_F(PointerTest, WheelScrollsTheViewportUnderThePointerWithinItsRange) {
  build();
  struct Step {
    ui::Point at;
    float dy;
    float offset;
    bool relayout;
  };
  const Step steps[] = {
      {kList, 50, 50, true},    {kList, -80, 0, true},  // clamped at the top
      {kList, -10, 0, false},                           // already there: nothing to lay out
      {kList, 1000, 300, true},                         // 400 of content in 100 of viewport
      {kOk, 20, 300, false},                            // not over a viewport
  };
  for (const Step& s : steps) {
    const PointerOutcome outcome = pointer.wheel(layout, s.at, s.dy, scroll);
    EXPECT_EQ(scroll.offset("list"), s.offset);
    EXPECT_EQ(outcome.relayout, s.relayout);
    if (outcome.relayout) layout = ui::compute_layout(tree, ui::LayoutInput{.viewport = {400, 300}}, measurer, scroll);
  }
  // Kept by id across a rebuild.
  build();
  EXPECT_EQ(layout.find("list")->scroll_offset, 300);
  EXPECT_EQ(layout.hit_test({250, 45}), "item-7");
}

TEST_F(PointerTest, FrameHitTestFindsCaptionBordersAndControls) {
  build();
  struct Probe {
    ui::Point at;
    bool maximized;
    FrameHit hit;
  };
  const Probe probes[] = {
      {{100, 20}, false, FrameHit::Caption},
      {{285, 20}, false, FrameHit::Caption},  // between the shield and the button
      {{250, 20}, false, FrameHit::Client},   // the shield keeps the caption from the pointer
      {kSignIn, false, FrameHit::Client},
      {kOk, false, FrameHit::Client},
      {{100, 2}, false, FrameHit::Top},     // resize wins at the very edge of the caption
      {{100, 2}, true, FrameHit::Caption},  // no resize borders while maximised
      {{1, 1}, false, FrameHit::TopLeft},
      {{399, 1}, false, FrameHit::TopRight},
      {{1, 299}, false, FrameHit::BottomLeft},
      {{399, 299}, false, FrameHit::BottomRight},
      {{1, 150}, false, FrameHit::Left},
      {{398, 150}, false, FrameHit::Right},
      {{200, 297}, false, FrameHit::Bottom},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(::testing::Message() << p.at.x << "," << p.at.y << (p.maximized ? " maximised" : ""));
    EXPECT_EQ(frame_hit_test(layout, p.at, {400, 300}, 4, p.maximized), p.hit);
  }
}

TEST_F(PointerTest, HoverAndPressColoursReplaceTheBackground) {
  const ui::Hsla base{0, 0, 1, 1}, hover{0, 0, 0.9f, 1}, pressed{0, 0, 0.8f, 1};
  ui::Style style = fixed_size(50, 50);
  style.background = base;
  tree = ui::box(fixed_size(200, 100))
             .child(ui::box(style).with_id("a").with_interaction(
                 {.on_click = [] {}, .hover_background = hover, .pressed_background = pressed}))
             .child(ui::box(style).with_id("b").with_interaction({.on_click = [] {}, .hover_background = hover}));
  layout = ui::compute_layout(tree, ui::LayoutInput{.viewport = {200, 100}}, measurer, scroll);
  const ui::LayoutBox& a = *layout.find("a");
  const ui::LayoutBox& b = *layout.find("b");
  EXPECT_EQ(interactive_background(a, pointer), base);
  pointer.move(layout, {10, 10});
  EXPECT_EQ(interactive_background(a, pointer), hover);
  pointer.press(layout, {10, 10});
  EXPECT_EQ(interactive_background(a, pointer), pressed);
  // Dragged off a pressed element onto another: the other shows no hover.
  pointer.move(layout, {10, 60});
  EXPECT_EQ(interactive_background(b, pointer), base);
}

}  // namespace
}  // namespace kc::ui_runtime
