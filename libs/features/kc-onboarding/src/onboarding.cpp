/*
 * Builds the first-run language choice and carries out its two actions. Rendering reads the
 * selected language from the view entity and the texts from the application, and gives the
 * controls handlers that reach the entity through weak handles. Picking an option changes the view
 * and the application's language and has the windows drawn again, so the next rendering shows the
 * choice. Continue passes the same stored language on to the preferences and then announces that
 * the view is done.
 */
#include "kc/onboarding/onboarding.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kc/i18n/catalog.hpp"
#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-services/preferences.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-theme/palette.hpp"
#include "kc/ui-widgets/controls.hpp"

namespace kc::onboarding {
namespace {

using ui::Element;
using ui::rem;

// Maps a radio option to its language. The order must match both the option labels and the numeric
// values of the enum, because rendering marks the selected option by casting the locale to an
// index while a change comes back through this table.
constexpr i18n::Locale kByIndex[] = {i18n::Locale::En, i18n::Locale::Ar};

}  // namespace

ui_runtime::Entity<Onboarding> new_onboarding(ui_runtime::App& app, i18n::Locale locale) {
  return app.new_entity(Onboarding{locale});
}

ui::Element render_onboarding(const ui_runtime::Entity<Onboarding>& view, ui_runtime::Window& window,
                              ui_runtime::App& app) {
  // A reference into the entity's state, read afresh at each rendering, so the radio group shows
  // what the last preview stored.
  const Onboarding& state = view.read(app);
  const ui_theme::AppThemeContext context(app);
  const ui_theme::Palette palette = ui_theme::palette_for(context);
  const auto t = [&](std::string_view key) { return ui_services::translate(app, key); };
  // Holds its own copies of the hovered and pressed ids. The radio group gets the address of this
  // local, which is good only until the rendering returns.
  const ui_widgets::PointerTargets pointer{std::string(window.pointer().hovered()),
                                           std::string(window.pointer().pressed())};

  Element panel = ui_theme::surface(context);
  panel.style.padding = ui::Edges::all(rem(1.5f));
  panel.style.row_gap = rem(1);
  panel.child(ui::text(t("onboarding.language"), {.text = {.size = rem(0.75f),
                                                           .line_height = rem(1),
                                                           .weight = 400,
                                                           .color = palette.text_secondary,
                                                           .align = ui_theme::start_alignment(context)}}));
  // The language names read the same in either language.
  panel.child(ui_widgets::radio_group(context, {.id = "language",
                                                .options = {"English", "العربية"},
                                                .selected = static_cast<std::size_t>(state.locale),
                                                .pointer = &pointer,
                                                .on_change = [weak = view.downgrade(), &app](std::size_t index) {
                                                  // The handler is stored in the element tree, so it
                                                  // holds the view weakly and does not keep it alive
                                                  // after the shell drops it. The application is
                                                  // captured by reference and must outlive the
                                                  // handler.
                                                  weak.update(app,
                                                              [&](Onboarding& v, ui_runtime::Context<Onboarding>& cx) {
                                                                preview_onboarding_language(v, index, cx);
                                                              });
                                                }}));

  // The button at the end of the reading direction: right in English, left in Arabic.
  Element actions = ui::box({.direction = ui_theme::row_direction(context), .justify = ui::Justify::End});
  // Takes no language along: finish_onboarding reads the one stored in the view at the time of the
  // click, so a choice made after this rendering still counts.
  auto finish = [weak = view.downgrade(), &app] {
    weak.update(app, [](Onboarding& v, ui_runtime::Context<Onboarding>& cx) { finish_onboarding(v, cx); });
  };
  actions.child(ui_widgets::button(context, {.id = "continue",
                                             .label = t("onboarding.continue"),
                                             .variant = ui_widgets::ButtonVariant::Primary,
                                             .pointer = pointer.of("continue"),
                                             .on_click = std::move(finish),
                                             // The whole view goes with it: the focus goes on to the shell's.
                                             .focus_moves_on = true}));

  Element column = ui::box({.width = rem(30), .row_gap = rem(2)});
  column.child(
      ui_theme::PageHeader{t("onboarding.eyebrow"), t("onboarding.title"), t("onboarding.subtitle")}.render(context));
  column.child(std::move(panel));
  column.child(std::move(actions));

  Element root = ui::box({.justify = ui::Justify::Center,
                          .align_items = ui::Align::Center,
                          .width = ui::percent(100),
                          .height = ui::percent(100),
                          .background = palette.background});
  root.child(std::move(column));
  return root;
}

void preview_onboarding_language(Onboarding& view, std::size_t index, ui_runtime::Context<Onboarding>& cx) {
  // Has to come before the table is read: with two languages, index 2 would already lie past its
  // end.
  if (index >= std::size(kByIndex)) return;
  view.locale = kByIndex[index];
  ui_runtime::App& app = cx.app();
  // The language and the font are set before the windows are refreshed, so that they are drawn
  // with both in place. The refresh reaches the other windows, while the notification reports the
  // change of this view's own state.
  ui_services::set_locale_global(app, view.locale);
  ui_theme::AppThemeContext context(app);
  ui_theme::apply_locale_font(view.locale, context);
  app.refresh_windows();
  cx.notify();
}

void finish_onboarding(Onboarding& view, ui_runtime::Context<Onboarding>& cx) {
  // The language is applied first, so whoever receives the event already finds it in effect. The
  // event comes last because the shell drops the view in response, and it carries its own copy of
  // the locale.
  ui_services::set_language(view.locale, cx.app());
  cx.emit(OnboardingFinished{view.locale});
}

}  // namespace kc::onboarding
