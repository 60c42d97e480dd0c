#include "kc/ui-theme/app_theme_context.hpp"

#include <utility>

#include "kc/ui-runtime/tooltip.hpp"

namespace kc::ui_theme {

const Theme* AppThemeContext::theme() const { return app_.try_global<Theme>(); }

void AppThemeContext::set_theme(Theme theme) {
  // The windows draw their tooltips themselves, in the theme's floating surface.
  app_.set_global(ui_runtime::TooltipLook{
      .background = theme.colors.popover_background,
      .border = theme.colors.border,
      .text = theme.colors.popover_text,
      .family = theme.font_family.empty() ? ui_runtime::TooltipLook{}.family : theme.font_family});
  app_.set_global(std::move(theme));
}

// Setting the global already told its observers and the windows that read it.
void AppThemeContext::theme_changed() {}

std::optional<LayoutDirection> AppThemeContext::layout_direction() const {
  const LayoutDirection* direction = app_.try_global<LayoutDirection>();
  return direction ? std::optional(*direction) : std::nullopt;
}

void AppThemeContext::set_layout_direction(LayoutDirection direction) { app_.set_global(direction); }

void AppThemeContext::refresh_windows() { app_.refresh_windows(); }

}  // namespace kc::ui_theme
