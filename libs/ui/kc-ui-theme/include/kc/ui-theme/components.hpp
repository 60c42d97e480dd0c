// The shared vocabulary the shell and the pages are built from: four style
// helpers returning pre-styled, empty containers, and four components that
// views create as values and turn into elements.
//
// Everything here reads the palette of the theme in effect and the layout
// direction when it builds, so a change of either shows on the next render;
// nothing is cached. Under right-to-left every row runs from the right edge
// and texts align right. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_theme {

// A flex column that shares the free space equally with its siblings;
// padding 1 rem, gap 0.75 rem, background `layer`.
[[nodiscard]] ui::Element surface(const ThemeContext& context);
// A table's header row: 3 rem high, text 0.875 rem semibold for its cells.
[[nodiscard]] ui::Element row_container(const ThemeContext& context);
// A row of children stretched to its height, 1 px apart, so the `background`
// behind them shows as divider lines.
[[nodiscard]] ui::Element card(const ThemeContext& context);
// A list row at least 3 rem high with a 1 px bottom border.
[[nodiscard]] ui::Element list_row(const ThemeContext& context);

// The direction of a row under the layout direction in effect.
[[nodiscard]] ui::Direction row_direction(const ThemeContext& context);
// Left, or right under right-to-left.
[[nodiscard]] ui::TextAlign start_alignment(const ThemeContext& context);

enum class Tone : std::uint8_t { Positive = 0, Caution = 1, Critical = 2, Neutral = 3 };

[[nodiscard]] Hsla tone_color(Tone tone, const Palette& palette);

// A coloured dot before a short label.
struct StatusIndicator {
  ui::ElementText label;
  Tone tone = Tone::Neutral;

  [[nodiscard]] ui::Element render(const ThemeContext& context) const;
};

// The heading block every page places first; all three texts always show.
struct PageHeader {
  ui::ElementText eyebrow;
  ui::ElementText title;
  ui::ElementText subtitle;

  [[nodiscard]] ui::Element render(const ThemeContext& context) const;
};

// One figure in a `surface`: label, value, optional caption, then either a
// progress bar or a status; with both present the bar wins.
struct MetricTile {
  std::optional<float> progress{};  // percent, 0 to 100; not clamped here
  std::optional<StatusIndicator> status{};
  ui::ElementText label;
  ui::ElementText value;
  std::optional<ui::ElementText> caption{};
  // The value on one line at 1.25 rem and the caption on one line, each cut
  // with "…" (the whole text in its tooltip); otherwise large monospaced
  // figures and a caption, both wrapping.
  bool compact = false;

  [[nodiscard]] ui::Element render(const ThemeContext& context) const;
};

// A titled block; the body holds the children in their order.
struct Section {
  std::vector<ui::Element> children;
  ui::ElementText title;

  // Moves the children into the tree.
  [[nodiscard]] ui::Element render(const ThemeContext& context) &&;
};

}  // namespace kc::ui_theme
