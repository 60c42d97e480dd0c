/*
 * Builds small element trees, runs compute_layout on them and compares the resulting boxes with
 * rectangles worked out by hand, covering flex sizing, wrapping, mirroring, percentages, text,
 * scrolling and leaves. Most tests hand a table of cases to expect_rects, which builds each tree,
 * lays it out and looks boxes up by id. The fixture holds the measurer and the scroll offsets, and
 * a layout writes clamped offsets back into the latter, so the scroll tests depend on the order of
 * their steps. The expected numbers rest on a rem of 16 px and on the fake measurer's fixed
 * advance per character; changing either moves nearly every rectangle.
 */
#include "kc/ui/layout.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui/testing/fixed_advance_measurer.hpp"

namespace kc::ui {

// Declared in the namespace of Rect and outside the unnamed one below, because googletest finds
// the printer through the argument's namespace. Failed comparisons then show the four numbers.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

namespace {

using testing::FixedAdvanceMeasurer;

// The fake measurer makes a character half the font size wide: 12 px text is
// 6 px a character, 16 px text 8 px, 20 px text 10 px.
Style text_style(float size_rem, float line_rem, Style style = {}) {
  // Only the text size and line height are replaced; what the caller set in the style stays.
  // text_style(0.75f, 1) gives 12 px text on a 16 px line at scale 1.
  style.text.size = rem(size_rem);
  style.text.line_height = rem(line_rem);
  return style;
}

Element label(std::string id, std::string content, float size_rem, float line_rem, Style style = {}) {
  return text(std::move(content), text_style(size_rem, line_rem, std::move(style))).with_id(std::move(id));
}

// The shared container the pages build tiles and panels from.
Style surface(Style style = {}) {
  // These fields overwrite the caller's. The basis of 0 lets surfaces share space evenly whatever
  // they hold, and the minimum height is deliberately absent here: it stays automatic, which keeps
  // a surface as high as its content in a column.
  style.grow = 1;
  style.shrink = 1;
  style.basis = px(0);
  style.min_width = px(0);
  style.padding = Edges::all(rem(1));
  style.row_gap = rem(0.75f);
  return style;
}

Style sized(Length width, Length height, Style style = {}) {
  style.width = width;
  style.height = height;
  return style;
}

// One tree and the boxes to look at in it. The tree comes from a function, so it is built only
// when its case runs, and ids left out of `expected` are not checked.
struct Case {
  std::string name;
  std::function<Element()> tree;
  Size viewport;
  std::vector<std::pair<std::string, Rect>> expected;
};

class LayoutTest : public ::testing::Test {
protected:
  // Passes the fixture's `scroll`, which the layout also writes to, so a second run in the same
  // test starts from the offsets the first one left.
  Layout run(const Element& root, Size viewport, float scale = 1) {
    return compute_layout(root, LayoutInput{.viewport = viewport, .scale = scale}, measurer, scroll);
  }

  void expect_rects(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Held in a local so that the elements live as long as the layout whose boxes point at them.
      const Element root = c.tree();
      const Layout layout = run(root, c.viewport);
      for (const auto& [id, rect] : c.expected) {
        const LayoutBox* box = layout.find(id);
        // A missing id leaves the whole helper, so the cases after it are not run either; a wrong
        // rectangle below only marks a failure and goes on.
        ASSERT_NE(box, nullptr) << id;
        // Compares floats exactly. The expected values therefore need to be ones the layout's
        // arithmetic hits without rounding.
        EXPECT_EQ(box->bounds, rect) << id;
      }
    }
  }

  FixedAdvanceMeasurer measurer;
  ScrollOffsets scroll;
};

TEST_F(LayoutTest, ColumnsKeepTheContentHeightOfZeroBasisItems) {
  // Height by parts: 16 of padding, a 16 px label, a gap of 12, a 24 px value and 16 of padding
  // make 84. The value starts at 16 + 16 + 12 = 44, and both texts are 400 - 32 = 368 wide.
  auto tile = [] {
    return box(surface())
        .with_id("surface")
        .child(label("label", "Load", 0.75f, 1))
        .child(label("value", "12%", 1, 1.5f));
  };
  expect_rects({
      {"auto-height column",
       [&] { return box(sized(px(400), auto_length)).with_id("column").child(tile()); },
       {800, 600},
       {{"column", {0, 0, 400, 84}},
        {"surface", {0, 0, 400, 84}},
        {"label", {16, 16, 368, 16}},
        {"value", {16, 44, 368, 24}}}},
      {"two surfaces one after the other",
       [&] {
         // The second surface holds one 24 px line in 32 px of padding, so it is 56 high and the
         // column is 84 + 56 = 140.
         return box(sized(px(400), auto_length))
             .with_id("column")
             .child(tile())
             .child(box(surface()).with_id("second").child(label("more", "x", 1, 1.5f)));
       },
       {800, 600},
       {{"column", {0, 0, 400, 140}}, {"surface", {0, 0, 400, 84}}, {"second", {0, 84, 400, 56}}}},
      {"definite-height column: the surface takes the rest",
       [&] {
         // With a known height of 300 there is free space to hand out: the fixed box takes 100,
         // and the surface grows from its basis of 0 to the other 200.
         return box(sized(px(400), px(300)))
             .with_id("column")
             .child(tile())
             .child(box(sized(auto_length, px(100))).with_id("fixed"));
       },
       {800, 600},
       {{"surface", {0, 0, 400, 200}}, {"fixed", {0, 200, 400, 100}}}},
      {"definite-height column: min-height 0 lets it shrink below its content",
       [&] {
         // The content needs 112 px, an 80 px line plus 32 of padding, and an automatic minimum
         // would hold the surface there. With a minimum of 0 it takes the 50 px left beside the
         // fixed box.
         Style s = surface();
         s.min_height = px(0);
         return box(sized(px(400), px(150)))
             .child(box(s).with_id("surface").child(label("label", "a", 1, 5)))
             .child(box(sized(auto_length, px(100))).with_id("fixed"));
       },
       {800, 600},
       {{"surface", {0, 0, 400, 50}}, {"fixed", {0, 50, 400, 100}}}},
  });
}

TEST_F(LayoutTest, JustifyFollowsTheMainAxisUnderRowReverse) {
  struct Row {
    Direction direction;
    Justify justify;
    float x;
  };
  // A 100 px button in a 300 px row leaves 200 px free. Start puts it at 0 in a row and at 200 in
  // a reversed one, End swaps the two, and Center splits the space to 100 both ways.
  const Row rows[] = {
      {Direction::Row, Justify::Start, 0},      {Direction::Row, Justify::End, 200},
      {Direction::Row, Justify::Center, 100},   {Direction::RowReverse, Justify::Start, 200},
      {Direction::RowReverse, Justify::End, 0}, {Direction::RowReverse, Justify::Center, 100},
  };
  for (const Row& r : rows) {
    // Packs both enums into one number for the failure message, with the direction in the tens and
    // the justification in the units.
    SCOPED_TRACE(static_cast<int>(r.direction) * 10 + static_cast<int>(r.justify));
    Style row = sized(px(300), px(48));
    row.direction = r.direction;
    row.justify = r.justify;
    // The button has no height of its own, so the expected 48 px also shows that it is stretched
    // across the row.
    const Element root = box(row).child(box(sized(px(100), auto_length)).with_id("button"));
    const Layout layout = run(root, {800, 600});
    EXPECT_EQ(layout.find("button")->bounds, (Rect{r.x, 0, 100, 48}));
  }
}

TEST_F(LayoutTest, RowsAndTheirMirrors) {
  // The margin is passed by physical side because mirroring the direction does not mirror margins:
  // the side facing the status box is the left one in a row and the right one in a reversed row.
  auto header = [](Direction direction, Edges wrapper_margin) {
    Style row = sized(px(300), px(48));
    row.direction = direction;
    row.align_items = Align::Center;
    row.padding = Edges::symmetric(px(0), rem(1));
    // Gap and margin add up. Left to right the status box ends at 16 + 50 = 66, then 8 of gap and
    // 16 of margin put the account at 90; mirrored, 234 - 16 - 8 - 40 gives 170.
    row.column_gap = rem(0.5f);
    Style wrapper = sized(px(40), px(24));
    wrapper.margin = wrapper_margin;
    return box(row).child(box(sized(px(50), px(8))).with_id("status")).child(box(wrapper).with_id("account"));
  };
  auto badges = [](Direction direction) {
    // The cell is 192 px wide with gaps of 4 px. The first three badges use 64 + 4 + 58 + 4 + 46 =
    // 176 px, so a fourth of 58 does not fit and starts a second line at y 20 + 4 = 24.
    Style cell = sized(rem(12), auto_length);
    cell.direction = direction;
    cell.wrap = true;
    cell.row_gap = rem(0.25f);
    cell.column_gap = rem(0.25f);
    auto badge = [](std::string key) {
      // A badge is its text plus 8 px on either side and 2 px above and below: "registry" is 8
      // letters of 6 px, which gives 64 x 20.
      Style b = text_style(0.75f, 1);
      b.padding = Edges::symmetric(rem(0.125f), rem(0.5f));
      return box(b).with_id(key).child(text(key));
    };
    return box(cell)
        .with_id("cell")
        .child(badge("registry"))
        .child(badge("restart"))
        .child(badge("admin"))
        .child(badge("network"));
  };
  expect_rects({
      {"start-side margin, left to right",
       [&] { return header(Direction::Row, Edges{.left = rem(1)}); },
       {800, 600},
       {{"status", {16, 20, 50, 8}}, {"account", {90, 12, 40, 24}}}},
      {"start-side margin, right to left",
       [&] { return header(Direction::RowReverse, Edges{.right = rem(1)}); },
       {800, 600},
       {{"status", {234, 20, 50, 8}}, {"account", {170, 12, 40, 24}}}},
      {"wrapped badges, left to right",
       [&] { return badges(Direction::Row); },
       {800, 600},
       {{"cell", {0, 0, 192, 44}},
        {"registry", {0, 0, 64, 20}},
        {"restart", {68, 0, 58, 20}},
        {"admin", {130, 0, 46, 20}},
        {"network", {0, 24, 58, 20}}}},
      {"wrapped badges, right to left",
       [&] { return badges(Direction::RowReverse); },
       {800, 600},
       {{"cell", {0, 0, 192, 44}},
        {"registry", {128, 0, 64, 20}},
        {"restart", {66, 0, 58, 20}},
        {"admin", {16, 0, 46, 20}},
        {"network", {134, 24, 58, 20}}}},
      {"list row: minimum height with centred children",
       [] {
         // The minimum height includes padding and border, so the row is 48 and not more. That
         // leaves 48 - 24 - 1 = 23 px inside, where a 20 px line is centred 1.5 px down, at 12 +
         // 1.5 = 13.5.
         Style row = text_style(0.875f, 1.25f, sized(px(300), auto_length));
         row.direction = Direction::Row;
         row.align_items = Align::Center;
         row.min_height = rem(3);
         row.padding = Edges::symmetric(rem(0.75f), rem(1));
         row.border = Edges{.bottom = px(1)};
         return box(row).with_id("row").child(text("Name").with_id("name"));
       },
       {800, 600},
       {{"row", {0, 0, 300, 48}}, {"name", {16, 13.5f, 28, 20}}}},
  });
}

TEST_F(LayoutTest, FlexFactorsShareSpace) {
  // The maximum defaults to automatic, meaning none, so only the case that needs a cap passes one.
  auto item = [](std::string id, float grow, float shrink, Length basis, Length max_width = auto_length) {
    Style s;
    s.grow = grow;
    s.shrink = shrink;
    s.basis = basis;
    s.max_width = max_width;
    return box(s).with_id(std::move(id));
  };
  auto row = [](float width) {
    Style s = sized(px(width), px(10));
    s.direction = Direction::Row;
    return box(s);
  };
  // In the first case an even split gives 150 each, "a" stops at its maximum of 50 and "b" gets
  // the remaining 250. In the second, 400 px must lose 200 in the ratio 300 to 100, so "a" gives
  // up 150 and "b" 50.
  expect_rects({
      {"grow frozen at a maximum hands the rest on",
       [&] { return row(300).child(item("a", 1, 1, px(0), px(50))).child(item("b", 1, 1, px(0))); },
       {800, 600},
       {{"a", {0, 0, 50, 10}}, {"b", {50, 0, 250, 10}}}},
      {"shrink weighted by the basis",
       [&] { return row(200).child(item("a", 0, 1, px(300))).child(item("b", 0, 1, px(100))); },
       {800, 600},
       {{"a", {0, 0, 150, 10}}, {"b", {150, 0, 50, 10}}}},
      {"a fixed item neither grows nor shrinks",
       [&] {
         // The shrink factor of 0 keeps "b" at 10 rem, 160 px, and the growing "a" is left with
         // 40.
         return row(200)
             .child(item("a", 1, 1, px(0)))
             .child(box(sized(rem(10), auto_length, Style{.shrink = 0})).with_id("b"));
       },
       {800, 600},
       {{"a", {0, 0, 40, 10}}, {"b", {40, 0, 160, 10}}}},
  });
}

// The numbers are a browser's for the same styles (CSS Flexible Box Layout,
// "resolve the flexible lengths" and the automatic minimum size).
TEST_F(LayoutTest, MinimumsBaseSizesAndLinesFollowTheWebsFlexbox) {
  // The column helper below differs only in leaving the direction unset, as a box is a column by
  // default.
  auto row = [](float width, float height, bool wrap = false) {
    Style s = sized(px(width), px(height));
    s.direction = Direction::Row;
    s.wrap = wrap;
    return box(s);
  };
  auto column = [](float width, float height, bool wrap = false) {
    Style s = sized(px(width), px(height));
    s.wrap = wrap;
    return box(s);
  };
  auto item = [](std::string id, Style s) { return box(std::move(s)).with_id(std::move(id)); };
  // flex: 1 (grow 1, shrink 1, basis 0%) with a width of its own.
  const Style flex_one{.grow = 1, .shrink = 1, .basis = percent(0), .width = px(50)};
  expect_rects({
      {"automatic minimum: a specified width gives way down to the content's",
       [&] {
         // Empty boxes have no content to protect, so the two give up the 500 px of excess equally
         // and end at 250 each.
         return row(500, 10)
             .child(item("a", sized(px(500), auto_length)))
             .child(item("b", sized(px(500), auto_length)));
       },
       {800, 600},
       {{"a", {0, 0, 250, 10}}, {"b", {250, 0, 250, 10}}}},
      {"automatic minimum: the content's min-content width holds an item up",
       [&] {
         // Ten letters of 8 px cannot be broken, so "a" stops shrinking at 80 and "b" must take
         // the rest of the loss, ending at 20.
         return row(100, 10)
             .child(item("a", sized(px(200), auto_length)).child(text("abcdefghij")))
             .child(item("b", sized(px(200), auto_length)));
       },
       {800, 600},
       {{"a", {0, 0, 80, 10}}, {"b", {80, 0, 20, 10}}}},
      {"automatic minimum: a clipping item's is 0 whatever its content",
       [&] {
         // The same tree as before but with clipping on "a": the 80 px of text no longer hold it
         // up, and both end at 50.
         Style clipped = sized(px(200), auto_length);
         clipped.overflow = Overflow::Clip;
         return row(100, 10)
             .child(item("a", clipped).child(text("abcdefghij")))
             .child(item("b", sized(px(200), auto_length)));
       },
       {800, 600},
       {{"a", {0, 0, 50, 10}}, {"b", {50, 0, 50, 10}}}},
      {"automatic minimum: empty column items shrink by their heights",
       [&] {
         // The column is 300 px short. Weighted 300 to 100, "a" loses 225 and "b" 75, leaving 75
         // and 25.
         return column(100, 100)
             .child(item("a", sized(auto_length, px(300))))
             .child(item("b", sized(auto_length, px(100))));
       },
       {800, 600},
       {{"a", {0, 0, 100, 75}}, {"b", {0, 75, 100, 25}}}},
      {"automatic minimum: sized flex: 1 items share one wrapping line",
       [&] {
         // Were the width of 50 taken as a minimum, three items would need 150 px and the third
         // would wrap. Counted from a basis of 0 they fit on one line and share 120 px as 40 each.
         return row(120, 10, true).child(item("a", flex_one)).child(item("b", flex_one)).child(item("c", flex_one));
       },
       {800, 600},
       {{"a", {0, 0, 40, 10}}, {"b", {40, 0, 40, 10}}, {"c", {80, 0, 40, 10}}}},
      {"wrapping column: stretched items take their line's width, lines side by side",
       [&] {
         // Two items of 60 px do not fit in a height of 100, so each gets a line of its own. Both
         // lines start with no width and split the 100 px evenly.
         return column(100, 100, true)
             .with_id("column")
             .child(item("a", sized(auto_length, px(60))))
             .child(item("b", sized(auto_length, px(60))));
       },
       {800, 600},
       {{"a", {0, 0, 50, 60}}, {"b", {50, 0, 50, 60}}}},
      {"wrapping column: each line as wide as its items, sharing what is left",
       [&] {
         // The lines begin as wide as their texts, 32 and 64 px, and the 104 px left over add 52
         // to each: 84 and 116.
         return column(200, 100, true)
             .child(item("a", sized(auto_length, px(60))).child(text("abcd")))
             .child(item("b", sized(auto_length, px(60))).child(text("abcdefgh")));
       },
       {800, 600},
       {{"a", {0, 0, 84, 60}}, {"b", {84, 0, 116, 60}}}},
      {"flex base size: a minimum clamps only the hypothetical size",
       [&] {
         // Both grow from 0 to 50, then "a" is raised to its minimum and frozen at 60, leaving 40.
         // Starting "a" at 60 instead would have split only the last 40 px and given 80 and 20.
         return row(100, 10).child(item("a", Style{.grow = 1, .min_width = px(60)})).child(item("b", Style{.grow = 1}));
       },
       {800, 600},
       {{"a", {0, 0, 60, 10}}, {"b", {60, 0, 40, 10}}}},
      {"flex base size: a basis of 0 is still as wide as the padding",
       [&] {
         // "a" cannot be narrower than its 20 px of padding, so 80 px are free, not 100: each item
         // grows by 40, to 60 and 40.
         Style padded{.grow = 1, .shrink = 1, .basis = px(0)};
         padded.padding = Edges::symmetric(px(0), px(10));
         return row(100, 10).child(item("a", padded)).child(item("b", Style{.grow = 1, .shrink = 1, .basis = px(0)}));
       },
       {800, 600},
       {{"a", {0, 0, 60, 10}}, {"b", {60, 0, 40, 10}}}},
      {"flex base size: shrinking is weighted by the content box, padding never shrinks",
       [&] {
         // The weights are the widths less padding, 280 and 70, a ratio of 4 to 1. Of the 200 px
         // to lose, "a" gives 160 and "b" 40, which leaves 140 and 60.
         Style wide = sized(px(300), auto_length);
         wide.padding = Edges::symmetric(px(0), px(10));
         Style narrow = sized(px(100), auto_length);
         narrow.padding = Edges::symmetric(px(0), px(15));
         return row(200, 10).child(item("a", wide)).child(item("b", narrow));
       },
       {800, 600},
       {{"a", {0, 0, 140, 10}}, {"b", {140, 0, 60, 10}}}},
      {"flex base size: the same in a column",
       [&] {
         return column(10, 100)
             .child(item("a", Style{.grow = 1, .min_height = px(60)}))
             .child(item("b", Style{.grow = 1}));
       },
       {800, 600},
       {{"a", {0, 0, 10, 60}}, {"b", {0, 60, 10, 40}}}},
      {"flex base size: shrinking is weighted by the content's size, not the maximum's",
       [&] {
         // The base of "a" is its content's 300 px, so 300 px of excess split 3 to 1 and leave 75
         // and 25. Weighting by the maximum of 150 would give 60 and 40 instead.
         return row(100, 10)
             .child(item("a", Style{.min_width = px(0), .max_width = px(150)}).child(box(sized(px(300), px(10)))))
             .child(item("b", Style{.width = px(100), .min_width = px(0)}));
       },
       {800, 600},
       {{"a", {0, 0, 75, 10}}, {"b", {75, 0, 25, 10}}}},
      // A percentage of a height that comes from the content would depend on
      // itself: it counts as auto (content for a basis), a minimum as 0 and a
      // maximum as none. Widths are always known before heights. The numbers
      // are a browser's for the same boxes, each a flex container.
      {"percentage of an automatic height: a height counts as auto",
       [&] {
         // The column's height is the sum of its items, so 50% of it has nothing to refer to; "a"
         // takes its content's 20 px and the column is 120.
         return box(sized(px(100), auto_length))
             .with_id("column")
             .child(item("a", sized(auto_length, percent(50))).child(box(sized(auto_length, px(20)))))
             .child(item("b", sized(auto_length, px(100))));
       },
       {800, 600},
       {{"column", {0, 0, 100, 120}}, {"a", {0, 0, 100, 20}}, {"b", {0, 20, 100, 100}}}},
      {"percentage of an automatic height: a basis counts as content",
       [&] {
         // The fallback is the content and not the item's own height, so "a" is 20 px high in
         // spite of the 70 it asks for.
         return box(sized(px(100), auto_length))
             .with_id("column")
             .child(item("a", Style{.basis = percent(50), .height = px(70)}).child(box(sized(auto_length, px(20)))))
             .child(item("b", sized(auto_length, px(100))));
       },
       {800, 600},
       {{"column", {0, 0, 100, 120}}, {"a", {0, 0, 100, 20}}, {"b", {0, 20, 100, 100}}}},
      {"percentage of an automatic height: a minimum counts as 0, not as the automatic minimum",
       [&] {
         // Two items of 80 must fit in 100, so each loses 30 and ends at 50. The automatic minimum
         // would have stopped "a" at its content's 60 px.
         return box(Style{.width = px(100), .max_height = px(100)})
             .with_id("column")
             .child(item("a", sized(auto_length, px(80), Style{.min_height = percent(70)}))
                        .child(box(sized(auto_length, px(60)))))
             .child(item("b", sized(auto_length, px(80))));
       },
       {800, 600},
       {{"column", {0, 0, 100, 100}}, {"a", {0, 0, 100, 50}}, {"b", {0, 50, 100, 50}}}},
      {"percentage of an automatic height: a maximum counts as none",
       [&] {
         // A cap of 10% read against the final 120 px would be 12; without a base to refer to it
         // is dropped and "a" keeps its 20 px.
         return box(sized(px(100), auto_length))
             .with_id("column")
             .child(item("a", Style{.max_height = percent(10)}).child(box(sized(auto_length, px(20)))))
             .child(item("b", sized(auto_length, px(100))));
       },
       {800, 600},
       {{"column", {0, 0, 100, 120}}, {"a", {0, 0, 100, 20}}, {"b", {0, 20, 100, 100}}}},
      {"percentage of an automatic height: in a row, the cross size counts as auto",
       [&] {
         // Start alignment keeps "a" from being stretched, so its automatic height shows as the
         // content's 20 px while "b" sets the row's 100.
         return box(Style{.direction = Direction::Row, .align_items = Align::Start, .width = px(100)})
             .with_id("row")
             .child(item("a", sized(px(30), percent(50))).child(box(sized(auto_length, px(20)))))
             .child(item("b", sized(px(40), px(100))));
       },
       {800, 600},
       {{"row", {0, 0, 100, 100}}, {"a", {0, 0, 30, 20}}, {"b", {30, 0, 40, 100}}}},
      {"percentage of an automatic height: a stretched item's height is its line's, and known",
       [&] {
         // The row's height is automatic too, but "b" fixes the line at 100 and stretching gives
         // "a" that height before its children are placed, so the child's 50% becomes 50 px.
         return box(Style{.direction = Direction::Row, .width = px(100)})
             .child(item("a", sized(px(30), auto_length)).child(item("half", sized(auto_length, percent(50)))))
             .child(item("b", sized(px(40), px(100))));
       },
       {800, 600},
       {{"a", {0, 0, 30, 100}}, {"half", {0, 0, 30, 50}}}},
      {"percentage of a known height: a column item of a fixed height, or flexed in a fixed column",
       [&] {
         // Two ways to a known height: 50% of a fixed 60 px is 30, and 25% of an item grown to
         // fill a 200 px column is 50. The second column starts below the first box, at y 60.
         return box(sized(px(100), auto_length))
             .child(item("fixed", sized(auto_length, px(60))).child(item("half", sized(auto_length, percent(50)))))
             .child(
                 box(sized(auto_length, px(200)))
                     .child(item("grown", Style{.grow = 1}).child(item("quarter", sized(auto_length, percent(25))))));
       },
       {800, 600},
       {{"half", {0, 0, 100, 30}}, {"grown", {0, 60, 100, 200}}, {"quarter", {0, 60, 100, 50}}}},
  });
}

// A NaN compares false both ways: once it reached the freezing loop, no item
// ever froze and the layout never ended.
class SizedWidget final : public Widget {
public:
  explicit SizedWidget(float side) : side_(side) {}
  // Hands out the side as it is, ignoring the scale, which lets a test report a content size that
  // is not finite.
  Size content_size(TextMeasurer&, float) const override { return {side_, side_}; }

private:
  float side_;
};

TEST_F(LayoutTest, ValuesThatAreNotFiniteCountAsZero) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // `apply` writes the bad number into one field. It is given both the item's style and the row's
  // because a gap belongs to the container.
  struct BadValue {
    const char* name;
    std::function<void(Style& item, Style& row, float v)> apply;
  };
  const BadValue values[] = {
      {"grow", [](Style& s, Style&, float v) { s.grow = v; }},
      {"shrink", [](Style& s, Style&, float v) { s.shrink = v; }},
      {"basis", [](Style& s, Style&, float v) { s.basis = px(v); }},
      {"width", [](Style& s, Style&, float v) { s.width = px(v); }},
      {"percentage width", [](Style& s, Style&, float v) { s.width = percent(v); }},
      {"minimum width", [](Style& s, Style&, float v) { s.min_width = rem(v); }},
      {"maximum width", [](Style& s, Style&, float v) { s.max_width = px(v); }},
      {"height", [](Style& s, Style&, float v) { s.height = px(v); }},
      {"padding", [](Style& s, Style&, float v) { s.padding = Edges::all(px(v)); }},
      {"margin", [](Style& s, Style&, float v) { s.margin = Edges::all(px(v)); }},
      {"gap", [](Style&, Style& row, float v) { row.column_gap = px(v); }},
      {"text size", [](Style& s, Style&, float v) { s.text.size = px(v); }},
  };
  // The value is applied last so that it can override the growth and the basis set here. The
  // widget's side goes in separately, so a second route for bad numbers is tested along with the
  // style.
  auto tree = [&](const BadValue& value, float v, float widget_side) {
    Style row = sized(px(300), px(40));
    row.direction = Direction::Row;
    Style a;
    a.grow = 1;
    a.basis = px(50);
    value.apply(a, row, v);
    return box(row)
        .child(box(a).with_id("a").child(text("words")))
        .child(widget(std::make_shared<SizedWidget>(widget_side), Style{.grow = 1}).with_id("b"));
  };
  // Takes the rectangles of the whole tree, so a bad value that shifts a neighbour is noticed as
  // well.
  auto bounds = [](const Layout& layout) {
    std::vector<Rect> all;
    for (const LayoutBox& box : layout.boxes()) all.push_back(box.bounds);
    return all;
  };
  for (const BadValue& value : values) {
    const Layout zero_layout = run(tree(value, 0, 0), {800, 600});
    const std::vector<Rect> zero = bounds(zero_layout);
    for (const float bad : {kNaN, kInfinity, -kInfinity}) {
      SCOPED_TRACE(::testing::Message() << value.name << " " << bad);
      const Element root = tree(value, bad, bad);  // the widget's content size too
      // The result has to equal the layout for 0, not merely be finite. An infinite maximum width
      // thus acts as a maximum of 0, and not as no limit.
      EXPECT_EQ(bounds(run(root, {800, 600})), zero);
    }
  }
  {
    SCOPED_TRACE("a viewport and a scale that are not finite");
    const Element root = tree(values[0], 1, 10);
    // Only finite sizes are asked for here, no particular numbers: one layout gets a bad viewport,
    // the other a bad scale.
    for (const Layout& layout :
         {compute_layout(root, LayoutInput{.viewport = {kNaN, kInfinity}}, measurer, scroll),
          compute_layout(root, LayoutInput{.viewport = {800, 600}, .scale = kNaN}, measurer, scroll)}) {
      for (const LayoutBox& box : layout.boxes()) {
        EXPECT_TRUE(std::isfinite(box.bounds.width) && std::isfinite(box.bounds.height)) << box.element->id;
      }
    }
  }
  {
    SCOPED_TRACE("finite sizes whose sum overflows a float still end");
    Style row = sized(px(300), px(40));
    row.direction = Direction::Row;
    // One such basis fits in a float, whose largest value is about 3.4e38, but the sum of two is
    // already infinite.
    const Style huge{.grow = 1, .basis = px(3e38f)};
    const Element root = box(row).child(box(huge)).child(box(huge)).child(box(huge));
    // Reaching this line shows that the layout ended; the four boxes are the row and its three
    // items.
    EXPECT_EQ(run(root, {800, 600}).boxes().size(), 4u);
  }
}

TEST_F(LayoutTest, CardStretchesTilesToEqualHeightBehindOnePixelGaps) {
  auto tile = [](std::string id, bool caption) {
    Style s = surface();
    // The gap replaces the 12 px from surface(). The captioned tile is then 16 + 16 + 8 + 40 + 8 +
    // 16 + 16 = 120 high, the others 96 until they are stretched to match.
    s.row_gap = rem(0.5f);
    Element t = box(s).with_id(id);
    t.child(label(id + "-label", "CPU", 0.75f, 1)).child(label(id + "-value", "12%", 2, 2.5f));
    if (caption) t.child(label(id + "-caption", "3.2 GHz", 0.75f, 1));
    return t;
  };
  Style card = sized(px(302), auto_length);
  // The two gaps take 2 of the 302 px, which leaves 100 for each tile and puts them at 0, 101 and
  // 202.
  card.direction = Direction::Row;
  card.row_gap = px(1);
  card.column_gap = px(1);
  expect_rects(
      {{"three tiles",
        [&] {
          return box(card).with_id("card").child(tile("cpu", false)).child(tile("gpu", true)).child(tile("ram", false));
        },
        {800, 600},
        {{"card", {0, 0, 302, 120}},
         {"cpu", {0, 0, 100, 120}},
         {"gpu", {101, 0, 100, 120}},
         {"ram", {202, 0, 100, 120}},
         {"gpu-caption", {117, 88, 68, 16}},
         {"ram-value", {218, 40, 68, 40}}}}});
}

TEST_F(LayoutTest, PageColumnIsCentredAndCappedAt64Rem) {
  auto page = [] {
    Style area;
    area.grow = 1;
    area.shrink = 1;
    area.basis = px(0);
    area.min_height = px(0);
    area.align_items = Align::Center;
    // Scrolling and centring meet in this box: it takes the window's height, while the column
    // inside keeps the height of its content.
    area.overflow = Overflow::ScrollY;
    Style column = sized(percent(100), auto_length);
    // The cap includes the padding. In a 1200 px window the column is 1024 wide and starts at
    // (1200 - 1024) / 2 = 88, with its content at 88 + 32 = 120; at 800 px the cap has no effect.
    column.max_width = rem(64);
    column.padding = Edges::all(rem(2));
    return box(sized(percent(100), percent(100)))
        .child(box(area).with_id("page").child(
            box(column).with_id("column").child(box(sized(auto_length, px(100))).with_id("content"))));
  };
  expect_rects({
      {"wide window",
       page,
       {1200, 600},
       {{"page", {0, 0, 1200, 600}}, {"column", {88, 0, 1024, 164}}, {"content", {120, 32, 960, 100}}}},
      {"narrow window", page, {800, 600}, {{"column", {0, 0, 800, 164}}, {"content", {32, 32, 736, 100}}}},
  });
}

TEST_F(LayoutTest, ShellFrameMirrorsUnderRightToLeft) {
  auto shell = [](Direction direction) {
    // Only the title bar's height is fixed. In a window of 700 px that leaves 652 for the part
    // below it, which starts at y 48.
    Style title = sized(auto_length, rem(3));
    title.direction = direction;
    Style main;
    main.direction = direction;
    main.grow = 1;
    main.basis = px(0);
    main.min_height = px(0);
    Style area;
    // With a basis and a minimum of 0 the page takes what the 256 px navigation leaves, 1040 - 256
    // = 784, whatever the width of its content.
    area.grow = 1;
    area.basis = px(0);
    area.min_width = px(0);
    area.overflow = Overflow::ScrollY;
    area.align_items = Align::Center;
    // Sized content in a scroll viewport keeps its size and scrolls, as on the web, only when it may not shrink.
    Style column = sized(percent(100), px(2000), Style{.shrink = 0});
    // 64 rem is 1024 px, more than the page's 784, so the cap is not reached and the column fills
    // the page.
    column.max_width = rem(64);
    return box(sized(percent(100), percent(100)))
        .child(box(title).with_id("title-bar"))
        .child(box(main)
                   .with_id("main")
                   .child(box(sized(rem(16), auto_length)).with_id("navigation"))
                   .child(box(area).with_id("page").child(box(column).with_id("column"))));
  };
  expect_rects({
      {"left to right",
       [&] { return shell(Direction::Row); },
       {1040, 700},
       {{"title-bar", {0, 0, 1040, 48}},
        {"main", {0, 48, 1040, 652}},
        {"navigation", {0, 48, 256, 652}},
        {"page", {256, 48, 784, 652}},
        {"column", {256, 48, 784, 2000}}}},
      {"right to left",
       [&] { return shell(Direction::RowReverse); },
       {1040, 700},
       {{"navigation", {784, 48, 256, 652}}, {"page", {0, 48, 784, 652}}, {"column", {0, 48, 784, 2000}}}},
  });
}

TEST_F(LayoutTest, PercentagesReferToTheParent) {
  auto track = [](Direction direction, float value) {
    Style t = sized(percent(100), rem(0.25f));
    t.direction = direction;
    return box(sized(px(240), auto_length))
        .child(box(t).with_id("track").child(box(sized(percent(value), percent(100))).with_id("fill")));
  };
  // 37.5% of 240 px is 90; in the reversed row the same width is measured from the right edge, so
  // the fill starts at 150. The ends, 0 and 100%, must give exactly no width and the full track.
  expect_rects({
      {"left to right",
       [&] { return track(Direction::Row, 37.5f); },
       {800, 600},
       {{"track", {0, 0, 240, 4}}, {"fill", {0, 0, 90, 4}}}},
      {"right to left", [&] { return track(Direction::RowReverse, 37.5f); }, {800, 600}, {{"fill", {150, 0, 90, 4}}}},
      {"empty bar", [&] { return track(Direction::Row, 0); }, {800, 600}, {{"fill", {0, 0, 0, 4}}}},
      {"full bar", [&] { return track(Direction::Row, 100); }, {800, 600}, {{"fill", {0, 0, 240, 4}}}},
      {"root filling the window",
       [] { return box(sized(percent(100), percent(100))).with_id("root"); },
       {1040, 700},
       {{"root", {0, 0, 1040, 700}}}},
  });
}

TEST_F(LayoutTest, TextTruncatesOrWrapsInsideShrinkableTiles) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  auto tile = [](Element value, bool min_width_zero) {
    Style row = sized(px(200), auto_length);
    row.direction = Direction::Row;
    Style s = surface();
    // Undoes the minimum width of 0 that surface() sets, so that the tile's content can hold it
    // open again.
    if (!min_width_zero) s.min_width = auto_length;
    return box(row).child(box(s).with_id("tile").child(std::move(value)));
  };
  auto compact = [&] {
    Style s = text_style(1.25f, 1.75f);
    s.text.wrap = TextWrap::Ellipsis;
    s.overflow = Overflow::Clip;
    return text(alphabet, s).with_id("value");
  };

  {
    SCOPED_TRACE("compact value in a min-width 0 tile");
    const Element root = tile(compact(), true);
    const Layout layout = run(root, {800, 600});
    EXPECT_EQ(layout.find("tile")->bounds, (Rect{0, 0, 200, 60}));
    const LayoutBox* value = layout.find("value");
    EXPECT_EQ(value->bounds, (Rect{16, 16, 168, 28}));
    EXPECT_TRUE(value->truncated());
    // Sixteen characters of 10 px fit in 168 px, and the ellipsis takes the place of one.
    EXPECT_EQ(value->visible_bytes, 15u);  // 15 letters and "…" in 168 px at 10 px each
    EXPECT_EQ(value->lines, 1);
  }
  {
    SCOPED_TRACE("compact value in a tile with the automatic minimum overflows the row");
    const Element root = tile(compact(), false);
    const Layout layout = run(root, {800, 600});
    // The 26 letters need 260 px, and with 32 of padding the tile's automatic minimum is 292. It
    // runs past its 200 px row instead of cutting the text.
    EXPECT_EQ(layout.find("tile")->bounds, (Rect{0, 0, 292, 60}));
    EXPECT_FALSE(layout.find("value")->truncated());
  }
  {
    SCOPED_TRACE("a value that fits is not cut");
    Element value = compact();
    value.text = "fits";
    const Element root = tile(std::move(value), true);
    const Layout layout = run(root, {800, 600});
    EXPECT_FALSE(layout.find("value")->truncated());
  }
  {
    SCOPED_TRACE("non-compact value wraps");
    const Element root = tile(label("value", "aaaa bbbb cccc dddd", 1.25f, 1.75f), true);
    const Layout layout = run(root, {800, 600});
    // Nineteen characters need 190 px; the first three words take 140 of the 168, and the fourth
    // goes to a second line, giving 2 x 28 = 56.
    EXPECT_EQ(layout.find("value")->bounds, (Rect{16, 16, 168, 56}));
    EXPECT_EQ(layout.find("value")->lines, 2);
    EXPECT_FALSE(layout.find("value")->truncated());
  }
}

TEST_F(LayoutTest, NestedPaddingAndBorders) {
  // Works inward for positions and outward for heights. The text starts at 12 + 8 + 3 + 1 = 24
  // across and 12 + 4 + 1 = 17 down; its 24 px line grows to 26, then 26 + 8 + 1 = 35, then 35 +
  // 24 = 59.
  expect_rects({{"padding and border on every level",
                 [] {
                   Style outer = sized(px(200), auto_length);
                   outer.padding = Edges::all(px(10));
                   outer.border = Edges::all(px(2));
                   Style inner;
                   inner.padding = Edges::symmetric(px(4), px(8));
                   inner.border = Edges{.bottom = px(1)};
                   Style accent;
                   accent.border = Edges{.left = px(3)};
                   accent.padding = Edges::all(px(1));
                   return box(outer).with_id("outer").child(box(inner).with_id("inner").child(
                       box(accent).with_id("accent").child(label("x", "x", 1, 1.5f))));
                 },
                 {800, 600},
                 {{"outer", {0, 0, 200, 59}},
                  {"inner", {12, 12, 176, 35}},
                  {"accent", {20, 16, 160, 26}},
                  {"x", {24, 17, 155, 24}}}}});
}

// A box sized to its content is the content's width plus its padding and
// border; the content is then laid out at that sum less them again, which
// float arithmetic can leave a rounding short of what the content measured
// (here at advances, paddings and scales where it does). The content must
// still fit whole: a badge one line high, an ellipsis text uncut, the items
// of a wrapping row on one line.
TEST_F(LayoutTest, ContentSizedBoxesLayTheirContentOutWhole) {
  // One combination of advance, frame and scale. These are picked for their rounding, so replacing
  // them with rounder numbers would leave the test with little to catch.
  struct Badge {
    float advance;
    float padding_rem;  // left and right
    float border_px;
    float scale;
    std::string text;
  };
  const Badge badges[] = {
      {0.5f, 0.3f, 0, 1.5f, "a b c d e f g"}, {0.55f, 0.3f, 0, 1.5f, "Current user"},
      {0.55f, 1, 1, 1.5f, "Evidence C"},      {0.6f, 1, 0, 1.5f, "aa bbb c"},
      {0.7f, 1, 1, 1, "Current user"},        {0.7f, 0.3f, 1, 1.75f, "aa bbb c"},
  };
  for (const Badge& b : badges) {
    for (const TextWrap wrap : {TextWrap::Wrap, TextWrap::Ellipsis}) {
      SCOPED_TRACE(::testing::Message() << b.text << ", advance " << b.advance << ", padding " << b.padding_rem
                                        << " rem, border " << b.border_px << " px, scale " << b.scale
                                        << (wrap == TextWrap::Ellipsis ? ", with an ellipsis" : ""));
      // The fixture's measurer has the default advance, so a separate one is made for each badge.
      FixedAdvanceMeasurer fixed(b.advance);
      // Start alignment keeps the badge at its own height, so an additional text line would show
      // up in it.
      Style row{.direction = Direction::Row, .align_items = Align::Start};
      Style badge{.padding = Edges::symmetric(rem(0.125f), rem(b.padding_rem)), .border = Edges::all(px(b.border_px))};
      Style content = text_style(0.75f, 1);
      content.text.wrap = wrap;
      const Element root = box(row).child(box(badge).with_id("badge").child(text(b.text, content).with_id("text")));
      const Layout layout = compute_layout(root, LayoutInput{.viewport = {800, 600}, .scale = b.scale}, fixed, scroll);
      const LayoutBox* t = layout.find("text");
      // A lost rounding shows differently in the two modes: wrapping text gains a line, while text
      // with an ellipsis stays on one line and is cut.
      EXPECT_EQ(t->lines, 1);
      EXPECT_FALSE(t->truncated());
      // Twice 0.125 rem of padding plus both borders, scaled. For the first badge that is 4 px x
      // 1.5 = 6, and with a 24 px line the badge is 30 high. The comparison tolerates a few float
      // steps, unlike expect_rects.
      const float frame_v = (0.25f * kRemPx + 2 * b.border_px) * b.scale;
      EXPECT_FLOAT_EQ(layout.find("badge")->bounds.height, 1 * kRemPx * b.scale + frame_v);
    }
  }

  struct Items {
    float first_px, second_px, gap_rem, scale;
  };
  const Items rows[] = {
      {10.1f, 5.3f, 0.3f, 1.5f}, {10.1f, 21.7f, 0.3f, 1}, {33.3f, 40.9f, 0.25f, 1.5f}, {7.7f, 5.3f, 0.15f, 1}};
  for (const Items& r : rows) {
    SCOPED_TRACE(::testing::Message() << "a wrapping row of " << r.first_px << " and " << r.second_px << " px, gap "
                                      << r.gap_rem << " rem, scale " << r.scale);
    Style cell{.direction = Direction::Row, .wrap = true, .align_items = Align::Start};
    cell.padding = Edges::all(rem(0.3f));
    cell.row_gap = rem(r.gap_rem);
    cell.column_gap = rem(r.gap_rem);
    // The outer row lets the cell take its content's width, so the items have exactly the room
    // that was measured for them.
    const Element root = box(Style{.direction = Direction::Row, .align_items = Align::Start})
                             .child(box(cell)
                                        .child(box(sized(px(r.first_px), px(10))).with_id("first"))
                                        .child(box(sized(px(r.second_px), px(10))).with_id("second")));
    const Layout layout = run(root, {800, 600}, r.scale);
    // Items on one line share their y. Had the second one wrapped, it would sit lower by the first
    // item's height and the gap.
    EXPECT_EQ(layout.find("second")->bounds.y, layout.find("first")->bounds.y);
  }
}

TEST_F(LayoutTest, TextStyleIsInheritedAndScaledByDpi) {
  Style root = sized(rem(10), auto_length);
  root.padding = Edges::all(rem(1));
  root.text.size = rem(0.875f);
  root.text.line_height = rem(1.25f);
  root.text.weight = 600;
  root.text.family = "IBM Plex Mono";
  Style middle;
  // Sets the weight alone, so the text must take 300 from here and size, line height and family
  // from the level above.
  middle.text.weight = 300;
  const Element tree = box(root).child(box(middle).child(text("abc").with_id("text")));

  struct Scale {
    float scale;
    Rect rect;
  };
  // The 160 px box less 32 of padding leaves 128 for the text. At a scale of 1.5 the position, the
  // width and the line are multiplied alike: 24, 192 and 30.
  for (const Scale& s : {Scale{1, {16, 16, 128, 20}}, Scale{1.5f, {24, 24, 192, 30}}}) {
    SCOPED_TRACE(s.scale);
    const Layout layout = run(tree, {800, 600}, s.scale);
    const LayoutBox* t = layout.find("text");
    EXPECT_EQ(t->bounds, s.rect);
    EXPECT_EQ(t->text.size, 14 * s.scale);
    EXPECT_EQ(t->text.line_height, 20 * s.scale);
    EXPECT_EQ(t->text.weight, 300);
    EXPECT_EQ(t->text.family, "IBM Plex Mono");
  }
  // A tree that sets no text style shows the defaults of the input: the root family and a size of
  // 1 rem.
  const Element plain = text("x").with_id("x");
  const Layout plain_layout = run(plain, {800, 600});
  const LayoutBox* x = plain_layout.find("x");
  EXPECT_EQ(x->text.family, "IBM Plex Sans");
  EXPECT_EQ(x->text.size, 16);

  // The input is a temporary: the layout keeps its own copy of the root family.
  const Layout arabic = compute_layout(
      plain, LayoutInput{.viewport = {800, 600}, .text = {.family = std::string("IBM Plex Sans Arabic")}}, measurer,
      scroll);
  EXPECT_EQ(arabic.find("x")->text.family, "IBM Plex Sans Arabic");
}

TEST_F(LayoutTest, ScrollViewportClampsItsOffsetAndKeepsItAcrossRebuilds) {
  auto tree = [](float content_height) {
    Style area;
    area.grow = 1;
    area.basis = px(0);
    area.min_height = px(0);
    area.overflow = Overflow::ScrollY;
    // Bottom padding counts toward the scrolled height; without it the range would be 700 px and
    // not 720.
    area.padding = Edges{.bottom = px(20)};
    return box(sized(percent(100), percent(100)))
        .child(box(area).with_id("page").child(
            box(sized(auto_length, px(content_height), Style{.shrink = 0})).with_id("content")));
  };
  struct Step {
    float requested;
    float offset;
  };
  // Content 1000 px plus 20 px of padding in a 300 px viewport: 720 px to scroll.
  for (const Step& step : {Step{250, 250}, Step{5000, 720}, Step{-30, 0}, Step{720, 720}}) {
    SCOPED_TRACE(step.requested);
    // The requested offset is stored as given; the layout is what limits it to the range from 0 to
    // 720.
    scroll.set("page", step.requested);
    const Element root = tree(1000);
    const Layout layout = run(root, {800, 300});
    const LayoutBox* page = layout.find("page");
    EXPECT_EQ(page->bounds, (Rect{0, 0, 800, 300}));
    EXPECT_EQ(page->scroll_max, 720);
    EXPECT_EQ(page->scroll_offset, step.offset);
    // The limited value is written back, so a later relative scroll starts from where the content
    // stands and not from 5000.
    EXPECT_EQ(scroll.offset("page"), step.offset);
    EXPECT_EQ(layout.find("content")->bounds, (Rect{0, -step.offset, 800, 1000}));
  }

  scroll.set("page", 100);
  scroll.scroll_by("page", 50);
  {
    // The tree is a new one, and the offset of 100 + 50 finds its viewport through the id "page".
    const Element rebuilt = tree(1000);
    const Layout layout = run(rebuilt, {800, 300});
    EXPECT_EQ(layout.find("page")->scroll_offset, 150);
  }
  {
    SCOPED_TRACE("content that fits leaves nothing to scroll");
    // Follows the offset of 150 left by the block above: 100 + 20 px fit in 300, so the layout has
    // to bring it back to 0.
    const Element shorter = tree(100);
    const Layout layout = run(shorter, {800, 300});
    const LayoutBox* page = layout.find("page");
    EXPECT_EQ(page->scroll_max, 0);
    EXPECT_EQ(page->scroll_offset, 0);
    EXPECT_EQ(scroll.offset("page"), 0);
  }
}

// A 200 px wide horizontal viewport round a table whose row (500 px) is wider
// than the table itself, as a table row with a minimum width is: the range
// comes from the row, two levels down. A clipping cell inside the row keeps
// its own clip as the content moves.
TEST_F(LayoutTest, HorizontalViewportScrollsDescendantsWiderThanItFromEitherEnd) {
  auto tree = [](bool mirrored) {
    Style viewport = sized(px(200), auto_length);
    viewport.overflow = Overflow::ScrollX;
    // A mirrored viewport counts its offset from the right end: at 0 it shows the right edge of
    // the content, and a larger offset moves toward the left.
    viewport.mirrored_scroll = mirrored;
    viewport.border = Edges::all(px(1));
    Style row = sized(auto_length, px(20));
    row.direction = mirrored ? Direction::RowReverse : Direction::Row;
    row.min_width = px(500);
    // The cell may not shrink, and its 150 px child is wider than it, so the cell's clip has
    // something to cut.
    Style cell = sized(px(100), px(20), Style{.shrink = 0});
    cell.overflow = Overflow::Clip;
    return box(sized(px(300), px(100)))
        .child(box(viewport).with_id("wide").child(box().with_id("table").child(box(row).with_id("row").child(
            box(cell).with_id("first").child(box(sized(px(150), px(20))).with_id("inside"))))));
  };
  struct Step {
    bool mirrored;
    float requested;
    float offset;
    float row_x;    // where the row starts
    float first_x;  // the reading start's cell: left in a row, right in a reversed row
  };
  // 500 px of row in 198 px of viewport (200 less the border): 302 to scroll.
  const Step steps[] = {
      {false, 0, 0, 1, 1},         {false, 100, 100, -99, -99}, {false, 1000, 302, -301, -301}, {true, 0, 0, -301, 99},
      {true, 100, 100, -201, 199}, {true, 1000, 302, 1, 401},   {true, -20, 0, -301, 99},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << (step.mirrored ? "mirrored " : "") << step.requested);
    scroll.set("wide", step.requested);
    const Element root = tree(step.mirrored);
    const Layout layout = run(root, {300, 100});
    const LayoutBox* wide = layout.find("wide");
    EXPECT_EQ(wide->bounds, (Rect{0, 0, 200, 22}));
    EXPECT_EQ(wide->scroll_max, 302);
    EXPECT_EQ(wide->scroll_offset, step.offset);
    EXPECT_EQ(scroll.offset("wide"), step.offset);
    EXPECT_EQ(layout.find("table")->bounds.x, step.row_x);
    EXPECT_EQ(layout.find("row")->bounds.x, step.row_x);
    EXPECT_EQ(layout.find("first")->bounds.x, step.first_x);
    // The viewport's padding box clips the row; the cell clips what lies inside it.
    EXPECT_EQ(layout.find("row")->clip, (Rect{1, 1, 198, 20}));
    // Clips combine by intersection. Mirrored at 0 the cell spans 99 to 199, all of it within the
    // viewport, so the clip is 99, 1, 100, 20; a cell scrolled out leaves nothing visible.
    EXPECT_EQ(layout.find("inside")->clip, intersect(Rect{1, 1, 198, 20}, Rect{step.first_x, 1, 100, 20}));
  }
  {
    SCOPED_TRACE("content that fits leaves nothing to scroll");
    Style viewport = sized(px(200), auto_length);
    viewport.overflow = Overflow::ScrollX;
    const Element narrow = box(viewport).with_id("wide").child(box(sized(px(150), px(20))));
    // Asks for an offset although 150 px of content fit in 200, so the zero below is a result of
    // the layout and not a starting value.
    scroll.set("wide", 50);
    const Layout layout = run(narrow, {300, 100});
    EXPECT_EQ(layout.find("wide")->scroll_max, 0);
    EXPECT_EQ(scroll.offset("wide"), 0);
  }
}

class FixedWidget final : public Widget {
public:
  // Multiplies by the scale itself, since the returned size is in scaled pixels.
  Size content_size(TextMeasurer&, float scale) const override { return {40 * scale, 20 * scale}; }
};

TEST_F(LayoutTest, LeavesTakeTheirContentSize) {
  auto row = [](Element leaf) {
    // The text size of 20 px is what the unsized icon takes for its side. Start alignment keeps
    // leaves from being stretched to the row's height.
    Style s = text_style(1.25f, 1.75f);
    s.direction = Direction::Row;
    s.align_items = Align::Start;
    return box(s).child(std::move(leaf));
  };
  expect_rects({
      {"icon: a square of the text size",
       [&] { return row(icon("icons/network.svg").with_id("icon")); },
       {800, 600},
       {{"icon", {0, 0, 20, 20}}}},
      {"sized icon",
       [&] { return row(icon("icons/network.svg", sized(rem(1), rem(1))).with_id("icon")); },
       {800, 600},
       {{"icon", {0, 0, 16, 16}}}},
      {"widget without children",
       [&] { return row(widget(std::make_shared<FixedWidget>()).with_id("switch")); },
       {800, 600},
       {{"switch", {0, 0, 40, 20}}}},
      {"widget with children lays out as a box",
       [&] {
         // With a child, the widget's own 40 x 20 is not used: "Open" is 4 x 10 = 40 px wide, 32
         // px of padding make 72, and the height is the 28 px line.
         Style s;
         s.padding = Edges::symmetric(px(0), rem(1));
         return row(widget(std::make_shared<FixedWidget>(), s).with_id("button").child(text("Open")));
       },
       {800, 600},
       {{"button", {0, 0, 72, 28}}}},
      {"canvas: only the size it is given",
       [&] { return row(canvas([](Canvas&, const Rect&, float) {}, sized(px(120), px(24))).with_id("chart")); },
       {800, 600},
       {{"chart", {0, 0, 120, 24}}}},
  });
}

// Every level measures its children several times (basis, minimum, cross size,
// placement); the text measurements must grow with the depth, not double with it.
TEST_F(LayoutTest, NestingDoesNotMultiplyTheWork) {
  Element tree = text("some words that wrap");
  constexpr int kDepth = 16;
  for (int i = 0; i < kDepth; ++i) {
    // Alternates surfaces, whose basis is 0, with centred rows, so the nesting passes through both
    // directions and both ways of finding a base size.
    Style s = i % 2 ? surface() : Style{.direction = Direction::Row, .align_items = Align::Center};
    s.padding = Edges::all(px(1));
    tree = box(s).child(std::move(tree)).child(text("x y"));
  }
  const Layout layout = run(tree, {800, 600});
  // Each level adds its own box and one short text to the innermost text: 2 x 16 + 1 = 33.
  EXPECT_EQ(layout.boxes().size(), 2u * kDepth + 1);
  // The bound is 160 calls for 17 texts. Doubling at each of the 16 levels would come to 65536 for
  // the innermost text alone.
  EXPECT_LT(measurer.calls, 10 * kDepth);
}

TEST_F(LayoutTest, BoxesComeInPaintOrderWithTheirParents) {
  const Element root =
      box().with_id("a").child(box().with_id("b").child(text("t").with_id("c"))).child(box().with_id("d"));
  const Layout layout = run(root, {100, 100});
  const auto boxes = layout.boxes();
  ASSERT_EQ(boxes.size(), 4u);
  const char* order[] = {"a", "b", "c", "d"};
  const std::int32_t parents[] = {-1, 0, 1, 0};
  // `end` is the index just past a box's last descendant, so a subtree is the range from its own
  // index to `end`: "b" at 1 ends at 3 and holds "c", while the leaf "c" at 2 also ends at 3.
  const std::uint32_t ends[] = {4, 3, 3, 4};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].element->id, order[i]);
    EXPECT_EQ(boxes[i].parent, parents[i]);
    EXPECT_EQ(boxes[i].end, ends[i]);
  }
}

}  // namespace
}  // namespace kc::ui
