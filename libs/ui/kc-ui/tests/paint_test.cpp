#include "kc/ui/paint.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui/testing/fixed_advance_measurer.hpp"
#include "kc/ui/testing/recording_canvas.hpp"

namespace kc::ui {

void PrintTo(const Rect& r, std::ostream* os);  // with the layout tests

namespace {

using testing::FixedAdvanceMeasurer;
using testing::RecordingCanvas;
using Op = RecordingCanvas::Op;

constexpr Hsla kDark{0, 0, 0.25f, 1};  // greys convert exactly
constexpr Hsla kGrey{0, 0, 0.5f, 1};
constexpr Color kDarkColor{0.25f, 0.25f, 0.25f, 1};
constexpr Color kGreyColor{0.5f, 0.5f, 0.5f, 1};

Style px_box(float w, float h, Style s = {}) {
  s.width = px(w);
  s.height = px(h);
  return s;
}

class PaintTest : public ::testing::Test {
protected:
  // Lays the tree out in a 200 × 100 viewport and paints it.
  void paint(const Element& root, float scale = 1, ReadingDirection direction = ReadingDirection::LeftToRight) {
    layout_ = compute_layout(root, {.viewport = {200, 100}, .scale = scale}, measurer_, scroll_);
    options_.scale = scale;
    options_.direction = direction;
    paint_layout(layout_, canvas_, options_);
  }

  FixedAdvanceMeasurer measurer_;
  ScrollOffsets scroll_;
  Layout layout_;
  PaintOptions options_;
  RecordingCanvas canvas_;
};

TEST_F(PaintTest, BackgroundsFillTheBorderBoxRoundedWhenAsked) {
  Style square = px_box(40, 20);
  square.background = kDark;
  Style dot = px_box(8, 8);
  dot.background = kGrey;
  dot.corner_radius = px(9999);  // a circle: cut to half the side
  paint(box().child(box(square)).child(box(dot)));

  ASSERT_EQ(canvas_.calls.size(), 2u);
  EXPECT_EQ(canvas_.calls[0].op, Op::FillRect);
  EXPECT_EQ(canvas_.calls[0].rect, (Rect{0, 0, 40, 20}));
  EXPECT_EQ(canvas_.calls[0].color, kDarkColor);
  EXPECT_EQ(canvas_.calls[1].op, Op::FillRoundedRect);
  EXPECT_EQ(canvas_.calls[1].rect, (Rect{0, 20, 8, 8}));
  EXPECT_EQ(canvas_.calls[1].radius, 4);
  EXPECT_EQ(canvas_.calls[1].color, kGreyColor);
}

// Turns with time alone, as a spinner does.
class Turning final : public Widget {
public:
  [[nodiscard]] Size content_size(TextMeasurer&, float) const override { return {10, 10}; }
  [[nodiscard]] bool needs_animation_frames() const override { return true; }
};

TEST_F(PaintTest, AnAnimationFramePaintsOnlyWhatReachesIntoItsArea) {
  Style square = px_box(40, 20);
  square.background = kDark;
  Style text_box = px_box(100, 20);
  text_box.background = kGrey;
  Style hidden = px_box(50, 50);
  hidden.overflow = Overflow::ScrollY;
  Style filler = px_box(10, 50);
  filler.shrink = 0;
  const Element tree = box()
                           .child(box(square).with_id("above"))
                           .child(widget(std::make_shared<Turning>(), px_box(10.5f, 10)))
                           .child(box(text_box).child(text("Not drawn again")))
                           .child(box(hidden).child(box(filler)).child(widget(std::make_shared<Turning>())));
  layout_ = compute_layout(tree, {.viewport = {200, 100}}, measurer_, scroll_);
  // The visible spinner only (the other is scrolled out of view), a pixel round it, in whole pixels.
  const std::vector<Rect> areas = animated_areas(layout_);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0], (Rect{-1, 19, 13, 12}));
  // The square above ends where the area begins, the text's box starts right under the spinner: both reach into it.
  options_.area = areas[0];
  paint_layout(layout_, canvas_, options_);
  EXPECT_EQ(canvas_.of(Op::FillRect).size(), 2u);
  EXPECT_EQ(canvas_.of(Op::Text).size(), 1u);
  canvas_.calls.clear();
  options_.area = Rect{150, 0, 40, 20};  // nothing there
  paint_layout(layout_, canvas_, options_);
  EXPECT_TRUE(canvas_.calls.empty());
  // The focus ring reaches out of its box: a box just beside the area paints when it holds the focus.
  options_.focused = "above";
  options_.area = Rect{41, 0, 10, 10};
  paint_layout(layout_, canvas_, options_);
  EXPECT_EQ(canvas_.of(Op::FillRect).size(), 1u);
}

TEST_F(PaintTest, BordersStrokeARoundedOutlineOrFillOneBandPerSide) {
  Style rounded = px_box(40, 20);
  rounded.border = Edges::all(px(1));
  rounded.border_color = kGrey;
  rounded.corner_radius = rem(0.125f);  // 2 px at scale 1, 4 px at scale 2
  Style row = px_box(60, 30);
  row.border.bottom = px(1);
  row.border_color = kGrey;
  paint(box().child(box(rounded)).child(box(row)), 2);

  const auto strokes = canvas_.of(Op::StrokeRoundedRect);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].rect, (Rect{1, 1, 78, 38}));  // centred on a 2 px border
  EXPECT_EQ(strokes[0].radius, 3);
  EXPECT_EQ(strokes[0].width, 2);
  const auto bands = canvas_.of(Op::FillRect);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].rect, (Rect{0, 98, 120, 2}));
  EXPECT_EQ(bands[0].color, kGreyColor);
}

TEST_F(PaintTest, TextIsSetInTheContentBoxWithItsResolvedStyleAndDirection) {
  Style s;
  s.padding = Edges::symmetric(px(2), px(4));
  s.border = Edges::all(px(1));
  s.text.size = px(10);
  s.text.line_height = px(14);
  s.text.weight = 600;
  s.text.color = kDark;
  s.text.align = TextAlign::Right;
  s.text.family = "IBM Plex Sans Arabic";
  paint(box().child(text("abc", s)), 1, ReadingDirection::RightToLeft);

  const auto texts = canvas_.of(Op::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "abc");
  EXPECT_EQ(texts[0].rect, (Rect{5, 3, 190, 14}));
  EXPECT_EQ(texts[0].family, "IBM Plex Sans Arabic");
  EXPECT_EQ(texts[0].params.font.size, 10);
  EXPECT_EQ(texts[0].params.font.weight, 600);
  EXPECT_EQ(texts[0].params.line_height, 14);
  EXPECT_EQ(texts[0].params.color, kDarkColor);
  EXPECT_EQ(texts[0].params.align, TextAlign::Right);
  EXPECT_EQ(texts[0].params.direction, ReadingDirection::RightToLeft);
}

TEST_F(PaintTest, ATruncatedTextDrawsTheCutThatLayoutChoseWithAnEllipsisOutsideItsIsolates) {
  struct Case {
    const char* name;
    const char* text;
    const char* drawn;  // six characters of 5 px in 32 px (the fake measurer counts an isolate as one)
  };
  const Case cases[] = {
      {"plain", "abcdefghij", "abcde\u2026"},
      {"cut inside an isolated value: the run is closed before the ellipsis", "\u2066abcdefghij\u2069",
       "\u2066abcd\u2069\u2026"},
      {"cut after the isolate closed", "\u2066ab\u2069cdefghij", "\u2066ab\u2069c\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    canvas_.calls.clear();
    Style row;
    row.direction = Direction::Row;
    Style value;
    value.min_width = px(0);
    value.shrink = 1;
    value.text.size = px(10);  // 5 px a character
    value.text.wrap = TextWrap::Ellipsis;
    Style narrow = px_box(32, 20, row);
    paint(box().child(box(narrow).child(text(c.text, value))));

    const auto texts = canvas_.of(Op::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, c.drawn);
    EXPECT_EQ(texts[0].params.wrap, TextWrap::Ellipsis);
  }
}

TEST_F(PaintTest, ClippingBoxesClipTheirChildrenToThePaddingBox) {
  Style clip = px_box(50, 30);
  clip.overflow = Overflow::Clip;
  clip.border = Edges::all(px(2));
  Style inner = px_box(80, 80);
  inner.background = kDark;
  Style after = px_box(10, 10);
  after.background = kGrey;
  paint(box().child(box(clip).child(box(inner))).child(box(after)));

  ASSERT_EQ(canvas_.calls.size(), 4u);
  EXPECT_EQ(canvas_.calls[0].op, Op::PushClip);
  EXPECT_EQ(canvas_.calls[0].rect, (Rect{2, 2, 46, 26}));
  EXPECT_EQ(canvas_.calls[1].op, Op::FillRect);
  EXPECT_EQ(canvas_.calls[1].clip_depth, 1u);
  EXPECT_EQ(canvas_.calls[2].op, Op::PopClip);
  EXPECT_EQ(canvas_.calls[3].op, Op::FillRect);  // the sibling after the clipping box is not clipped
  EXPECT_EQ(canvas_.calls[3].clip_depth, 0u);
}

TEST_F(PaintTest, ContentOfAScrolledAwayViewportIsNotPainted) {
  Style viewport = px_box(50, 20);
  viewport.overflow = Overflow::ScrollY;
  Style tall = px_box(50, 20);
  tall.shrink = 0;  // scrolled, not squeezed into the viewport
  tall.background = kDark;
  Style hidden = tall;
  hidden.background = kGrey;
  scroll_.set("list", 20);
  Style clipped_below = tall;
  clipped_below.overflow = Overflow::Clip;
  paint(box().child(box(viewport)
                        .with_id("list")
                        .child(box(tall))
                        .child(box(hidden))
                        .child(text("below the fold"))
                        .child(box(clipped_below).child(text("inside a box below the fold")))));

  const auto fills = canvas_.of(Op::FillRect);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].color, kGreyColor);
  EXPECT_EQ(fills[0].rect, (Rect{0, 0, 50, 20}));
  EXPECT_TRUE(canvas_.of(Op::Text).empty());
  ASSERT_EQ(canvas_.of(Op::PushClip).size(), 1u);  // the viewport's own; none for the box out of view
}

// The focused element is the last child of a clipping viewport that clips
// its own children too: its ring comes after its children, once its own clip
// is gone but while the viewport's still holds, so a ring never draws over
// whatever lies around the viewport.
TEST_F(PaintTest, TheFocusRingGoesOverTheChildrenInsideTheClipsAroundTheElement) {
  Style viewport = px_box(100, 40);
  viewport.overflow = Overflow::Clip;
  Style button = px_box(40, 20);
  button.margin = Edges::all(px(10));
  button.overflow = Overflow::Clip;
  button.corner_radius = px(4);
  Style label = px_box(20, 10);
  label.background = kGrey;
  const auto tree = [&](std::optional<Hsla> ring) {
    Interaction focusable{.on_click = [] {}, .focusable = true, .focus_ring = ring};
    return box().child(box(viewport).child(box(button).with_id("ok").with_interaction(focusable).child(box(label))));
  };
  options_.focused = "ok";
  paint(tree(kDark), 2);

  const std::vector<Op> order = [&] {
    std::vector<Op> ops;
    for (const auto& call : canvas_.calls) ops.push_back(call.op);
    return ops;
  }();
  EXPECT_EQ(order, (std::vector<Op>{Op::PushClip, Op::PushClip, Op::FillRect, Op::PopClip, Op::StrokeRoundedRect,
                                    Op::PopClip}));
  const auto ring = canvas_.of(Op::StrokeRoundedRect).at(0);
  EXPECT_EQ(ring.clip_depth, 1u);
  EXPECT_EQ(ring.color, kDarkColor);
  EXPECT_EQ(ring.width, 4);
  // Border box (20, 20, 80, 40) at scale 2, the stroke's middle 2 + 2 px outside it.
  EXPECT_EQ(ring.rect, (Rect{16, 16, 88, 48}));
  EXPECT_EQ(ring.radius, 12);

  // Only the focused element shows one, and only with a colour to show it in.
  for (const auto& [focused, ring] :
       {std::pair{"other", std::optional(kDark)}, std::pair{"ok", std::optional<Hsla>()}}) {
    canvas_.calls.clear();
    options_.focused = focused;
    paint(tree(ring));
    EXPECT_TRUE(canvas_.of(Op::StrokeRoundedRect).empty()) << focused;
  }
}

TEST_F(PaintTest, CanvasElementsPaintIntoTheirBoundsAtTheLayoutsScaleAndIconsThroughThePainter) {
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    canvas_.calls.clear();
    Rect given{};
    float given_scale = 0;
    // A 1.5 px line, in logical pixels as the callback's own lengths are.
    auto draw = [&](Canvas& c, const Rect& bounds, float s) {
      given = bounds;
      given_scale = s;
      Path path;
      path.move_to({bounds.x, bounds.bottom()}).line_to({bounds.right(), bounds.y});
      c.stroke_path(path, kDarkColor, 1.5f * s);
    };
    std::string icon_name;
    options_.icon = [&](Canvas&, std::string_view name, const Rect& box, Color) {
      icon_name = name;
      // Stretched across the column, the text size tall.
      EXPECT_EQ(box, (Rect{0, 40 * scale, 200, 16 * scale}));
    };
    paint(box().child(canvas(draw, px_box(100, 40))).child(icon("check")), scale);

    EXPECT_EQ(given, (Rect{0, 0, 100 * scale, 40 * scale}));
    EXPECT_EQ(given_scale, scale);
    const auto strokes = canvas_.of(Op::StrokePath);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].width, 1.5f * scale);
    EXPECT_EQ(strokes[0].path.segments().size(), 2u);
    EXPECT_EQ(icon_name, "check");
  }
}

class Swatch final : public Widget {
public:
  Size content_size(TextMeasurer&, float scale) const override { return {12 * scale, 6 * scale}; }
  void paint(Canvas& canvas, const LayoutBox& box, const PaintOptions& options) const override {
    canvas.fill_ellipse(box.bounds, kDarkColor);
    painted_scale = options.scale;
  }
  mutable float painted_scale = 0;
};

TEST_F(PaintTest, WidgetsPaintThemselvesInTheirBox) {
  auto swatch = std::make_shared<Swatch>();
  Style s;
  s.align_items = Align::Start;
  paint(box(s).child(widget(swatch)), 2);

  const auto ellipses = canvas_.of(Op::FillEllipse);
  ASSERT_EQ(ellipses.size(), 1u);
  EXPECT_EQ(ellipses[0].rect, (Rect{0, 0, 24, 12}));
  EXPECT_EQ(swatch->painted_scale, 2);
}

}  // namespace
}  // namespace kc::ui
