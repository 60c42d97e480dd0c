// Switching the theme between light and dark, and the direction and font of
// the interface language.
//
// No state of their own: the effects live in the application's globals
// (theme_context.hpp) until the next call. UI thread only.
#pragma once

#include <string_view>

#include "kc/i18n/locale.hpp"
#include "kc/ui-theme/theme_context.hpp"

namespace kc::ui_theme {

inline constexpr std::string_view kSansFamily = "IBM Plex Sans";
inline constexpr std::string_view kSansArabicFamily = "IBM Plex Sans Arabic";
inline constexpr std::string_view kMonoFamily = "IBM Plex Mono";

// Puts the theme into the mode (creating it from the library's configurations
// when it does not exist yet), keeps the text font family of the language,
// squares the corners, turns shadows off, sets the monospace family and
// paints the palette over the mode's colours; then notifies and redraws.
void apply_theme(bool dark, ThemeContext& context);

// Paints the palette over the colour roles it owns; the others are left as
// they are. Used by apply_theme after the mode's configuration.
void paint_palette(ThemeColors& colors, const Palette& palette);

// Sets the layout direction of the language (only when it differs, so that
// its observers hear of real changes only) and its font family.
void apply_locale_font(i18n::Locale locale, ThemeContext& context);

// Replaces the theme's text font family; the library is told only when the
// family changed, the windows are redrawn in any case.
void set_theme_font(ThemeContext& context, std::string_view family);

}  // namespace kc::ui_theme
