#include "shell.hpp"

#include <utility>

#include "kc/sys/registry.hpp"

namespace kc::ui_app {

std::optional<Page> page_named(std::string_view name) {
  for (const NavItem& item : kNavItems) {
    if (item.name == name) return item.page;
  }
  return std::nullopt;
}

bool read_start_with_windows(std::string_view run_key) {
  const auto value = sys::read_registry_string(sys::Hive::CurrentUser, run_key, kRunValueName);
  return value && value->has_value();
}

Shell new_shell(ShellArgs args, ui_runtime::Window&, ui_runtime::Context<Shell>& cx) {
  ui_runtime::App& app = cx.app();
  // The status and the pages show what the connection holds now.
  cx.observe(args.agent, [](Shell&, ui_runtime::Context<Shell>& shell_cx) { shell_cx.notify(); });
  std::optional<ui_runtime::Entity<onboarding::Onboarding>> first_run;
  if (args.show_onboarding) {
    const auto* locale = app.try_global<i18n::Locale>();
    first_run = onboarding::new_onboarding(app, locale ? *locale : i18n::Locale::En);
  }
  Shell shell{
      .agent = args.agent,
      .onboarding = std::move(first_run),
      .overview_page = performance::new_overview_page(app, args.agent),
      .optimizations_page = performance::new_optimizations_page(app, args.agent),
      .network_page = network::new_network_page(app, args.agent),
      .settings_page = std::nullopt,
      .current_page = Page::Overview,
      .subscriptions = {},
  };
  if (args.initial_page) {
    if (const auto page = page_named(*args.initial_page)) shell_navigate(shell, *page, cx);
  }
  return shell;
}

void shell_navigate(Shell& shell, Page page, ui_runtime::Context<Shell>& cx) {
  if (page == shell.current_page) return;
  shell.current_page = page;
  shell.agent.update(cx.app(),
                     [&](ui_services::AgentConnection& agent, ui_services::AgentConnection::Context& agent_cx) {
                       agent.set_network_page_visible(page == Page::Network, agent_cx);
                     });
  cx.notify();
}

void close_onboarding(Shell& shell, ui_runtime::Context<Shell>& cx) {
  shell.onboarding.reset();
  cx.notify();
}

ui_runtime::Window::RenderFn shell_root(ui_runtime::App& app, ui_runtime::Window& window, ShellArgs args) {
  ui_runtime::Entity<Shell> shell =
      app.new_entity<Shell>([&](ui_runtime::Context<Shell>& cx) { return new_shell(std::move(args), window, cx); });
  return [shell](ui_runtime::App& a, ui_runtime::Window& w) { return render_shell(shell, w, a); };
}

}  // namespace kc::ui_app
