/*
 * Lays out the whole settings page as a tree of elements, from a view that already holds every
 * value and handler. Each section is a heading over a body, and the bodies are made by the account
 * and service sections or by the card helpers here. The view is taken by value and used up on the
 * way: handlers are moved into the controls one by one, while the plain values stay readable for
 * later sections. No state is changed here; a change happens only when a control calls its
 * handler.
 */
#include "kc/settings/settings_view.hpp"

#include <utility>
#include <vector>

#include "blocks.hpp"
#include "kc/text/bidi.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-widgets/controls.hpp"

namespace kc::settings {
namespace {

using detail::TextKind;
using ui::Element;
using ui::rem;

Element section(ui::ElementText title, Element body, const ViewContext& context) {
  // Pushed back and not given as a braced list, which would copy the body with its whole tree.
  std::vector<Element> children;
  children.push_back(std::move(body));
  return ui_theme::Section{std::move(children), std::move(title)}.render(context.theme);
}

// Takes the page by mutable reference because the switch's handler is moved out of it, so this can
// be called only once per view.
Element startup_card(SettingsPageView& page, const ViewContext& context) {
  Element row = detail::card_row(context);
  row.child(detail::setting_text(context.text("settings.startup"), context.text("settings.startup_hint"), context));
  // The id and the name passed to `pointer_on` must be the same string, or the switch would not
  // show its own hover and press.
  row.child(ui_widgets::switch_control(context.theme, {.id = "start-with-windows",
                                                       .on = page.start_with_windows,
                                                       .pointer = context.pointer_on("start-with-windows"),
                                                       .on_change = std::move(page.on_start_with_windows)}));
  // The notice is added to the card and not to the row, so it sits under the switch instead of
  // beside it.
  Element card = detail::settings_card(std::move(row), context);
  if (page.startup_failed) {
    Element notice = detail::styled_text(context.text("settings.startup_failed"), TextKind::Notice, context);
    notice.id = "startup-failed";
    card.child(std::move(notice));
  }
  return card;
}

// A hint over a radio group that fills the card.
Element choice_card(ui::ElementText hint, ui_widgets::RadioGroupProps choice, const ViewContext& context) {
  Element card = ui_theme::surface(context.theme);
  card.child(detail::styled_text(std::move(hint), TextKind::Hint, context));
  // Set here for both groups, so the callers leave the pointer out of their props.
  choice.pointer = context.pointer;
  Element group = ui_widgets::radio_group(context.theme, std::move(choice));
  // Grow 1 on a basis of 0 sizes the group from the card's free space and not from the width of
  // its options.
  group.style.grow = 1;
  group.style.shrink = 1;
  group.style.basis = rem(0);
  card.child(std::move(group));
  return card;
}

Element about_list(const ViewContext& context) {
  Element list = ui::box();
  // The version is isolated left to right, so its digits and dots keep their order in an Arabic
  // row.
  list.child(detail::value_row(context.text("settings.version"), text::isolate_ltr(kVersion), context));
  list.child(detail::value_row(context.text("settings.engine"), context.text("app.name"), context));
  return list;
}

}  // namespace

Element settings_page_view(SettingsPageView page, const ViewContext& context) {
  Element root = ui::box({.row_gap = rem(2)});
  root.child(ui_theme::PageHeader{context.text("settings.eyebrow"), context.text("settings.title"),
                                  context.text("settings.subtitle")}
                 .render(context.theme));
  // Only `account_actions` is moved out; the rest of `page` stays valid for the sections below.
  root.child(section(context.text("account.heading"),
                     account_section(page.account, std::move(page.account_actions), context), context));
  root.child(section(context.text("settings.startup_heading"), startup_card(page, context), context));
  root.child(section(context.text("service.heading"),
                     service_section(page.service, std::move(page.service_actions), context), context));
  // The language names read the same in either language.
  root.child(section(context.text("settings.language"),
                     choice_card(context.text("settings.language_hint"),
                                 {.id = "language",
                                  .options = {"English", "العربية"},
                                  .selected = static_cast<std::size_t>(page.locale),
                                  .on_change = std::move(page.on_language)},
                                 context),
                     context));
  // `selected` is the enum's numeric value used as an index, so the options here, the enum and the
  // table in choose_appearance must agree on one order. The language group above depends on the
  // same rule with choose_language.
  root.child(section(
      context.text("settings.appearance"),
      choice_card(context.text("settings.appearance_hint"),
                  {.id = "appearance",
                   .options = {context.text("settings.appearance_system"), context.text("settings.appearance_light"),
                               context.text("settings.appearance_dark")},
                   .selected = static_cast<std::size_t>(page.appearance),
                   .on_change = std::move(page.on_appearance)},
                  context),
      context));
  root.child(section(context.text("settings.about"), about_list(context), context));
  return root;
}

}  // namespace kc::settings
