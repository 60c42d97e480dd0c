/*
 * Lays out theme components with a measurer of known character widths and compares boxes, text
 * styles and colours with exact numbers. The fixture is parameterised by reading direction, so
 * each test runs left to right and right to left; lay places one element in a column, and at finds
 * a box in the result by child indices. Where a component mirrors, the expected x positions differ
 * by direction, and the other values are shared. One test also paints the layout on a recording
 * canvas and looks for the resulting calls.
 */
#include "kc/ui-theme/components.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_context.hpp"
#include "kc/ui-runtime/tooltip.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/paint.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"
#include "kc/ui/testing/recording_canvas.hpp"
#include "print.hpp"

namespace kc::ui_theme {
namespace {

using ui::Element;
using ui::Rect;

// The fake measurer makes a character half the font size wide: 12 px text is
// 6 px a character, 20 px text 10 px, 32 px text 16 px.
class ComponentTest : public ::testing::TestWithParam<LayoutDirection> {
protected:
  // The direction is stored before the theme is applied, so a test body starts with both in place.
  // The theme is light, since dark is false.
  ComponentTest() {
    context.direction = GetParam();
    apply_theme(dark, context);
  }

  [[nodiscard]] bool rtl() const { return GetParam() == LayoutDirection::RightToLeft; }
  // Read from the context at each call, so it follows the mode that was applied last.
  [[nodiscard]] Palette palette() const { return palette_for(context); }

  // Lays the element out as the only child of a column of the given width.
  const ui::Layout& lay(Element element, float width = 300, float height = 600) {
    // The boxes point at the elements they were made from, so the tree is kept in root for as long
    // as layout is in use. Another call replaces both; a reference got from at or lay must not be
    // relied on for the old layout after that.
    root = ui::box(ui::Style{.width = ui::px(width)}).child(std::move(element));
    layout = ui::compute_layout(root, ui::LayoutInput{.viewport = {width, height}}, measurer, scroll);
    return layout;
  }
  // The laid-out box of the element reached from the root's child by child indices.
  const ui::LayoutBox& at(std::vector<std::size_t> path) {
    // For example, {} is the element given to lay, and {1, 0} is the first child of its second
    // child. An index that does not exist makes vector's at throw.
    const Element* target = &root.children.at(0);
    for (const std::size_t i : path) target = &target->children.at(i);
    for (const ui::LayoutBox& box : layout.boxes()) {
      // Matches by address and not by value, so two elements with equal contents are still told
      // apart.
      if (box.element == target) return box;
    }
    // ADD_FAILURE marks the test as failed but does not stop it, and a reference has to be
    // returned, so the first box stands in.
    ADD_FAILURE() << "not laid out";
    return layout.boxes()[0];
  }
  // The alignment expected of texts that begin at the reading start. It is a physical side, so it
  // changes with the direction.
  [[nodiscard]] ui::TextAlign start() const { return rtl() ? ui::TextAlign::Right : ui::TextAlign::Left; }

  // Checks the resolved text style on the box, which includes what was inherited, not the style
  // written on the element.
  void expect_text(const ui::LayoutBox& box, float size, float line_height, int weight, const Hsla& colour) {
    EXPECT_EQ(box.text.size, size);
    EXPECT_EQ(box.text.line_height, line_height);
    EXPECT_EQ(box.text.weight, weight);
    EXPECT_EQ(box.text.color, colour);
  }

  bool dark = false;
  testing::FakeContext context;
  ui::testing::FixedAdvanceMeasurer measurer;
  ui::ScrollOffsets scroll;
  Element root;
  ui::Layout layout;
};

// The base constructor runs first and applies the light theme; this one then switches the same
// context to dark. The dark field itself stays false.
class DarkComponentTest : public ComponentTest {
protected:
  DarkComponentTest() { apply_theme(true, context); }
};

INSTANTIATE_TEST_SUITE_P(Directions, ComponentTest,
                         ::testing::Values(LayoutDirection::LeftToRight, LayoutDirection::RightToLeft));
// Tests of the derived fixture form a suite of their own, so the instantiation for the base does
// not cover them.
INSTANTIATE_TEST_SUITE_P(Directions, DarkComponentTest,
                         ::testing::Values(LayoutDirection::LeftToRight, LayoutDirection::RightToLeft));

TEST_P(ComponentTest, SurfaceSharesTheSpaceAndIgnoresDirection) {
  // The row direction is fixed rather than taken from the context, so the first surface is on the
  // left in both runs.
  Element row = ui::box(ui::Style{.direction = ui::Direction::Row, .width = ui::px(300)});
  row.child(surface(context).child(ui::text("a"))).child(surface(context).child(ui::text("longer text")));
  lay(std::move(row));
  // Each gets half of 300 px although the texts are 1 and 11 characters long, so the share does
  // not depend on content. The height is 16 + 24 + 16 = 56.
  EXPECT_EQ(at({0}).bounds, (Rect{0, 0, 150, 56}));
  EXPECT_EQ(at({1}).bounds, (Rect{150, 0, 150, 56}));
  // Inside the padding: x is 150 + 16 = 166 and the width is 150 - 32 = 118.
  EXPECT_EQ(at({1, 0}).bounds, (Rect{166, 16, 118, 24}));
  EXPECT_EQ(root.children[0].children[0].style.background, palette().layer);
  EXPECT_EQ(root.children[0].children[0].style.row_gap, ui::rem(0.75f));
}

TEST_P(ComponentTest, RowContainerIsAMirroredHeaderRowWhoseTextTheCellsInherit) {
  lay(row_container(context).child(ui::text("Name")).child(ui::text("State")));
  EXPECT_EQ(at({}).bounds, (Rect{0, 0, 300, 48}));
  // 14 px text: 7 px a character, 18 px lines, centred in the 48 px row.
  const Rect name = at({0}).bounds, state = at({1}).bounds;
  // (48 - 18) / 2 = 15 puts the line in the middle of the row.
  EXPECT_EQ(name.y, 15);
  EXPECT_EQ(name.height, 18);
  if (rtl()) {
    // From the right: 300 - 16 - 28 = 256 for the four letters, then 256 - 16 - 35 = 205 for the
    // five letters after the gap.
    EXPECT_EQ(name, (Rect{256, 15, 28, 18}));
    EXPECT_EQ(state, (Rect{205, 15, 35, 18}));
  } else {
    // From the left: 16 of padding, then 16 + 28 + 16 = 60 after the first cell and the gap.
    EXPECT_EQ(name, (Rect{16, 15, 28, 18}));
    EXPECT_EQ(state, (Rect{60, 15, 35, 18}));
  }
  // The cell is plain text with no style of its own, so these values can only have been inherited
  // from the row.
  expect_text(at({1}), 14, 18, 600, palette().text_primary);
  EXPECT_EQ(root.children[0].style.background, palette().layer_raised);
}

TEST_P(ComponentTest, CardStretchesItsChildrenAndShowsOnePixelLinesBetweenThem) {
  Element c = card(context);
  c.child(surface(context).child(ui::text("one")));
  c.child(surface(context).child(ui::text("two lines\nhere")));
  // An odd width, so that two cells of 150 px and the 1 px line between them come out whole.
  lay(std::move(c), 301);
  const Rect first = at({0}).bounds, second = at({1}).bounds;
  EXPECT_EQ(first.height, second.height);
  // The two-line surface needs 16 + 2 * 24 + 16 = 80; the one-line surface would need 56 and is
  // stretched to match.
  EXPECT_EQ(first.height, 80);
  EXPECT_EQ(first.width, 150);
  if (rtl()) {
    EXPECT_EQ(first.x, 151);
    EXPECT_EQ(second.x, 0);
  } else {
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(second.x, 151);
  }
  // The line is no element of its own: it is the card's background showing through the gap between
  // the surfaces.
  EXPECT_EQ(root.children[0].style.background, palette().background);
}

TEST_P(ComponentTest, ListRowHasItsMinimumHeightPaddingAndBottomBorder) {
  lay(list_row(context).child(ui::text("Game Mode")).child(ui::text("On")));
  const ui::LayoutBox& row = at({});
  EXPECT_EQ(row.bounds, (Rect{0, 0, 300, 49}));  // 12 + 24 + 12, then the 1 px border
  const Rect label = at({0}).bounds;
  EXPECT_EQ(label.y, 12);
  // At the default size of 16 px a character is 8 px wide, so the nine characters of "Game Mode"
  // take 72 px.
  EXPECT_EQ(label.x, rtl() ? 300 - 16 - 72 : 16);
  const ui::Style& style = root.children[0].style;
  // Comparing the whole set of edges also proves that the other three sides have no border.
  EXPECT_EQ(style.border, (ui::Edges{.bottom = ui::px(1)}));
  EXPECT_EQ(style.border_color, palette().border);
  EXPECT_EQ(style.background, palette().layer);
  // 3 rem is 48 px, the same as the padding and one line together, so the minimum starts to matter
  // for content shorter than a line.
  EXPECT_EQ(style.min_height, ui::rem(3));
}

TEST_P(ComponentTest, StatusIndicatorPutsTheDotAtTheReadingStart) {
  lay(StatusIndicator{.label = "Connected", .tone = Tone::Positive}.render(context));
  const Rect dot = at({0}).bounds, label = at({1}).bounds;
  EXPECT_EQ(dot.width, 8);
  EXPECT_EQ(dot.height, 8);
  EXPECT_EQ(dot.y, 4);  // centred on the 16 px line
  if (rtl()) {
    // The 8 px dot ends at the right edge, 300 - 8 = 292, and the label stops another 8 px before
    // it.
    EXPECT_EQ(dot.x, 292);
    EXPECT_EQ(label.right(), 292 - 8);
  } else {
    EXPECT_EQ(dot.x, 0);
    // Dot of 8 px plus a gap of 8 px.
    EXPECT_EQ(label.x, 16);
  }
  expect_text(at({1}), 12, 16, 400, palette().text_secondary);
  EXPECT_EQ(root.children[0].children[0].style.corner_radius, ui::px(9999));
}

// Uses the dark fixture and first confirms that the dark palette is in effect, because the
// expected colours are read from that same palette.
TEST_P(DarkComponentTest, ToneColours) {
  const Palette p = palette();
  EXPECT_EQ(p, dark_palette());
  const std::pair<Tone, Hsla> tones[] = {{Tone::Positive, p.success},
                                         {Tone::Caution, p.warning},
                                         {Tone::Critical, p.danger},
                                         {Tone::Neutral, p.text_tertiary}};
  for (const auto& [tone, colour] : tones) {
    // Needs no layout: the dot is the first child, and its background is set when the element is
    // rendered.
    const Element e = StatusIndicator{.label = "x", .tone = tone}.render(context);
    EXPECT_EQ(e.children.at(0).style.background, colour) << static_cast<int>(tone);
  }
}

TEST_P(ComponentTest, PageHeaderTextsAlignToTheReadingStart) {
  lay(PageHeader{.eyebrow = "KESTAL Core", .title = "Overview", .subtitle = "Live load"}.render(context));
  expect_text(at({0}), 12, 16, 400, palette().text_secondary);
  expect_text(at({1}), 28, 36, 300, palette().text_primary);
  expect_text(at({2}), 14, 20, 400, palette().text_secondary);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(at({i}).text.align, start());
  // The eyebrow's 16 px line and an 8 px gap put the title at 24. The width is the full 300
  // because the text box is stretched and the text is aligned inside it.
  EXPECT_EQ(at({1}).bounds, (Rect{0, 24, 300, 36}));
  // 24 + 36 + 8 = 68, the end of the title plus the same gap.
  EXPECT_EQ(at({2}).bounds.y, 68);
}

TEST_P(ComponentTest, SectionTitleAlignsByDirectionAndTheBodyKeepsTheChildrenInOrder) {
  std::vector<Element> children;
  children.push_back(ui::box(ui::Style{.height = ui::px(10)}));
  children.push_back(ui::box(ui::Style{.height = ui::px(20)}));
  lay(Section{.children = std::move(children), .title = "System load"}.render(context));
  expect_text(at({0}), 20, 28, 400, palette().text_primary);
  EXPECT_EQ(at({0}).text.align, start());
  // The title's 28 px line and a 16 px gap give 44; the body is 10 + 20 = 30 px high, so the
  // section adds no space between its children.
  EXPECT_EQ(at({1}).bounds, (Rect{0, 44, 300, 30}));
  EXPECT_EQ(at({1, 0}).bounds, (Rect{0, 44, 300, 10}));
  EXPECT_EQ(at({1, 1}).bounds, (Rect{0, 54, 300, 20}));
}

// Covers which optional parts become children of the tile, and in which order: label, value,
// caption, then bar or status. Works on the rendered tree without a layout.
TEST_P(ComponentTest, MetricTileParts) {
  const StatusIndicator status{.label = "Ready", .tone = Tone::Positive};
  struct Case {
    const char* name;
    MetricTile tile;
    std::size_t children;
    bool bar;
    bool status;
  };
  // The expected count is label and value plus the parts shown. The fourth case gives 4 and not 5,
  // since progress suppresses the status. The last shows that a progress of 0 is a set value and
  // differs from no progress.
  const Case cases[] = {
      {"label and value only", {.label = "Processor", .value = "12%"}, 2, false, false},
      {"caption", {.label = "Memory", .value = "8 GB", .caption = "of 16 GB"}, 3, false, false},
      {"status", {.status = status, .label = "Engine", .value = "On"}, 3, false, true},
      {"progress, status and caption: the bar wins",
       {.progress = 40, .status = status, .label = "Memory", .value = "8 GB", .caption = "of 16 GB"},
       4,
       true,
       false},
      {"progress of 0 still shows the track", {.progress = 0, .label = "Processor", .value = "0%"}, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Element tile = c.tile.render(context);
    ASSERT_EQ(tile.children.size(), c.children);
    EXPECT_EQ(tile.children[0].text, c.tile.label);
    EXPECT_EQ(tile.children[1].text, c.tile.value);
    if (c.tile.caption) {
      EXPECT_EQ(tile.children[2].text, *c.tile.caption);
    }
    // The bar or status comes last, and its shape tells which it is: a bar is a box holding one
    // box, the fill, while a status holds a dot and a label. In the first two cases the last child
    // is a text without children, so both checks give false.
    const Element& last = tile.children.back();
    EXPECT_EQ(
        last.kind == ui::ElementKind::Box && last.children.size() == 1 && last.children[0].kind == ui::ElementKind::Box,
        c.bar);
    EXPECT_EQ(last.children.size() == 2 && last.children[1].text == "Ready", c.status);
    EXPECT_EQ(tile.style.row_gap, ui::rem(0.5f));
    EXPECT_EQ(tile.style.background, palette().layer);
  }
}

TEST_P(ComponentTest, MetricTileTextsAndTheBarFollowTheDirection) {
  lay(MetricTile{.progress = 25, .label = "Processor", .value = "12%", .caption = "4 cores"}.render(context));
  expect_text(at({0}), 12, 16, 400, palette().text_secondary);
  expect_text(at({1}), 32, 40, 400, palette().text_primary);
  // A value in a normal tile uses the mono family; the compact test below expects a different one.
  EXPECT_EQ(at({1}).text.family, "IBM Plex Mono");
  expect_text(at({2}), 12, 16, 400, palette().text_tertiary);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(at({i}).text.align, start());

  const Rect track = at({3}).bounds, fill = at({3, 0}).bounds;
  // y adds up as 16 of padding, label 16, gap 8, value 40, gap 8, caption 16, gap 8, which is 112.
  // The width is 300 - 32 = 268.
  EXPECT_EQ(track, (Rect{16, 112, 268, 4}));
  // 25 percent of 268.
  EXPECT_EQ(fill.width, 67);
  EXPECT_EQ(fill.height, 4);
  // The fill starts at the reading start, so the edges compared are the right ones under
  // right-to-left and the left ones otherwise.
  EXPECT_EQ(rtl() ? fill.right() : fill.x, rtl() ? track.right() : track.x);
  EXPECT_EQ(root.children[0].children[3].style.background, palette().layer_raised);
  EXPECT_EQ(root.children[0].children[3].children[0].style.background, palette().link);
}

// The track's content is empty, so as a flex item it could give way to
// nothing: a tile held shorter than its content keeps its bar whole.
TEST_P(ComponentTest, AMetricTileHeldShorterThanItsContentKeepsItsBar) {
  Element tile = MetricTile{.progress = 25, .label = "Processor", .value = "12%", .caption = "4 cores"}.render(context);
  // The same tile needs 132 px when left alone, 112 + 4 + 16, so 80 px puts its children under
  // pressure to shrink.
  tile.style.height = ui::px(80);
  lay(std::move(tile));
  EXPECT_EQ(at({3}).bounds.height, 4);
  EXPECT_EQ(at({3, 0}).bounds.height, 4);
}

TEST_P(ComponentTest, CompactValuesAreCutWithAnEllipsisAndOthersWrap) {
  // 29 characters: 290 px at the compact size of 20 px and 464 px at 32 px. Both are more than the
  // 168 px that a 200 px tile leaves inside its padding, so both tiles have to deal with text that
  // is too wide.
  const std::string value = "Intel(R) Wi-Fi 6 AX201 160MHz";
  lay(MetricTile{.label = "Adapter", .value = value, .compact = true}.render(context), 200);
  const ui::LayoutBox& compact = at({1});
  expect_text(compact, 20, 28, 400, palette().text_primary);
  EXPECT_NE(compact.text.family, "IBM Plex Mono");
  EXPECT_EQ(compact.lines, 1);
  EXPECT_TRUE(compact.truncated());
  EXPECT_EQ(compact.bounds.width, 168);
  EXPECT_EQ(compact.bounds.height, 28);
  EXPECT_EQ(compact.text.align, start());

  lay(MetricTile{.label = "Adapter", .value = value}.render(context), 200);
  const ui::LayoutBox& full = at({1});
  EXPECT_FALSE(full.truncated());
  EXPECT_GT(full.lines, 1);
  // The box grows by one full line height of 40 px per wrapped line, so no line is cut off.
  EXPECT_EQ(full.bounds.height, full.lines * 40.0f);
}

// A caption from the system may hold a name with nowhere to break: in a
// compact tile it stays on its line inside the tile, cut with "…", and its
// whole text is the tooltip. Other tiles' captions still wrap.
TEST_P(ComponentTest, CompactCaptionsAreCutWithAnEllipsisAndShowTheWholeTextInTheirTooltip) {
  // The run of W alone is 120 * 6 = 720 px wide and has no space to break at, against 168 px of
  // room.
  const std::string caption = "5 GHz \u00B7 " + std::string(120, 'W');
  lay(MetricTile{.label = "Connection", .value = "Wi-Fi 6", .caption = caption, .compact = true}.render(context), 200);
  const ui::LayoutBox& tile = at({});
  const ui::LayoutBox& cut = at({2});
  expect_text(cut, 12, 16, 400, palette().text_tertiary);
  EXPECT_EQ(cut.lines, 1);
  EXPECT_TRUE(cut.truncated());
  EXPECT_EQ(cut.bounds.height, 16);
  EXPECT_GE(cut.bounds.x, tile.bounds.x);
  EXPECT_LE(cut.bounds.right(), tile.bounds.right());
  EXPECT_EQ(cut.text.align, start());
  // Asks at the middle of the caption's box, as a pointer resting there would, and must get the
  // uncut text back.
  const auto tooltip =
      ui_runtime::tooltip_at(layout, {cut.bounds.x + cut.bounds.width / 2, cut.bounds.y + cut.bounds.height / 2});
  ASSERT_TRUE(tooltip.has_value());
  EXPECT_EQ(tooltip->text, caption);

  // 60 letters make 360 px, still too wide for one line. Without compact the run is broken across
  // lines and nothing is cut.
  lay(MetricTile{.label = "Connection", .value = "Wi-Fi 6", .caption = "5 GHz " + std::string(60, 'W')}.render(context),
      200);
  EXPECT_FALSE(at({2}).truncated());
  EXPECT_GT(at({2}).lines, 1);
}

// Puts a status and a tile with a bar in one row, so that border, dot, track and fill are painted
// in a single pass.
TEST_P(ComponentTest, PaintedColours) {
  using ui::testing::RecordingCanvas;
  Element row = list_row(context);
  row.child(StatusIndicator{.label = "Failed", .tone = Tone::Critical}.render(context));
  row.child(MetricTile{.progress = 50, .label = "Disk", .value = "1"}.render(context));
  lay(std::move(row));
  RecordingCanvas canvas;
  ui::paint_layout(layout, canvas, {.direction = GetParam()});

  // Looks for a call with exactly this rectangle and colour. The theme's colour is converted
  // first, because the canvas records the painted form.
  const auto has = [&](RecordingCanvas::Op op, const Rect& rect, const Hsla& colour) {
    for (const RecordingCanvas::Call& call : canvas.of(op)) {
      if (call.rect == rect && call.color == ui::to_color(colour)) return true;
    }
    return false;
  };
  const Palette p = palette();
  const Rect row_box = at({}).bounds;
  // The border is drawn as a filled strip of 1 px along the bottom of the row, across its full
  // width.
  EXPECT_TRUE(has(RecordingCanvas::Op::FillRect, {0, row_box.bottom() - 1, 300, 1}, p.border)) << "bottom border";
  EXPECT_TRUE(has(RecordingCanvas::Op::FillRoundedRect, at({0, 0}).bounds, p.danger)) << "dot";
  // This tile has no caption, so the bar is its third child, index 2, and the fill is the bar's
  // one child.
  const Rect track = at({1, 2}).bounds, fill = at({1, 2, 0}).bounds;
  EXPECT_TRUE(has(RecordingCanvas::Op::FillRect, track, p.layer_raised)) << "track";
  EXPECT_TRUE(has(RecordingCanvas::Op::FillRect, fill, p.link)) << "fill";
  EXPECT_EQ(fill.width, track.width / 2);
  EXPECT_EQ(rtl() ? fill.right() : fill.x, rtl() ? track.right() : track.x);
  // The style asks for a radius of 9999, and the painter reduces it to 4 for the 8 px dot. The
  // loop cannot pass on an empty list, as the dot check above already needs one such call.
  for (const RecordingCanvas::Call& call : canvas.of(RecordingCanvas::Op::FillRoundedRect)) {
    EXPECT_EQ(call.radius, 4);  // cut to half the side: a circle
  }
}

}  // namespace
}  // namespace kc::ui_theme
