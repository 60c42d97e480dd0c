/*
 * Holds both palettes as literal HSL values and converts colours between 0xRRGGBB and HSL. One
 * table of member pointers ties positions to names: the palettes are filled through it and `at`
 * reads through it, so the table, the member order and both value lists must stay in step. The
 * palettes do not call the converters; their literals are the results hsla_from_rgb gives for the
 * hex codes beside them.
 */
#include "kc/ui-theme/palette.hpp"

#include <algorithm>
#include <cmath>

namespace kc::ui_theme {

namespace {

// Must follow the declaration order of Palette. An entry too many fails to compile, but a missing
// one leaves a null member pointer at the end and two swapped ones silently exchange colours.
constexpr std::array<Hsla Palette::*, Palette::kSize> kEntries{
    &Palette::background,     &Palette::layer,          &Palette::layer_raised,  &Palette::layer_hover,
    &Palette::layer_selected, &Palette::title_bar,      &Palette::border,        &Palette::border_strong,
    &Palette::text_primary,   &Palette::text_secondary, &Palette::text_tertiary, &Palette::text_on_color,
    &Palette::accent,         &Palette::accent_hover,   &Palette::accent_active, &Palette::link,
    &Palette::focus,          &Palette::success,        &Palette::warning,       &Palette::danger,
};

// The floats are written out rather than converted at start-up, so every
// build holds the same bits whatever its floating-point code generation.
Palette from_entries(const std::array<Hsla, Palette::kSize>& values) {
  Palette palette{};
  for (std::size_t i = 0; i < Palette::kSize; ++i) palette.*kEntries[i] = values[i];
  return palette;
}

}  // namespace

// The index is not checked. The reference points into this palette, so one taken from a temporary
// such as `light_palette().at(0)` must not outlive the expression.
const Hsla& Palette::at(std::size_t index) const { return this->*kEntries[index]; }

// Worked example, #0f62fe: the channels are 15, 98 and 254 of 255, so l = 269/510 = 0.527, s =
// 239/241 = 0.992 and h = ((15 - 98)/239 + 4)/6 = 0.609. Bits above the lowest 24 are masked off.
Hsla hsla_from_rgb(std::uint32_t rgb) {
  const double r = ((rgb >> 16) & 0xff) / 255.0;
  const double g = ((rgb >> 8) & 0xff) / 255.0;
  const double b = (rgb & 0xff) / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double l = (max + min) / 2;
  double h = 0, s = 0;
  // Greys keep hue and saturation 0; their zero spread would otherwise be a divisor below.
  if (max != min) {
    const double d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max == r) {
      // Hues just below red come out negative, and adding 6 wraps them round: #da1e28 gives (30 -
      // 40)/188 + 6 = 5.947, which is 0.991 of a turn.
      h = (g - b) / d + (g < b ? 6 : 0);
    } else if (max == g) {
      h = (b - r) / d + 2;
    } else {
      h = (r - g) / d + 4;
    }
    // Until here the hue counts sixths of a turn, with red at 0, green at 2 and blue at 4.
    h /= 6;
  }
  return {static_cast<float>(h), static_cast<float>(s), static_cast<float>(l), 1.0f};
}

std::uint32_t rgb_from_hsla(const Hsla& color) {
  const double h = color.h, s = color.s, l = color.l;
  // q is the largest channel and p the smallest: for #0f62fe they are 254/255 and 15/255. A
  // saturation of 0 makes both equal to l, so every channel matches whatever the hue.
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const double p = 2 * l - q;
  const auto channel = [&](double t) {
    // The red and blue offsets can leave the range 0 to 1; dropping the whole turns brings 1.32
    // back to 0.32 and -0.2 to 0.8.
    t -= std::floor(t);
    double v;
    // Round the turn a channel climbs from p to q, stays at q, falls back and rests at p. The
    // green of #0f62fe, at t = 0.609, is on the falling part: 0.059 + 0.937 × 0.347 = 0.384, which
    // is 98 of 255.
    if (t < 1.0 / 6) {
      v = p + (q - p) * 6 * t;
    } else if (t < 0.5) {
      v = q;
    } else if (t < 2.0 / 3) {
      v = p + (q - p) * (2.0 / 3 - t) * 6;
    } else {
      v = p;
    }
    // Rounding to nearest absorbs the float error of the stored values, where truncation could
    // land one step low. The clamp keeps each channel within its eight bits, so the shifts below
    // cannot overlap.
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return channel(h + 1.0 / 3) << 16 | channel(h) << 8 | channel(h - 1.0 / 3);
}

// Rows go by position, so a new colour needs its row at the same place in both palettes. Here
// `link` and `focus` equal `accent`, and `layer_raised` is as white as the background.
Palette light_palette() {
  return from_entries({{
      {0, 0, 1, 1},                                   // #ffffff background
      {0, 0, 0.956862748f, 1},                        // #f4f4f4 layer
      {0, 0, 1, 1},                                   // #ffffff layer_raised
      {0, 0, 0.909803927f, 1},                        // #e8e8e8 layer_hover
      {0, 0, 0.87843138f, 1},                         // #e0e0e0 layer_selected
      {0, 0, 1, 1},                                   // #ffffff title_bar
      {0, 0, 0.87843138f, 1},                         // #e0e0e0 border
      {0, 0, 0.552941203f, 1},                        // #8d8d8d border_strong
      {0, 0, 0.0862745121f, 1},                       // #161616 text_primary
      {0, 0, 0.321568638f, 1},                        // #525252 text_secondary
      {0, 0, 0.435294122f, 1},                        // #6f6f6f text_tertiary
      {0, 0, 1, 1},                                   // #ffffff text_on_color
      {0.608786643f, 0.991701245f, 0.527450979f, 1},  // #0f62fe accent
      {0.608695686f, 1, 0.450980395f, 1},             // #0050e6 accent_hover
      {0.618589759f, 1, 0.305882365f, 1},             // #002d9c accent_active
      {0.608786643f, 0.991701245f, 0.527450979f, 1},  // #0f62fe link
      {0.608786643f, 0.991701245f, 0.527450979f, 1},  // #0f62fe focus
      {0.381333351f, 0.634517789f, 0.386274517f, 1},  // #24a148 success
      {0.130062312f, 0.884297609f, 0.525490224f, 1},  // #f1c21b warning
      {0.991134703f, 0.758064508f, 0.486274511f, 1},  // #da1e28 danger
  }});
}

// The three accent shades, `text_on_color` and `warning` match the light palette, while `link` is
// lighter than `accent` and `focus` is white. `border` equals `layer_raised` and `layer_selected`,
// so it does not stand out against those two.
Palette dark_palette() {
  return from_entries({{
      {0, 0, 0.0862745121f, 1},                       // #161616 background
      {0, 0, 0.149019614f, 1},                        // #262626 layer
      {0, 0, 0.223529413f, 1},                        // #393939 layer_raised
      {0, 0, 0.200000003f, 1},                        // #333333 layer_hover
      {0, 0, 0.223529413f, 1},                        // #393939 layer_selected
      {0, 0, 0.0431372561f, 1},                       // #0b0b0b title_bar
      {0, 0, 0.223529413f, 1},                        // #393939 border
      {0, 0, 0.435294122f, 1},                        // #6f6f6f border_strong
      {0, 0, 0.956862748f, 1},                        // #f4f4f4 text_primary
      {0, 0, 0.776470602f, 1},                        // #c6c6c6 text_secondary
      {0, 0, 0.65882355f, 1},                         // #a8a8a8 text_tertiary
      {0, 0, 1, 1},                                   // #ffffff text_on_color
      {0.608786643f, 0.991701245f, 0.527450979f, 1},  // #0f62fe accent
      {0.608695686f, 1, 0.450980395f, 1},             // #0050e6 accent_hover
      {0.618589759f, 1, 0.305882365f, 1},             // #002d9c accent_active
      {0.605734766f, 1, 0.635294139f, 1},             // #4589ff link
      {0, 0, 1, 1},                                   // #ffffff focus
      {0.380376339f, 0.488189012f, 0.501960814f, 1},  // #42be65 success
      {0.130062312f, 0.884297609f, 0.525490224f, 1},  // #f1c21b warning
      {0.991329491f, 0.945355177f, 0.641176462f, 1},  // #fa4d56 danger
  }});
}

}  // namespace kc::ui_theme
