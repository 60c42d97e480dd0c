#include "kc/performance/optimizations_page.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kc/i18n/catalog.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::performance {

ui_runtime::Entity<OptimizationsPage> new_optimizations_page(ui_runtime::App& app,
                                                             ui_runtime::Entity<ui_services::AgentConnection> agent) {
  return app.new_entity(OptimizationsPage{std::move(agent)});
}

ui::Element render_optimizations_page(const ui_runtime::Entity<OptimizationsPage>& page, ui_runtime::Window&,
                                      ui_runtime::App& app) {
  (void)page.read(app);
  const ui_theme::AppThemeContext context(app);
  const i18n::Locale* locale = app.try_global<i18n::Locale>();
  const auto t = [&](std::string_view key) {
    return std::string(i18n::translate(locale ? std::optional(*locale) : std::nullopt, key).view());
  };
  ui::Element root = ui::box({.row_gap = ui::rem(2), .column_gap = ui::rem(2)});
  root.child(
      ui_theme::PageHeader{t("optimizations.eyebrow"), t("optimizations.title"), t("optimizations.subtitle")}.render(
          context));
  return root;
}

}  // namespace kc::performance
