/*
 * Builds element trees from the palette and direction of the context passed in. The style helpers
 * return boxes for callers to fill, and the components combine them: rows start from row_style and
 * most texts go through aligned_text, which is how both follow the reading direction, while
 * MetricTile extends `surface` and nests a StatusIndicator. Three of the components copy their
 * texts and can render repeatedly; Section gives its contents away and renders once.
 */
#include "kc/ui-theme/components.hpp"

#include "kc/ui-theme/appearance.hpp"

#include <utility>

namespace kc::ui_theme {

namespace {

using ui::Align;
using ui::Direction;
using ui::Edges;
using ui::Element;
using ui::percent;
using ui::px;
using ui::rem;
using ui::Style;
using ui::TextStyle;

// Sizes are in rem and scale with the theme's font size: 0.75 is 12 px at 16 px. Family, wrapping
// and alignment stay at their defaults for callers to set.
TextStyle text_style(float size, float line_height, std::uint16_t weight, Hsla color) {
  return {.size = rem(size), .line_height = rem(line_height), .weight = weight, .color = color};
}

// Sets both axes, so the spacing holds whichever way the container runs.
void set_gap(Style& style, ui::Length gap) {
  style.row_gap = gap;
  style.column_gap = gap;
}

Style row_style(const ThemeContext& context) {
  Style style;
  style.direction = row_direction(context);
  return style;
}

// A text block aligned to the reading start.
Element aligned_text(const ThemeContext& context, ui::ElementText content, TextStyle text) {
  // Replaces any alignment already set in `text`; callers choose only the other properties.
  text.align = start_alignment(context);
  return ui::text(std::move(content), Style{.text = std::move(text)});
}

}  // namespace

// Reversing the row mirrors it without reordering: callers add children in reading order and the
// first one lands at the reading start.
ui::Direction row_direction(const ThemeContext& context) {
  return right_to_left(context) ? Direction::RowReverse : Direction::Row;
}

ui::TextAlign start_alignment(const ThemeContext& context) {
  return right_to_left(context) ? ui::TextAlign::Right : ui::TextAlign::Left;
}

Element surface(const ThemeContext& context) {
  Style style;
  style.direction = Direction::Column;
  style.grow = 1;
  style.shrink = 1;
  // A zero basis makes the siblings share the whole width and not just what their contents leave
  // over, so three of them in a row come out equal however long their texts are.
  style.basis = percent(0);
  // Without an explicit zero, flex layout would not shrink the column below its content's minimum
  // width, and one long word would upset the equal shares.
  style.min_width = px(0);
  style.padding = Edges::all(rem(1));
  set_gap(style, rem(0.75f));
  style.background = palette_for(context).layer;
  return ui::box(std::move(style));
}

Element row_container(const ThemeContext& context) {
  const Palette palette = palette_for(context);
  Style style = row_style(context);
  style.align_items = Align::Center;
  style.height = rem(3);
  style.padding = Edges::symmetric(px(0), rem(1));
  set_gap(style, rem(1));
  style.background = palette.layer_raised;
  style.text = text_style(0.875f, 1.125f, 600, palette.text_primary);
  return ui::box(std::move(style));
}

Element card(const ThemeContext& context) {
  Style style = row_style(context);
  // Stretching also keeps a shorter child from leaving a patch of the divider colour below it.
  style.align_items = Align::Stretch;
  set_gap(style, px(1));
  style.background = palette_for(context).background;
  return ui::box(std::move(style));
}

Element list_row(const ThemeContext& context) {
  const Palette palette = palette_for(context);
  Style style = row_style(context);
  style.align_items = Align::Center;
  // A minimum, unlike the fixed height of row_container, lets wrapped text make the row taller.
  style.min_height = rem(3);
  style.padding = Edges::symmetric(rem(0.75f), rem(1));
  set_gap(style, rem(1));
  style.background = palette.layer;
  style.border = Edges{.bottom = px(1)};
  style.border_color = palette.border;
  return ui::box(std::move(style));
}

Hsla tone_color(Tone tone, const Palette& palette) {
  switch (tone) {
    case Tone::Positive: return palette.success;
    case Tone::Caution: return palette.warning;
    case Tone::Critical: return palette.danger;
    // Leaves the switch for the shared return, which also covers a value outside the enum. With no
    // default label, compilers can warn when a new tone is not handled.
    case Tone::Neutral: break;
  }
  return palette.text_tertiary;
}

Element StatusIndicator::render(const ThemeContext& context) const {
  const Palette palette = palette_for(context);
  Style style = row_style(context);
  style.align_items = Align::Center;
  set_gap(style, rem(0.5f));
  // Set on the row because the label is created without a style of its own.
  style.text = text_style(0.75f, 1, 400, palette.text_secondary);
  // A label squeezed onto two lines runs from the reading start.
  style.text.align = start_alignment(context);

  Style dot;
  dot.width = rem(0.5f);
  dot.height = rem(0.5f);
  dot.shrink = 0;  // a squeezed row keeps the dot round
  // Far more than half the dot's side, which is 4 px at a 16 px rem, so the corners meet in a
  // circle.
  dot.corner_radius = px(9999);
  dot.background = tone_color(tone, palette);

  return ui::box(std::move(style)).child(ui::box(std::move(dot))).child(ui::text(label));
}

Element PageHeader::render(const ThemeContext& context) const {
  const Palette palette = palette_for(context);
  Style style;
  style.direction = Direction::Column;
  set_gap(style, rem(0.5f));
  return ui::box(std::move(style))
      .child(aligned_text(context, eyebrow, text_style(0.75f, 1, 400, palette.text_secondary)))
      .child(aligned_text(context, title, text_style(1.75f, 2.25f, 300, palette.text_primary)))
      .child(aligned_text(context, subtitle, text_style(0.875f, 1.25f, 400, palette.text_secondary)));
}

Element MetricTile::render(const ThemeContext& context) const {
  const Palette palette = palette_for(context);
  Element tile = surface(context);
  // Tightens the 0.75 rem gap that `surface` set.
  set_gap(tile.style, rem(0.5f));

  tile.child(aligned_text(context, label, text_style(0.75f, 1, 400, palette.text_secondary)));

  if (compact) {
    TextStyle value_text = text_style(1.25f, 1.75f, 400, palette.text_primary);
    value_text.wrap = ui::TextWrap::Ellipsis;
    Element value_element = aligned_text(context, value, std::move(value_text));
    // Clipping also lets the value shrink below its one-line width.
    value_element.style.overflow = ui::Overflow::Clip;
    tile.child(std::move(value_element));
  } else {
    TextStyle value_text = text_style(2, 2.5f, 400, palette.text_primary);
    // Digits of equal width keep the figure from shifting sideways as its value changes.
    value_text.family = std::string(kMonoFamily);
    tile.child(aligned_text(context, value, std::move(value_text)));
  }

  if (caption) {
    TextStyle caption_text = text_style(0.75f, 1, 400, palette.text_tertiary);
    if (compact) caption_text.wrap = ui::TextWrap::Ellipsis;
    Element caption_element = aligned_text(context, *caption, std::move(caption_text));
    // A name from the system with no place to break would otherwise widen the tile past its row.
    if (compact) caption_element.style.overflow = ui::Overflow::Clip;
    tile.child(std::move(caption_element));
  }

  // Tests presence, not the number: a progress of 0 still draws the empty track and still hides
  // the status.
  if (progress) {
    // Being a row in the reading direction, the track fills from the right edge under
    // right-to-left.
    Style track = row_style(context);
    track.width = percent(100);
    track.height = rem(0.25f);
    track.shrink = 0;  // its content is empty: given way, the bar would vanish
    track.background = palette.layer_raised;
    Style fill;
    // Relative to the track, so 25 covers a quarter of it.
    fill.width = percent(*progress);
    fill.height = percent(100);
    fill.background = palette.link;
    tile.child(ui::box(std::move(track)).child(ui::box(std::move(fill))));
  } else if (status) {
    tile.child(status->render(context));
  }
  return tile;
}

// Callable only on an rvalue, as in `std::move(section).render(context)`; the title and children
// are moved from, so the section must not be rendered again.
Element Section::render(const ThemeContext& context) && {
  const Palette palette = palette_for(context);
  Style style;
  style.direction = Direction::Column;
  set_gap(style, rem(1));

  // The children get a column of their own, without a gap, so the 1 rem above separates only the
  // title from the body. Children that need space between them must bring it.
  Element body = ui::box(Style{.direction = Direction::Column});
  body.children = std::move(children);

  return ui::box(std::move(style))
      .child(aligned_text(context, std::move(title), text_style(1.25f, 1.75f, 400, palette.text_primary)))
      .child(std::move(body));
}

}  // namespace kc::ui_theme
