/*
 * Builds the shell's state and holds the actions that change it; render_shell draws from that
 * state. new_shell subscribes to the connection, the account and, on a first run, the onboarding
 * view, makes the four pages and then applies the requested start page. Later changes go through
 * shell_navigate and close_onboarding, which alter the state first and notify afterwards. The two
 * sign-in functions change nothing in the shell and pass its account on to the settings code.
 */
#include "shell.hpp"

#include <utility>

namespace kc::ui_app {

// "network" gives Page::Network; "Network" and an empty text give none.
std::optional<Page> page_named(std::string_view name) {
  for (const NavItem& item : kNavItems) {
    if (item.name == name) return item.page;
  }
  return std::nullopt;
}

Shell new_shell(ShellArgs args, ui_runtime::Window&, ui_runtime::Context<Shell>& cx) {
  ui_runtime::App& app = cx.app();
  // The status, the account button and the pages show what the two hold now.
  const auto notify_shell = [weak = cx.weak()](ui_runtime::App& a) {
    // The shell owns these subscriptions, so a strong handle in their callbacks would tie the
    // shell to itself and keep it alive.
    weak.update(a, [](Shell&, ui_runtime::Context<Shell>& shell_cx) { shell_cx.notify(); });
  };
  // Moved into the shell below, so they last as long as it does.
  std::vector<ui_runtime::Subscription> subscriptions;
  subscriptions.push_back(app.observe(args.agent, notify_shell));
  subscriptions.push_back(app.observe(args.account, notify_shell));
  std::optional<ui_runtime::Entity<onboarding::Onboarding>> first_run;
  if (args.show_onboarding) {
    const auto* locale = app.try_global<i18n::Locale>();
    first_run = onboarding::new_onboarding(app, locale ? *locale : i18n::Locale::En);
    // The view has saved and applied the language before it says so.
    subscriptions.push_back(app.subscribe<onboarding::OnboardingFinished>(
        *first_run, std::function<void(ui_runtime::App&, const onboarding::OnboardingFinished&)>(
                        [weak = cx.weak()](ui_runtime::App& a, const onboarding::OnboardingFinished&) {
                          weak.update(
                              a, [](Shell& s, ui_runtime::Context<Shell>& shell_cx) { close_onboarding(s, shell_cx); });
                        })));
  }
  auto overview_page = performance::new_overview_page(app, args.agent);
  auto optimizations_page = performance::new_optimizations_page(app, args.agent);
  auto network_page = network::new_network_page(app, args.agent);
  // Read once: from here on the page knows better than the registry.
  const bool start_with_windows = settings::read_startup_entry(args.startup);
  auto settings_page =
      settings::new_settings_page(app, args.agent, args.account, start_with_windows, std::move(args.startup));
  Shell shell{
      .agent = args.agent,
      .account = args.account,
      .onboarding = std::move(first_run),
      .overview_page = std::move(overview_page),
      .optimizations_page = std::move(optimizations_page),
      .network_page = std::move(network_page),
      .settings_page = std::move(settings_page),
      .current_page = Page::Overview,
      .subscriptions = std::move(subscriptions),
  };
  // Goes through shell_navigate rather than setting current_page above, so that starting on
  // "network" also tells the connection. An unknown name, or "overview", leaves the first page as
  // it is.
  if (args.initial_page) {
    if (const auto page = page_named(*args.initial_page)) shell_navigate(shell, *page, cx);
  }
  return shell;
}

void shell_navigate(Shell& shell, Page page, ui_runtime::Context<Shell>& cx) {
  if (page == shell.current_page) return;
  shell.current_page = page;
  // Sent on each change of page: Overview to Network passes true, Network to Settings false,
  // Overview to Settings false again.
  shell.agent.update(cx.app(),
                     [&](ui_services::AgentConnection& agent, ui_services::AgentConnection::Context& agent_cx) {
                       agent.set_network_page_visible(page == Page::Network, agent_cx);
                     });
  cx.notify();
}

void open_account_settings(Shell& shell, ui_runtime::Context<Shell>& cx) { shell_navigate(shell, Page::Settings, cx); }

void start_sign_in_from_header(const Shell& shell, ui_runtime::App& app) {
  settings::sign_in_clicked(shell.account, app);
}

void cancel_sign_in_from_window(const Shell& shell, ui_runtime::App& app) {
  settings::cancel_sign_in_clicked(shell.account, app);
}

void close_onboarding(Shell& shell, ui_runtime::Context<Shell>& cx) {
  // With the optional empty, the next draw takes the branch with the sidebar and the page.
  shell.onboarding.reset();
  cx.notify();
}

ui_runtime::Window::RenderFn shell_root(ui_runtime::App& app, ui_runtime::Window& window, ShellArgs args) {
  ui_runtime::Entity<Shell> shell =
      app.new_entity<Shell>([&](ui_runtime::Context<Shell>& cx) { return new_shell(std::move(args), window, cx); });
  // This strong handle keeps the shell alive for as long as the window keeps the function; the
  // handlers made while drawing hold weak ones.
  return [shell](ui_runtime::App& a, ui_runtime::Window& w) { return render_shell(shell, w, a); };
}

}  // namespace kc::ui_app
