/*
 * Builds the light and dark default configurations and copies one of them into a live Theme. A
 * Theme holds both configurations beside the values in use: change_mode picks one by mode,
 * overwrites the colours, applies the optional settings that are present and last derives the
 * translucent colours from the result. The defaults are built on first use and handed out by
 * reference, while from_defaults copies them, so a Theme can be altered without touching them.
 */
#include "kc/ui-theme/theme.hpp"

#include "kc/ui-theme/palette.hpp"

namespace kc::ui_theme {

namespace {

// The colour comes in by value, so the caller's own copy keeps its alpha.
Hsla with_alpha(Hsla color, float alpha) {
  color.a = alpha;
  return color;
}

// The library's neutral look: a grey scale with one blue, system fonts and
// soft corners. The interface paints most of it over; what it leaves (the
// text on status colours) comes from here.
ThemeConfig make_config(bool dark) {
  const auto c = [](std::uint32_t rgb) { return hsla_from_rgb(rgb); };
  const Hsla bg = c(dark ? 0x0a0a0a : 0xffffff);
  const Hsla fg = c(dark ? 0xfafafa : 0x0a0a0a);
  const Hsla muted = c(dark ? 0x262626 : 0xf5f5f5);
  const Hsla muted_fg = c(dark ? 0xa3a3a3 : 0x737373);
  const Hsla border = c(dark ? 0x262626 : 0xe5e5e5);
  const Hsla primary = c(dark ? 0xfafafa : 0x171717);
  const Hsla primary_fg = c(dark ? 0x171717 : 0xfafafa);
  const Hsla primary_hover = c(dark ? 0xe5e5e5 : 0x262626);
  const Hsla primary_pressed = c(dark ? 0xd4d4d4 : 0x404040);
  const Hsla secondary = c(dark ? 0x262626 : 0xf5f5f5);
  const Hsla secondary_hover = c(dark ? 0x2e2e2e : 0xebebeb);
  const Hsla secondary_pressed = c(dark ? 0x363636 : 0xe0e0e0);
  const Hsla blue = c(dark ? 0x60a5fa : 0x2563eb);
  const Hsla white = c(0xffffff);

  // Value-initialised, so a role without a line below gets a defined default rather than an
  // indeterminate value.
  ThemeColors k{};
  k.window_background = bg;
  k.overlay = with_alpha(c(0x000000), 0.5f);
  k.popover_background = bg;
  k.popover_text = fg;
  k.title_bar_background = bg;
  k.title_bar_border = border;
  k.window_border = border;
  k.text = fg;
  k.muted_background = muted;
  k.muted_text = muted_fg;
  k.border = border;
  k.input_border = border;
  k.focus_ring = blue;
  k.selection = with_alpha(blue, 0.3f);
  k.link_text = blue;
  k.accent_background = secondary;
  k.accent_text = fg;
  k.primary = primary;
  k.primary_hover = primary_hover;
  k.primary_pressed = primary_pressed;
  k.primary_text = primary_fg;
  k.primary_button_background = primary;
  k.primary_button_hover_background = primary_hover;
  k.primary_button_pressed_background = primary_pressed;
  k.primary_button_text = primary_fg;
  k.secondary_background = secondary;
  k.secondary_hover_background = secondary_hover;
  k.secondary_pressed_background = secondary_pressed;
  k.secondary_text = fg;
  k.group_box_background = muted;
  k.group_box_text = fg;
  k.group_box_title_text = fg;
  k.list_row_hover_background = secondary_hover;
  k.list_row_selected_background = secondary_pressed;
  k.list_row_selected_border = blue;
  k.table_header_background = muted;
  k.table_row_border = border;
  k.sidebar_background = muted;
  k.sidebar_border = border;
  k.sidebar_text = fg;
  k.sidebar_selected_background = secondary_pressed;
  k.sidebar_selected_text = fg;
  k.sidebar_primary_background = primary;
  k.sidebar_primary_text = primary_fg;
  k.switch_track = border;
  k.progress_bar = primary;
  k.info_background = blue;
  k.info_text = white;
  k.success_background = c(dark ? 0x22c55e : 0x16a34a);
  k.success_text = white;
  k.warning_background = c(dark ? 0xfacc15 : 0xeab308);
  // Dark in both modes, unlike the white on the other status colours, because both warning yellows
  // are bright.
  k.warning_text = c(0x171717);
  k.danger_background = c(dark ? 0xef4444 : 0xdc2626);
  k.danger_text = white;

  return ThemeConfig{
      .colors = k,
      .font_family = "Segoe UI",
      .mono_font_family = "Consolas",
      .font_size = 16,
      .radius = 6,
      .radius_lg = 8,
      .shadow = true,
  };
}

}  // namespace

// The local static is built on the first call and lives until the program ends, so callers may
// keep the reference.
const ThemeConfig& default_light_config() {
  static const ThemeConfig config = make_config(false);
  return config;
}

const ThemeConfig& default_dark_config() {
  static const ThemeConfig config = make_config(true);
  return config;
}

Theme Theme::from_defaults() {
  Theme theme{.light_config = default_light_config(), .dark_config = default_dark_config()};
  // The initialiser above fills just the two configurations; this call copies the light one into
  // the values in use.
  theme.change_mode(ThemeMode::Light);
  return theme;
}

// An optional setting missing from the chosen configuration leaves the current value alone. If the
// dark one had no radius, a switch from the light default would keep 6. Colours are not optional
// and are replaced as a whole.
void Theme::change_mode(ThemeMode new_mode) {
  mode = new_mode;
  const ThemeConfig& config = new_mode == ThemeMode::Dark ? dark_config : light_config;
  colors = config.colors;
  if (config.font_family) font_family = *config.font_family;
  if (config.mono_font_family) mono_font_family = *config.mono_font_family;
  if (config.font_size) font_size = *config.font_size;
  if (config.radius) radius = *config.radius;
  if (config.radius_lg) radius_lg = *config.radius_lg;
  if (config.shadow) shadow = *config.shadow;
  // Must come after the colours are copied, or the derived ones would still belong to the previous
  // mode.
  recompute_derived();
}

// Scales the source's alpha instead of setting a fixed one, so translucent colours stay in
// proportion: text at alpha 1 gives 0.5, at 0.8 gives 0.4. Code that writes colors directly has to
// call this again to keep derived in step.
void Theme::recompute_derived() {
  derived.disabled_text = with_alpha(colors.text, colors.text.a * 0.5f);
  derived.disabled_background = with_alpha(colors.secondary_background, colors.secondary_background.a * 0.5f);
  derived.scrollbar_thumb = with_alpha(colors.muted_text, colors.muted_text.a * 0.6f);
}

}  // namespace kc::ui_theme
