// The banners that pages place right under their header: a warning for a
// condition the page describes (the agent not answering) and an error after
// a failed action. Both are the component library's alert with an id, a
// variant, its icon and an already translated message, nothing else; the
// page decides at every render whether one shows. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element.hpp"

namespace kc::performance {

// The warning alert with the triangle icon.
[[nodiscard]] ui::Element alert_banner(const ui_theme::ThemeContext& theme, std::string id, ui::ElementText message);
// The error alert "action-failed" with the crossed circle.
[[nodiscard]] ui::Element action_failed_banner(const ui_theme::ThemeContext& theme, ui::ElementText message);

}  // namespace kc::performance
