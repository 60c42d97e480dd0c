#include "kc/onboarding/onboarding.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kc/i18n/catalog.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::onboarding {

ui_runtime::Entity<Onboarding> new_onboarding(ui_runtime::App& app, i18n::Locale locale) {
  return app.new_entity(Onboarding{locale});
}

ui::Element render_onboarding(const ui_runtime::Entity<Onboarding>& view, ui_runtime::Window&, ui_runtime::App& app) {
  (void)view.read(app);
  const ui_theme::AppThemeContext context(app);
  const i18n::Locale* locale = app.try_global<i18n::Locale>();
  const auto t = [&](std::string_view key) {
    return std::string(i18n::translate(locale ? std::optional(*locale) : std::nullopt, key).view());
  };
  ui::Element root = ui::box({.row_gap = ui::rem(2), .column_gap = ui::rem(2)});
  root.child(
      ui_theme::PageHeader{t("onboarding.eyebrow"), t("onboarding.title"), t("onboarding.subtitle")}.render(context));
  return root;
}

}  // namespace kc::onboarding
