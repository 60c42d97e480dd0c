// The interface's twenty colours, in a light and a dark variant.
//
// Views never keep a palette between renders: they ask for the one of the
// theme mode in effect (`palette_for`) every time they build their tree, so
// a theme change shows on the next redraw. Plain values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kc/ui/style.hpp"

namespace kc::ui_theme {

using ui::Hsla;

// Entries are used both by name and by position (0 `background` .. 19
// `danger`); the member order is the position order.
struct Palette {
  Hsla background;
  Hsla layer;
  Hsla layer_raised;
  Hsla layer_hover;
  Hsla layer_selected;
  Hsla title_bar;
  Hsla border;
  Hsla border_strong;
  Hsla text_primary;
  Hsla text_secondary;
  Hsla text_tertiary;
  Hsla text_on_color;
  Hsla accent;
  Hsla accent_hover;
  Hsla accent_active;
  Hsla link;
  Hsla focus;
  Hsla success;
  Hsla warning;
  Hsla danger;

  static constexpr std::size_t kSize = 20;

  // Entry by position; `index` must be below kSize.
  [[nodiscard]] const Hsla& at(std::size_t index) const;

  friend constexpr bool operator==(const Palette&, const Palette&) = default;
};

[[nodiscard]] Palette light_palette();
[[nodiscard]] Palette dark_palette();

// The HSL form of an sRGB colour given as 0xRRGGBB, alpha 1: hue as a
// fraction of a turn, computed in double and held as the nearest floats.
[[nodiscard]] Hsla hsla_from_rgb(std::uint32_t rgb);
// The nearest 0xRRGGBB of a colour, ignoring alpha.
[[nodiscard]] std::uint32_t rgb_from_hsla(const Hsla& color);

}  // namespace kc::ui_theme
