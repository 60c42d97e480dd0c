/*
 * Fills in the component library's alert for two cases, taking over the caller's strings by move;
 * `alert_banner` lets the caller pick the id, while `action_failed_banner` fixes it.
 */
#include "kc/performance/banners.hpp"

#include <utility>

#include "kc/ui-icons/icon_set.hpp"
#include "kc/ui-widgets/controls.hpp"

namespace kc::performance {

ui::Element alert_banner(const ui_theme::ThemeContext& theme, std::string id, ui::ElementText message) {
  return ui_widgets::alert(theme, {.id = std::move(id),
                                   .variant = ui_widgets::AlertVariant::Warning,
                                   .icon = std::string(ui_icons::kTriangleAlertIcon),
                                   .message = std::move(message)});
}

// With the id fixed, two of these in one tree would share it, so a page should place at most one.
ui::Element action_failed_banner(const ui_theme::ThemeContext& theme, ui::ElementText message) {
  return ui_widgets::alert(theme, {.id = "action-failed",
                                   .variant = ui_widgets::AlertVariant::Error,
                                   .icon = std::string(ui_icons::kCircleXIcon),
                                   .message = std::move(message)});
}

}  // namespace kc::performance
