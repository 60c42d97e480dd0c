/*
 * Connects the page to the running app. The page entity holds only the agent connection and
 * redraws when that changes; each render reads the latest sample and modules from it, builds the
 * theme and language context, and hands everything to `network_page_view`, which lays out the
 * tree.
 */
#include "kc/network/network_page.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "kc/i18n/locale.hpp"
#include "kc/network/network_view.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/module_table.hpp"
#include "kc/ui-services/permission_banner.hpp"
#include "kc/ui-theme/app_theme_context.hpp"

namespace kc::network {

ui_runtime::Entity<NetworkPage> new_network_page(ui_runtime::App& app,
                                                 ui_runtime::Entity<ui_services::AgentConnection> agent) {
  return app.new_entity<NetworkPage>([&](ui_runtime::Context<NetworkPage>& cx) {
    // Every change of the connection only marks the page for drawing again.
    cx.observe(agent, [](NetworkPage&, ui_runtime::Context<NetworkPage>& page) { page.notify(); });
    // The move comes after `observe`, which still needs the handle.
    return NetworkPage{std::move(agent)};
  });
}

std::vector<ui::Element> network_optimizations(std::span<const ipc::ModuleInfo> modules,
                                               const ui_services::ConnectionView& connection, ui_runtime::App& app) {
  std::vector<ui::Element> out;
  // The banner looks only at the modules passed in and is left out when it does not apply; the
  // table is added either way, always last.
  if (std::optional<ui::Element> banner = ui_services::permission_banner(modules, connection, app)) {
    out.push_back(std::move(*banner));
  }
  out.push_back(ui_services::module_table(modules, connection, app));
  return out;
}

ui::Element render_network_page(const ui_runtime::Entity<NetworkPage>& page, ui_runtime::Window& window,
                                ui_runtime::App& app) {
  const ui_runtime::Entity<ui_services::AgentConnection>& agent_entity = page.read(app).agent;
  const ui_services::AgentConnection& agent = agent_entity.read(app);
  const ui_theme::AppThemeContext theme(app);
  const i18n::Locale* locale = app.try_global<i18n::Locale>();
  // The context keeps a reference to `theme`, so that must stay a named local declared before it.
  // Without a global locale the field stays absent.
  const ViewContext context{theme, locale ? std::optional(*locale) : std::nullopt};

  // The optimizations of the network category, in every state of the page;
  // the Optimizations page lists the others.
  const std::vector<ipc::ModuleInfo> modules = network_modules(agent.modules());
  return network_page_view(agent.net_sample(),
                           network_optimizations(modules, ui_services::connection_view(agent_entity, window, app), app),
                           context);
}

}  // namespace kc::network
