/*
 * Picks the palette in effect, spreads it over the theme's colour roles, and changes the global
 * theme when the mode or the language changes. Both kinds of change edit a copy of the global
 * theme, or of the library's defaults while none exists, and store it whole before notifying and
 * redrawing. They meet in the font family: the language path sets it, and the mode path carries it
 * over the configuration it applies.
 */
#include "kc/ui-theme/appearance.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kc::ui_theme {

namespace {

// Multiplies the alpha instead of replacing it, so a translucent entry would grow fainter still;
// the palettes' own entries have alpha 1, which makes the factor the final alpha.
Hsla scaled_alpha(Hsla color, float factor) {
  color.a *= factor;
  return color;
}

}  // namespace

Palette palette_for(const ThemeContext& context) {
  const Theme* theme = context.theme();
  return theme && theme->dark() ? dark_palette() : light_palette();
}

// An absent direction compares unequal to any value, so it reads as left-to-right without a
// separate test.
bool right_to_left(const ThemeContext& context) { return context.layout_direction() == LayoutDirection::RightToLeft; }

// The text roles of the four status colours are not painted and keep what the mode's configuration
// gave them. The derived styles are not touched here, so the caller must recompute them
// afterwards.
void paint_palette(ThemeColors& k, const Palette& p) {
  k.window_background = p.background;
  k.overlay = scaled_alpha(p.background, 0.7f);

  k.group_box_background = p.layer;
  k.muted_background = p.layer;
  k.popover_background = p.layer;
  k.sidebar_background = p.layer;

  k.secondary_background = p.layer_raised;
  k.table_header_background = p.layer_raised;

  // The theme's accent roles mean the highlighted menu item, so they take the hover shade; the
  // palette's `accent` goes to the primary roles further down.
  k.accent_background = p.layer_hover;
  k.list_row_hover_background = p.layer_hover;
  k.secondary_hover_background = p.layer_hover;

  k.list_row_selected_background = p.layer_selected;
  k.secondary_pressed_background = p.layer_selected;
  k.sidebar_selected_background = p.layer_selected;

  k.title_bar_background = p.title_bar;

  k.border = p.border;
  k.sidebar_border = p.border;
  k.table_row_border = p.border;
  k.title_bar_border = p.border;
  k.window_border = p.border;

  k.input_border = p.border_strong;
  k.switch_track = p.border_strong;

  k.text = p.text_primary;
  k.accent_text = p.text_primary;
  k.group_box_text = p.text_primary;
  k.group_box_title_text = p.text_primary;
  k.popover_text = p.text_primary;
  k.secondary_text = p.text_primary;
  k.sidebar_selected_text = p.text_primary;

  k.muted_text = p.text_secondary;
  k.sidebar_text = p.text_secondary;

  k.primary_text = p.text_on_color;
  k.primary_button_text = p.text_on_color;
  k.sidebar_primary_text = p.text_on_color;

  k.primary = p.accent;
  k.primary_button_background = p.accent;
  k.list_row_selected_border = p.accent;
  k.sidebar_primary_background = p.accent;
  k.selection = scaled_alpha(p.accent, 0.4f);

  k.primary_hover = p.accent_hover;
  k.primary_button_hover_background = p.accent_hover;

  k.primary_pressed = p.accent_active;
  k.primary_button_pressed_background = p.accent_active;

  k.info_background = p.link;
  k.link_text = p.link;
  k.progress_bar = p.link;

  k.focus_ring = p.focus;
  k.success_background = p.success;
  k.warning_background = p.warning;
  k.danger_background = p.danger;
}

void apply_theme(bool dark, ThemeContext& context) {
  const Theme* current = context.theme();
  // The mode's configuration names its own font; the language's must survive it.
  std::optional<std::string> family;
  if (current) family = current->font_family;

  Theme theme = current ? *current : Theme::from_defaults();
  theme.change_mode(dark ? ThemeMode::Dark : ThemeMode::Light);
  const Palette palette = dark ? dark_palette() : light_palette();
  // Has to follow change_mode, which may replace the family. With no earlier theme there is
  // nothing to carry over and the configured font stays.
  if (family) theme.font_family = std::move(*family);

  // Set after change_mode as well, since a configuration may bring its own radii, shadow and
  // monospaced font.
  theme.radius = 2;
  theme.radius_lg = 0;
  theme.shadow = false;
  theme.mono_font_family = std::string(kMonoFamily);

  paint_palette(theme.colors, palette);
  // change_mode derived its styles from the configuration's colours; without this second pass they
  // would not match the palette just painted.
  theme.recompute_derived();

  context.set_theme(std::move(theme));
  context.theme_changed();
  context.refresh_windows();
}

void apply_locale_font(i18n::Locale locale, ThemeContext& context) {
  const bool arabic = locale == i18n::Locale::Ar;
  const LayoutDirection direction = arabic ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight;
  // An absent direction differs from both values, so the first call stores one even for a
  // left-to-right language.
  if (context.layout_direction() != direction) {
    context.set_layout_direction(direction);
    context.refresh_windows();
  }
  set_theme_font(context, arabic ? kSansArabicFamily : kSansFamily);
}

void set_theme_font(ThemeContext& context, std::string_view family) {
  const Theme* current = context.theme();
  Theme theme = current ? *current : Theme::from_defaults();
  // A missing theme counts as changed even if the default family already matches, so the global
  // exists after the first call.
  const bool changed = !current || theme.font_family != family;
  if (changed) {
    theme.font_family = std::string(family);
    context.set_theme(std::move(theme));
    context.theme_changed();
  }
  context.refresh_windows();
}

}  // namespace kc::ui_theme
