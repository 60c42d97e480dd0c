// Pieces that the pages build their cards and rows from.
//
// The action buttons: the component library's button at 3 rem high, at least
// 10 rem wide, with 1 rem of padding at either end. A card's main action
// takes the primary variant; restoring, cancelling, signing out and removing
// take the outline one.
//
// A text stack: a title (0.875 rem, weight 600, primary text) over a body
// (0.875 rem, secondary text), both aligned to the reading start, in a column
// that takes the width its row leaves and wraps its texts. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kc/i18n/locale.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui-widgets/controls.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_services {

// The text of a catalogue key in the language of the application's global of
// type i18n::Locale (English while there is none). The global's read is
// recorded as any read of a view is, so a change of language rebuilds the
// windows that showed such a text, and only those. A found text is borrowed
// from the catalogue, not copied; only a missing key, shown as itself, is.
[[nodiscard]] ui::ElementText translate(ui_runtime::App& app, std::string_view key);
// The same in a language the caller read (absent: English).
[[nodiscard]] ui::ElementText translate(std::optional<i18n::Locale> locale, std::string_view key);
// The same text as a string of its own, for texts composed of several parts.
[[nodiscard]] std::string view_text(ui_runtime::App& app, std::string_view key);

[[nodiscard]] ui::Element action_button(const ui_theme::ThemeContext& theme, ui_widgets::ButtonProps props);

// The body line alone: 0.875 rem on 1.25 rem, weight 400, secondary text.
[[nodiscard]] ui::Element body_text(const ui_theme::ThemeContext& theme, ui::ElementText text);

// The column of a title over its body; `min_width_rem` keeps it from
// collapsing where the row may get narrow.
[[nodiscard]] ui::Element text_stack(const ui_theme::ThemeContext& theme, ui::ElementText title, ui::ElementText body,
                                     float min_width_rem = 0);

}  // namespace kc::ui_services
