/*
 * Records painted frames into a DisplayList and checks two uses of the recording: replaying it
 * onto another canvas, whole or limited to an area, and comparing two recordings with
 * changed_areas. The page() frame is the common input; a RecordingCanvas serves as the observer,
 * painted once directly and once through replay so that the calls can be compared. changed_areas
 * yields either a list of rectangles or no value, and no value stands for repainting the whole
 * frame. The expected rectangles follow from page()'s coordinates, so moving something there means
 * reworking the tests that name them.
 */
#include "kc/ui/display_list.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui/testing/recording_canvas.hpp"

namespace kc::ui {
namespace {

using testing::RecordingCanvas;
using Op = RecordingCanvas::Op;

constexpr Color kInk{0, 0, 0, 1};
constexpr Color kAccent{0, 0, 1, 1};

TextParams body(std::string_view family = "IBM Plex Sans") {
  return {.font = {.family = family, .size = 14, .weight = 400}, .line_height = 20, .color = kInk};
}

// A frame like a page's: a background, a card with a clipped list of rows, a spinner turned in place.
void page(Canvas& c, const std::string& second_row = "Provider", Color dot = kAccent) {
  c.fill_rect({0, 0, 800, 600}, {1, 1, 1, 1});
  c.fill_rounded_rect({20, 20, 300, 200}, 4, {0.95f, 0.95f, 0.95f, 1});
  // The clip spans y 20 to 120, so the third row, at y 140, stays outside it even with the 7 px
  // that 14 px glyphs may reach beyond their box.
  c.push_clip({20, 20, 300, 100});
  c.draw_text("Home router", {40, 30, 200, 20}, body());
  c.draw_text(second_row, {40, 60, 200, 20}, body());
  c.draw_text("Internet", {40, 140, 200, 20}, body());  // below the clip
  c.pop_clip();
  c.fill_ellipse({600, 400, 10, 10}, dot);
  // The turn is about the line's own midpoint, so the line stays centred on (700, 500) and only
  // its direction changes.
  c.push_transform(Transform::rotation(90, {700, 500}));
  c.stroke_path(Path().move_to({690, 500}).line_to({710, 500}), kInk, 2);
  c.pop_transform();
}

DisplayList recorded(const std::function<void(Canvas&)>& paint) {
  DisplayList list;
  paint(list);
  return list;
}

// Shared edges count as covered, so a rectangle covers itself.
bool covers(const Rect& outer, const Rect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && outer.right() >= inner.right() && outer.bottom() >= inner.bottom();
}

TEST(DisplayListTest, ReplaysEveryCallAsPaintedAndOutlivesTheTextsItWasGiven) {
  RecordingCanvas direct;
  page(direct);
  DisplayList list;
  {
    std::string family = "IBM Plex Sans";
    std::string row = "Provider";
    page(list, row);
    list.draw_text(row, {0, 0, 10, 10}, body(family));
    // Both strings are overwritten at the same length and then destroyed before the replay, so a
    // list that had kept mere views would not give back the texts that were painted.
    family.assign(family.size(), 'x');
    row.assign(row.size(), 'x');
  }
  // Matches the extra call made on the list, with literals in place of the strings that are gone
  // by now.
  direct.draw_text("Provider", {0, 0, 10, 10}, body());
  RecordingCanvas replayed;
  list.replay(replayed);
  // The loop indexes both vectors by the direct count, so a difference in length has to end the
  // test here.
  ASSERT_EQ(replayed.calls.size(), direct.calls.size());
  for (std::size_t i = 0; i < direct.calls.size(); ++i) {
    const auto& a = direct.calls[i];
    const auto& b = replayed.calls[i];
    EXPECT_EQ(a.op, b.op) << i;
    EXPECT_EQ(a.rect, b.rect) << i;
    EXPECT_EQ(a.color, b.color) << i;
    EXPECT_EQ(a.path, b.path) << i;
    EXPECT_EQ(a.text, b.text) << i;
    EXPECT_EQ(a.family, b.family) << i;
    EXPECT_EQ(a.transform, b.transform) << i;
    EXPECT_EQ(a.clip_depth, b.clip_depth) << i;
  }
}

// One edit of the page() frame: `next` paints the later frame, and an empty `covered` demands that
// no area at all is reported.
struct ChangeCase {
  const char* name;
  std::function<void(Canvas&)> next;
  // What the areas must cover, and what they must leave alone.
  std::vector<Rect> covered;
  std::vector<Rect> untouched;
};

TEST(DisplayListTest, ChangedAreasCoverWhatPaintsDifferentlyAndNothingElse) {
  // The rows are far enough apart to be told apart: a changed second row reaches 7 px past its
  // box, to y 53 through 87, while the first row ends at y 50.
  const Rect second_row{40, 60, 200, 20};
  const Rect first_row{40, 30, 200, 20};
  const Rect dot{600, 400, 10, 10};
  const ChangeCase cases[] = {
      {"the same frame", [](Canvas& c) { page(c); }, {}, {first_row, second_row, dot}},
      {"a text changed", [](Canvas& c) { page(c, "Provider hop"); }, {second_row}, {first_row, dot}},
      {"a colour changed", [](Canvas& c) { page(c, "Provider", kInk); }, {dot}, {first_row, second_row}},
      {"a call added",
       [](Canvas& c) {
         page(c);
         c.fill_rect({500, 50, 20, 20}, kInk);
       },
       {{500, 50, 20, 20}},
       {first_row, second_row, dot}},
  };
  const DisplayList before = recorded([](Canvas& c) { page(c); });
  for (const ChangeCase& change : cases) {
    SCOPED_TRACE(change.name);
    const auto areas = changed_areas(before, recorded(change.next));
    ASSERT_TRUE(areas.has_value());
    // Without this check a case that covers nothing would pass even if areas were reported, as the
    // loop below would have nothing to test.
    if (change.covered.empty()) {
      EXPECT_TRUE(areas->empty());
    }
    for (const Rect& must : change.covered) {
      // A single area has to hold the whole rectangle; two areas that cover it only together do
      // not count.
      EXPECT_TRUE(std::any_of(areas->begin(), areas->end(), [&](const Rect& a) { return covers(a, must); }));
    }
    for (const Rect& alone : change.untouched) {
      for (const Rect& a : *areas) EXPECT_TRUE(intersect(a, alone).empty());
    }
  }
}

TEST(DisplayListTest, AreasFollowClipsTransformsStrokesAndTheReachOfGlyphs) {
  // A text below its list's clip paints nothing: changing it changes nothing.
  const DisplayList before = recorded([](Canvas& c) { page(c); });
  // The frame is spelled out because page() offers no way to change its third row; "Gone" in place
  // of "Internet" is the only difference.
  const auto below = changed_areas(before, recorded([](Canvas& c) {
                                     c.fill_rect({0, 0, 800, 600}, {1, 1, 1, 1});
                                     c.fill_rounded_rect({20, 20, 300, 200}, 4, {0.95f, 0.95f, 0.95f, 1});
                                     c.push_clip({20, 20, 300, 100});
                                     c.draw_text("Home router", {40, 30, 200, 20}, body());
                                     c.draw_text("Provider", {40, 60, 200, 20}, body());
                                     c.draw_text("Gone", {40, 140, 200, 20}, body());
                                     c.pop_clip();
                                     c.fill_ellipse({600, 400, 10, 10}, kAccent);
                                     c.push_transform(Transform::rotation(90, {700, 500}));
                                     c.stroke_path(Path().move_to({690, 500}).line_to({710, 500}), kInk, 2);
                                     c.pop_transform();
                                   }));
  ASSERT_TRUE(below.has_value());
  EXPECT_TRUE(below->empty());

  // A line turned upright by its transform: its area stands upright, widened by half the stroke.
  const auto spinner = [](float length) {
    // The length is captured by value, since the returned painter runs after the outer call has
    // ended.
    return [length](Canvas& c) {
      c.push_transform(Transform::rotation(90, {700, 500}));
      c.stroke_path(Path().move_to({700 - length, 500}).line_to({700 + length, 500}), kInk, 4);
      c.pop_transform();
    };
  };
  const auto turned = changed_areas(recorded(spinner(10)), recorded(spinner(5)));
  ASSERT_TRUE(turned.has_value());
  ASSERT_EQ(turned->size(), 1u);
  // The area must hold the longer of the two lines: 690 to 710 across becomes y 490 to 510 once
  // turned, and a stroke of 4 px spans x 698 to 702.
  EXPECT_TRUE(covers(turned->front(), {698, 490, 4, 20}));
  // An area taken before the turn would be at least 20 px wide, so this bound shows that the
  // transform was applied.
  EXPECT_LT(turned->front().width, 10);

  // A text's area reaches half its size beyond its box.
  const auto text = [](const char* t) { return [t](Canvas& c) { c.draw_text(t, {100, 100, 50, 20}, body()); }; };
  const auto retyped = changed_areas(recorded(text("a")), recorded(text("b")));
  ASSERT_TRUE(retyped.has_value());
  ASSERT_EQ(retyped->size(), 1u);
  // Half of 14 px is 7 px on each side: the box at 100, 100 of 50 x 20 becomes 93, 93 of 64 x 34.
  EXPECT_TRUE(covers(retyped->front(), {93, 93, 64, 34}));
}

TEST(DisplayListTest, OtherClipsOrTransformsMeanTheWholeFrameAndManySpotsOneArea) {
  const DisplayList before = recorded([](Canvas& c) { page(c); });
  // The drawing calls are those of page(), but an added clip surrounds them, and then no list of
  // areas is given.
  const auto clipped_otherwise = changed_areas(before, recorded([](Canvas& c) {
                                                 c.push_clip({0, 0, 10, 10});
                                                 page(c);
                                                 c.pop_clip();
                                               }));
  EXPECT_FALSE(clipped_otherwise.has_value());

  const auto dots = [](float shade) {
    return [shade](Canvas& c) {
      for (int i = 0; i < 40; ++i) c.fill_rect({i * 20.0f, i * 15.0f, 5, 5}, {shade, 0, 0, 1});
    };
  };
  const auto spots = changed_areas(recorded(dots(0)), recorded(dots(1)));
  ASSERT_TRUE(spots.has_value());
  ASSERT_EQ(spots->size(), 1u);
  // The last of the 40 squares starts at 780, 585 and is 5 px wide and high, so the single area
  // must reach 785, 590.
  EXPECT_TRUE(covers(spots->front(), {0, 0, 785, 590}));

  const auto two = [](float shade) {
    return [shade](Canvas& c) {
      c.fill_rect({0, 0, 5, 5}, {shade, 0, 0, 1});
      c.fill_rect({400, 400, 5, 5}, {shade, 0, 0, 1});
    };
  };
  // Two distant spots keep an area each, so the joining above comes from the number of spots and
  // not from any two being merged.
  const auto apart = changed_areas(recorded(two(0)), recorded(two(1)));
  ASSERT_TRUE(apart.has_value());
  EXPECT_EQ(apart->size(), 2u);
}

TEST(DisplayListTest, ReplayInAnAreaDrawsWhatMeetsItWithEveryClipAndTransform) {
  const DisplayList list = recorded([](Canvas& c) { page(c); });
  RecordingCanvas out;
  list.replay(out, {30, 62, 100, 10});  // across the second row only
  std::vector<Op> ops;
  for (const auto& call : out.calls) ops.push_back(call.op);
  // The first PushClip and last PopClip belong to the replayed area itself. The first row's glyphs
  // end at y 57, above the area's top at 62, so one text is left; the spinner's transform is still
  // pushed and popped though its stroke is skipped.
  const std::vector<Op> expected{Op::PushClip, Op::FillRect,      Op::FillRoundedRect, Op::PushClip, Op::Text,
                                 Op::PopClip,  Op::PushTransform, Op::PopTransform,    Op::PopClip};
  EXPECT_EQ(ops, expected);
  EXPECT_EQ(out.calls[0].rect, (Rect{30, 62, 100, 10}));
  EXPECT_EQ(out.of(Op::Text).at(0).text, "Provider");
}

}  // namespace
}  // namespace kc::ui
