/*
 * Builds the views behind the component images: one function per entry, listed in a constant table
 * with its name and size. Each function makes its component from a ThemeContext, chooses texts by
 * reading direction through pick and passes the result through frame, which adds the padding,
 * background and text style of a window. Nothing is kept between calls, so the same table can be
 * drawn for any theme and direction.
 */
#include "component_fixtures.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kc/text/bidi.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-theme/sparkline.hpp"

namespace kc::ui_theme::fixtures {

namespace {

using ui::Element;

// Returns one of its two pointers without copying the text, which is fine for the string literals
// passed here.
const char* pick(const ThemeContext& context, const char* english, const char* arabic) {
  return right_to_left(context) ? arabic : english;
}

// The window around a fixture: the theme's text font and colour, as the shell sets them.
Element frame(const ThemeContext& context, Element content) {
  const Palette palette = palette_for(context);
  ui::Style style;
  style.padding = ui::Edges::all(ui::rem(1));
  style.background = palette.background;
  style.grow = 1;
  // A context without a theme falls back to the Latin family, just as palette_for falls back to
  // the light palette, so a fixture can be built before a theme is applied.
  style.text.family = context.theme() ? context.theme()->font_family : std::string(kSansFamily);
  style.text.color = palette.text_primary;
  return ui::box(std::move(style)).child(std::move(content));
}

Element surface_fixture(const ThemeContext& c) {
  return frame(c, surface(c)
                      .child(ui::text(pick(c, "Performance mode", "وضع الأداء")))
                      .child(ui::text(pick(c, "Eight optimizations", "ثمانية تحسينات"))));
}

Element row_container_fixture(const ThemeContext& c) {
  return frame(
      c,
      row_container(c).child(ui::text(pick(c, "Optimization", "التحسين"))).child(ui::text(pick(c, "State", "الحالة"))));
}

// The first two tiles have a progress bar and the third has none, so the card shows both kinds
// side by side.
Element card_fixture(const ThemeContext& c) {
  return frame(
      c, card(c)
             .child(MetricTile{.progress = 42, .label = pick(c, "Processor", "المعالج"), .value = "42%"}.render(c))
             .child(MetricTile{.progress = 63, .label = pick(c, "Memory", "الذاكرة"), .value = "63%"}.render(c))
             .child(MetricTile{.label = pick(c, "Footprint", "البصمة"), .value = "38 MB"}.render(c)));
}

Element list_row_fixture(const ThemeContext& c) {
  Element row = list_row(c);
  // The label grows to take the free width, which pushes the status to the far end of the row.
  row.child(ui::text(pick(c, "Game Mode", "وضع الألعاب"), ui::Style{.grow = 1}));
  row.child(StatusIndicator{.label = pick(c, "Applied", "مطبّق"), .tone = Tone::Positive}.render(c));
  // Moved because the row is a named variable, and frame takes its content by value.
  return frame(c, std::move(row));
}

// One line for each of four tones, so a change to a status colour shows up in this one image.
Element status_fixture(const ThemeContext& c) {
  Element column = ui::box(ui::Style{.row_gap = ui::rem(0.5f)});
  column.child(StatusIndicator{.label = pick(c, "Connected", "متصل"), .tone = Tone::Positive}.render(c));
  column.child(StatusIndicator{.label = pick(c, "Disconnected", "غير متصل"), .tone = Tone::Caution}.render(c));
  column.child(StatusIndicator{.label = pick(c, "Failed", "فشل"), .tone = Tone::Critical}.render(c));
  column.child(StatusIndicator{.label = pick(c, "Connecting", "جارٍ الاتصال"), .tone = Tone::Neutral}.render(c));
  return frame(c, std::move(column));
}

Element page_header_fixture(const ThemeContext& c) {
  // The eyebrow stays in Latin letters in both directions, so the Arabic view also shows a Latin
  // line set to the reading start.
  return frame(c, PageHeader{.eyebrow = "KESTAL Core",
                             .title = pick(c, "Overview", "نظرة عامة"),
                             .subtitle = pick(c, "Live load of this PC", "الحمل الحالي لهذا الجهاز")}
                      .render(c));
}

// Values as the pages hand them over: formatted ones and names from outside
// in isolated runs, so that "-52 dBm" keeps its sign and unit in Arabic too.
Element metric_tiles_fixture(const ThemeContext& c) {
  // The row takes its direction from the context, so the first tile is on the right under
  // right-to-left.
  Element row = ui::box(ui::Style{.direction = row_direction(c), .column_gap = ui::rem(1)});
  // Has both progress and a status on purpose: the bar takes precedence, and the "x" must not
  // appear in the image.
  row.child(MetricTile{.progress = 75,
                       .status = StatusIndicator{.label = "x", .tone = Tone::Critical},
                       .label = pick(c, "Memory", "الذاكرة"),
                       .value = text::isolate_ltr("12 GB"),
                       .caption = pick(c, "of ", "من ") + text::isolate_ltr("16 GB")}
                .render(c));
  // Compact and without progress, so here the status is shown.
  row.child(MetricTile{.status = StatusIndicator{.label = pick(c, "Good", "جيد"), .tone = Tone::Positive},
                       .label = pick(c, "Signal", "الإشارة"),
                       .value = text::isolate_ltr("-52 dBm"),
                       .compact = true}
                .render(c));
  // An adapter name comes from outside the program, so its direction is not assumed and it goes
  // through isolate_external instead of isolate_ltr. Its length also tests how a compact tile
  // copes with a long value.
  row.child(MetricTile{.label = pick(c, "Adapter", "المحوّل"),
                       .value = text::isolate_external("Intel(R) Wi-Fi 6 AX201 160MHz"),
                       .caption = text::isolate_ltr("5 GHz"),
                       .compact = true}
                .render(c));
  return frame(c, std::move(row));
}

Element section_fixture(const ThemeContext& c) {
  // Filled by push_back because Section takes its children as a vector; it is then moved in, which
  // spares a copy of the element trees.
  std::vector<Element> children;
  children.push_back(list_row(c).child(ui::text(pick(c, "Memory Integrity", "تكامل الذاكرة"))));
  children.push_back(list_row(c).child(ui::text(pick(c, "Do not disturb", "عدم الإزعاج"))));
  return frame(c, Section{.children = std::move(children),
                          .title = pick(c, "Windows settings to review", "إعدادات Windows للمراجعة")}
                      .render(c));
}

Element sparkline_fixture(const ThemeContext& c) {
  // Fourteen samples, where an empty one is a missing measurement. There is a gap of one and a gap
  // of two, and the jump from 9 to 31 gives the line a clear peak.
  std::vector<std::optional<float>> history{4.0f,  6.5f, 5.0f,         12.0f,        std::nullopt, 9.0f, 31.0f,
                                            18.0f, 7.0f, std::nullopt, std::nullopt, 5.5f,         6.0f, 4.5f};
  // Full width of the frame but a fixed height of 28 px, so the picture's scale does not depend on
  // the space left over.
  return frame(c, sparkline(latency_sparkline(std::move(history), c),
                            ui::Style{.width = ui::percent(100), .height = ui::px(28)}));
}

// Holds views and function pointers, no built elements, so it can be constexpr; the trees are made
// when build is called. A new fixture needs its function above and a row here.
constexpr std::array kFixtures{
    Fixture{"surface", {320, 140}, surface_fixture},
    Fixture{"row-container", {320, 80}, row_container_fixture},
    Fixture{"card", {480, 160}, card_fixture},
    Fixture{"list-row", {320, 90}, list_row_fixture},
    Fixture{"status-indicator", {240, 120}, status_fixture},
    Fixture{"page-header", {360, 130}, page_header_fixture},
    Fixture{"metric-tile", {640, 180}, metric_tiles_fixture},
    Fixture{"section", {360, 200}, section_fixture},
    Fixture{"sparkline", {240, 60}, sparkline_fixture},
};

}  // namespace

// The span points into a constant with static lifetime, so it stays valid after the call.
std::span<const Fixture> component_fixtures() { return kFixtures; }

}  // namespace kc::ui_theme::fixtures
