#include <optional>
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

namespace kc::ui_runtime {
namespace {

using testing::fixed_size;

// A 400 x 300 window: the vertical viewport "outer" (200 x 200, its thumb
// drawn) holds the vertical viewport "inner" (200 x 100 round 300 px of
// content) and 400 px more; below it the horizontal viewport "wide" (200 px
// round 500 px of content, its thumb drawn, starting at the right when
// mirrored).
class ScrollPointerTest : public ::testing::Test {
protected:
  void build(bool mirrored = false) {
    ui::Style outer = fixed_size(200, 200);
    outer.overflow = ui::Overflow::ScrollY;
    ui::Style inner = fixed_size(200, 100);
    inner.overflow = ui::Overflow::ScrollY;
    ui::Style wide = fixed_size(200, 50);
    wide.overflow = ui::Overflow::ScrollX;
    wide.mirrored_scroll = mirrored;
    const ui::Interaction thumb{.scroll_thumb = true};
    tree = ui::box(fixed_size(400, 300))
               .child(ui::box(outer)
                          .with_id("outer")
                          .with_interaction(thumb)
                          .child(ui::box(inner).with_id("inner").child(ui::box(fixed_size(200, 300))))
                          .child(ui::box(fixed_size(200, 400))
                                     .with_id("below")
                                     .with_interaction({.on_click = [this] { ++clicks; }})))
               .child(ui::box(wide).with_id("wide").with_interaction(thumb).child(ui::box(fixed_size(500, 50))));
    lay_out();
  }
  void lay_out() { layout = ui::compute_layout(tree, ui::LayoutInput{.viewport = {400, 300}}, measurer, scroll); }
  // What the window does with an outcome.
  void apply(const PointerOutcome& outcome) {
    if (outcome.scroll) scroll.set(outcome.scroll->id, outcome.scroll->offset);
    if (outcome.scroll || outcome.relayout) lay_out();
    if (outcome.click) outcome.click();
  }

  ui::testing::FixedAdvanceMeasurer measurer;
  ui::ScrollOffsets scroll;
  ui::Element tree;
  ui::Layout layout;
  PointerDispatcher pointer;
  int clicks = 0;
};

TEST_F(ScrollPointerTest, TheWheelGoesToTheOuterViewportOnceTheInnerOneIsAtItsEnd) {
  struct Step {
    const char* name;
    ui::Point at;
    float delta;
    ui::ScrollAxis axis;
    float inner, outer, wide;  // offsets after the step
  };
  const auto v = ui::ScrollAxis::Vertical;
  const auto h = ui::ScrollAxis::Horizontal;
  const Step steps[] = {
      {"the inner viewport first", {50, 50}, 150, v, 150, 0, 0},
      {"up to its end, the rest is dropped", {50, 50}, 100, v, 200, 0, 0},
      {"back up: still the inner one", {50, 50}, -30, v, 170, 0, 0},
      {"to its end again", {50, 50}, 60, v, 200, 0, 0},
      {"at its end: the outer one", {50, 50}, 40, v, 200, 40, 0},
      {"over the outer one only", {50, 150}, -100, v, 200, 0, 0},
      {"the inner one scrolls back up before the outer one", {50, 50}, -500, v, 0, 0, 0},
      {"a vertical wheel passes a horizontal viewport by", {50, 220}, 50, v, 0, 0, 0},
      {"sideways over it", {50, 220}, 50, h, 0, 0, 50},
      {"sideways over vertical ones", {50, 50}, 50, h, 0, 0, 50},
  };
  build();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    apply(pointer.wheel(layout, s.at, s.delta, scroll, s.axis));
    EXPECT_EQ(layout.find("inner")->scroll_offset, s.inner);
    EXPECT_EQ(layout.find("outer")->scroll_offset, s.outer);
    EXPECT_EQ(layout.find("wide")->scroll_offset, s.wide);
  }
  SCOPED_TRACE("both at their top: nothing to lay out");
  EXPECT_FALSE(pointer.wheel(layout, {50, 50}, -10, scroll).relayout);
}

TEST_F(ScrollPointerTest, TheWheelMovesAMirroredViewportTheWayItTurns) {
  build(true);
  // Offset 0 shows the right end: turning right shows nothing new.
  EXPECT_FALSE(pointer.wheel(layout, {50, 220}, 50, scroll, ui::ScrollAxis::Horizontal).relayout);
  apply(pointer.wheel(layout, {50, 220}, -50, scroll, ui::ScrollAxis::Horizontal));
  EXPECT_EQ(layout.find("wide")->scroll_offset, 50);
}

// 500 px of content in 200: the thumb is 80 long and travels 120 px for 300
// px of offset, 2.5 a pixel.
TEST_F(ScrollPointerTest, TheThumbDragsAndItsGutterPages) {
  struct Step {
    const char* name;
    bool mirrored;
    char action;  // p: press, m: move, r: release
    ui::Point at;
    const char* viewport;
    float offset;
  };
  const Step steps[] = {
      {"the vertical thumb taken", false, 'p', {195, 20}, "outer", 0},
      {"dragged down", false, 'm', {195, 68}, "outer", 120},
      {"dragged past the end", false, 'm', {195, 400}, "outer", 300},
      {"and back, wherever the pointer goes", false, 'm', {20, 68}, "outer", 120},
      {"released", false, 'r', {20, 68}, "outer", 120},
      {"a press under the thumb: a page down", false, 'p', {195, 190}, "outer", 295},
      {"released there", false, 'r', {195, 190}, "outer", 295},
      {"the horizontal thumb", false, 'p', {20, 245}, "wide", 0},
      {"dragged right", false, 'm', {80, 245}, "wide", 150},
      {"released", false, 'r', {80, 245}, "wide", 150},
      {"mirrored: the thumb starts at the right", true, 'p', {160, 245}, "wide", 0},
      {"dragged left, the offset grows", true, 'm', {100, 245}, "wide", 150},
      {"released", true, 'r', {100, 245}, "wide", 150},
      {"a press at the left of it: a page on", true, 'p', {5, 245}, "wide", 300},
  };
  std::optional<bool> built;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (built != s.mirrored) {
      scroll = {};
      build(s.mirrored);
      built = s.mirrored;
    }
    PointerOutcome outcome;
    if (s.action == 'p') outcome = pointer.press(layout, s.at);
    if (s.action == 'm') outcome = pointer.move(layout, s.at);
    if (s.action == 'r') outcome = pointer.release(layout, s.at);
    if (s.action == 'p') {
      EXPECT_TRUE(outcome.capture);
      EXPECT_EQ(pointer.dragging(), s.viewport);
    }
    if (s.action == 'r') {
      EXPECT_TRUE(outcome.release);
      EXPECT_TRUE(pointer.dragging().empty());
    }
    apply(outcome);
    EXPECT_EQ(layout.find(s.viewport)->scroll_offset, s.offset);
  }
  // The content under the thumb's gutter never heard of it.
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(pointer.pressed().empty());
  // A gutter along the window's edge is the thumb's, not a resize border.
  EXPECT_EQ(frame_hit_test(layout, {2, 245}, {400, 300}, 4, false), FrameHit::Client);
  EXPECT_EQ(frame_hit_test(layout, {2, 150}, {400, 300}, 4, false), FrameHit::Left);
}

}  // namespace
}  // namespace kc::ui_runtime
