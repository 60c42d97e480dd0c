/*
 * Shared groundwork for the widgets: turns a click handler and colours into an interaction, adds
 * focus on request, and supplies a theme when the context has none.
 */
#include "kc/ui-widgets/control.hpp"

#include "behaviours.hpp"
#include "kc/ui-runtime/pointer.hpp"

namespace kc::ui_widgets {

ui::Interaction control_interaction(std::function<void()> on_click, bool enabled,
                                    std::optional<ui::Hsla> hover_background,
                                    std::optional<ui::Hsla> pressed_background) {
  ui::Interaction interaction{.on_click = std::move(on_click), .blocks_pointer = true};
  // Tests the member because the parameter has just been moved from. No handler counts as
  // disabled; a disabled control gets no hover or pressed colours but still blocks the pointer.
  interaction.disabled = !enabled || !interaction.on_click;
  if (!interaction.disabled) {
    interaction.hover_background = hover_background;
    interaction.pressed_background = pressed_background;
  }
  return interaction;
}

ui::Interaction focusable(ui::Interaction interaction, const ui_theme::Theme& theme) {
  interaction.focusable = true;
  interaction.focus_ring = theme.colors.focus_ring;
  return interaction;
}

const ui_theme::Theme& theme_of(const ui_theme::ThemeContext& context) {
  // Built once, on first use, and kept, so the returned reference stays valid.
  static const ui_theme::Theme fallback = ui_theme::Theme::from_defaults();
  const ui_theme::Theme* theme = context.theme();
  return theme ? *theme : fallback;
}

}  // namespace kc::ui_widgets
