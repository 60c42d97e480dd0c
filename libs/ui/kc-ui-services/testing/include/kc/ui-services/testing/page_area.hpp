// The page area as the shell gives it to a page, for the pages' golden images:
// the window's background, the page padding, and the theme's font and text
// colour at the root, at least as tall as the image.
#pragma once

#include <string>
#include <utility>

#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/palette.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_services::testing {

inline ui::Element page_area(ui_theme::ThemeContext& theme, ui::Size size, ui::Element page) {
  const ui_theme::Palette palette = ui_theme::palette_for(theme);
  ui::Style style;
  style.min_height = ui::px(size.height);
  style.padding = ui::Edges::all(ui::rem(1.5f));
  style.background = palette.background;
  style.grow = 1;
  const ui_theme::Theme* current = theme.theme();
  style.text.family = current ? current->font_family : std::string(ui_theme::kSansFamily);
  style.text.color = palette.text_primary;
  return ui::box(std::move(style)).child(std::move(page));
}

}  // namespace kc::ui_services::testing
