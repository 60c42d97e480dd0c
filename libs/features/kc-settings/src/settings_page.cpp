#include "kc/settings/settings_page.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kc/i18n/catalog.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::settings {

ui_runtime::Entity<SettingsPage> new_settings_page(ui_runtime::App& app,
                                                   ui_runtime::Entity<ui_services::AgentConnection> connection,
                                                   ui_runtime::Entity<ui_services::Account> account,
                                                   bool start_with_windows) {
  return app.new_entity(SettingsPage{std::move(connection), std::move(account), start_with_windows, false});
}

ui::Element render_settings_page(const ui_runtime::Entity<SettingsPage>& page, ui_runtime::Window&,
                                 ui_runtime::App& app) {
  (void)page.read(app);
  const ui_theme::AppThemeContext context(app);
  const i18n::Locale* locale = app.try_global<i18n::Locale>();
  const auto t = [&](std::string_view key) {
    return std::string(i18n::translate(locale ? std::optional(*locale) : std::nullopt, key).view());
  };
  ui::Element root = ui::box({.row_gap = ui::rem(2), .column_gap = ui::rem(2)});
  root.child(ui_theme::PageHeader{t("settings.eyebrow"), t("settings.title"), t("settings.subtitle")}.render(context));
  return root;
}

}  // namespace kc::settings
