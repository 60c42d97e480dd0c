// The component library's theme: a light or dark mode, the named colour roles
// that widgets read when they draw, the font families, corner radii and the
// shadow switch.
//
// The theme is a plain value; the application keeps the one in effect as a
// global (see theme_context.hpp) and every widget reads it at render time.
// Switching mode applies that mode's configuration, which may set colours,
// font families, sizes, radii and shadows; the interface then paints its own
// palette over it (apply_theme). Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kc/ui/style.hpp"

namespace kc::ui_theme {

using ui::Hsla;

enum class ThemeMode : std::uint8_t { Light, Dark };

struct ThemeColors {
  // Window and floating surfaces.
  Hsla window_background;
  Hsla overlay;  // dims the window behind a modal panel
  Hsla popover_background;
  Hsla popover_text;
  Hsla title_bar_background;
  Hsla title_bar_border;
  Hsla window_border;

  // Text and borders.
  Hsla text;
  Hsla muted_background;
  Hsla muted_text;
  Hsla border;
  Hsla input_border;
  Hsla focus_ring;
  Hsla selection;  // text selection, translucent
  Hsla link_text;

  // The highlighted item in menus and lists.
  Hsla accent_background;
  Hsla accent_text;

  // Primary (call to action) colour and the primary button.
  Hsla primary;
  Hsla primary_hover;
  Hsla primary_pressed;
  Hsla primary_text;
  Hsla primary_button_background;
  Hsla primary_button_hover_background;
  Hsla primary_button_pressed_background;
  Hsla primary_button_text;

  // Secondary controls (default buttons, segmented controls).
  Hsla secondary_background;
  Hsla secondary_hover_background;
  Hsla secondary_pressed_background;
  Hsla secondary_text;

  Hsla group_box_background;
  Hsla group_box_text;
  Hsla group_box_title_text;

  Hsla list_row_hover_background;
  Hsla list_row_selected_background;
  Hsla list_row_selected_border;

  Hsla table_header_background;
  Hsla table_row_border;

  Hsla sidebar_background;
  Hsla sidebar_border;
  Hsla sidebar_text;
  Hsla sidebar_selected_background;
  Hsla sidebar_selected_text;
  Hsla sidebar_primary_background;
  Hsla sidebar_primary_text;

  Hsla switch_track;
  Hsla progress_bar;

  // Status colours: backgrounds of alerts and badges, and the text on them.
  Hsla info_background;
  Hsla info_text;
  Hsla success_background;
  Hsla success_text;
  Hsla warning_background;
  Hsla warning_text;
  Hsla danger_background;
  Hsla danger_text;

  friend bool operator==(const ThemeColors&, const ThemeColors&) = default;
};

// Styles the library derives from the colours; recomputed after every change
// of them, never set directly.
struct DerivedStyles {
  Hsla disabled_text;
  Hsla disabled_background;
  Hsla scrollbar_thumb;

  friend bool operator==(const DerivedStyles&, const DerivedStyles&) = default;
};

// What switching to a mode applies; absent fields leave the theme's value.
struct ThemeConfig {
  ThemeColors colors{};
  std::optional<std::string> font_family{};
  std::optional<std::string> mono_font_family{};
  std::optional<float> font_size{};  // px
  std::optional<float> radius{};     // px
  std::optional<float> radius_lg{};  // px
  std::optional<bool> shadow{};

  friend bool operator==(const ThemeConfig&, const ThemeConfig&) = default;
};

// The library's own configurations, before the interface's palette.
[[nodiscard]] const ThemeConfig& default_light_config();
[[nodiscard]] const ThemeConfig& default_dark_config();

struct Theme {
  ThemeMode mode = ThemeMode::Light;
  ThemeColors colors{};
  DerivedStyles derived{};
  std::string font_family{};
  std::string mono_font_family{};
  float font_size = 16;  // px; the rem of the views
  float radius = 0;      // px; controls
  float radius_lg = 0;   // px; panels and dialogs
  bool shadow = false;
  ThemeConfig light_config{};
  ThemeConfig dark_config{};

  [[nodiscard]] bool dark() const { return mode == ThemeMode::Dark; }

  // A theme in light mode made from the library's configurations.
  [[nodiscard]] static Theme from_defaults();
  // Sets the mode and applies its configuration, then recomputes the derived styles.
  void change_mode(ThemeMode new_mode);
  void recompute_derived();

  friend bool operator==(const Theme&, const Theme&) = default;
};

}  // namespace kc::ui_theme
