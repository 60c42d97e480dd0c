#include "kc/network/network_page.hpp"

#include <optional>
#include <utility>

#include "kc/i18n/locale.hpp"
#include "kc/network/network_view.hpp"
#include "kc/ui-theme/app_theme_context.hpp"

namespace kc::network {

ui_runtime::Entity<NetworkPage> new_network_page(ui_runtime::App& app,
                                                 ui_runtime::Entity<ui_services::AgentConnection> agent) {
  return app.new_entity(NetworkPage{std::move(agent)});
}

ui::Element render_network_page(const ui_runtime::Entity<NetworkPage>& page, ui_runtime::Window&,
                                ui_runtime::App& app) {
  (void)page.read(app);
  const ui_theme::AppThemeContext theme(app);
  const i18n::Locale* locale = app.try_global<i18n::Locale>();
  const ViewContext context{theme, locale ? std::optional(*locale) : std::nullopt};
  return network_page_view(std::nullopt, {}, context);
}

}  // namespace kc::network
