/*
 * Supplies the pieces that pages have in common: text looked up in the catalogue for the app's
 * locale, and buttons and text blocks of fixed sizes. Colours and alignment come from the theme
 * passed in, so the elements must be built again when it changes.
 */
#include "kc/ui-services/page_parts.hpp"

#include <optional>
#include <utility>

#include "kc/i18n/catalog.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::ui_services {

using ui::rem;

ui::ElementText translate(ui_runtime::App& app, std::string_view key) {
  // Null when the app has no locale set; the lookup then runs with no locale.
  const i18n::Locale* locale = app.try_global<i18n::Locale>();
  // Qualified because the locale argument also brings i18n::translate into an unqualified lookup,
  // which would make the call ambiguous.
  return ui_services::translate(locale ? std::optional(*locale) : std::nullopt, key);
}

ui::ElementText translate(std::optional<i18n::Locale> locale, std::string_view key) {
  // Catalogue text is passed on as a borrowed view, so it has to outlive this local.
  const i18n::SharedText found = i18n::translate(locale, key);
  // The key itself (no catalogue has it) belongs to the caller: that one is copied.
  return found.owns_copy() ? ui::ElementText(found.view()) : ui::ElementText::borrowed(found.view());
}

std::string view_text(ui_runtime::App& app, std::string_view key) { return translate(app, key).str(); }

ui::Element action_button(const ui_theme::ThemeContext& theme, ui_widgets::ButtonProps props) {
  // The sizes are set on the finished button and so replace its own; the top and bottom padding
  // stay as they were.
  ui::Element button = ui_widgets::button(theme, std::move(props));
  button.style.padding.left = rem(1);
  button.style.padding.right = rem(1);
  button.style.height = rem(3);
  button.style.min_width = rem(10);
  return button;
}

ui::Element body_text(const ui_theme::ThemeContext& theme, ui::ElementText text) {
  return ui::text(std::move(text), {.text = {.size = rem(0.875f),
                                             .line_height = rem(1.25f),
                                             .weight = 400,
                                             .color = ui_theme::palette_for(theme).text_secondary,
                                             .align = ui_theme::start_alignment(theme)}});
}

ui::Element text_stack(const ui_theme::ThemeContext& theme, ui::ElementText title, ui::ElementText body,
                       float min_width_rem) {
  // With a basis of 0 the width comes from the free space and not from the text's length, so
  // stacks in different rows line up.
  ui::Element stack = ui::box({.grow = 1,
                               .shrink = 1,
                               .basis = rem(0),
                               .min_width = rem(min_width_rem),
                               .row_gap = rem(0.25f),
                               .column_gap = rem(0.25f)});
  stack.child(ui::text(std::move(title), {.text = {.size = rem(0.875f),
                                                   .line_height = rem(1.125f),
                                                   .weight = 600,
                                                   .color = ui_theme::palette_for(theme).text_primary,
                                                   .align = ui_theme::start_alignment(theme)}}));
  stack.child(body_text(theme, std::move(body)));
  return stack;
}

}  // namespace kc::ui_services
