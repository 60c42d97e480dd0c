// The shell: the root view of the interface's only window. It holds the
// first-run onboarding view while that is pending, decides which page the
// page area shows, and draws the title bar, the sidebar and the page area.
//
// One Shell entity per window, made by the window-building step and dropped
// with the window. Everything here runs on the UI thread, inside updates of
// the application.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/network/network_page.hpp"
#include "kc/onboarding/onboarding.hpp"
#include "kc/performance/optimizations_page.hpp"
#include "kc/performance/overview_page.hpp"
#include "kc/settings/settings_page.hpp"
#include "kc/settings/startup.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/account.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_app {

enum class Page : std::uint8_t { Overview = 0, Optimizations = 1, Network = 2, Settings = 3 };

struct NavItem {
  Page page;
  std::string_view id;         // the sidebar item's element id
  std::string_view name;       // the page's name after "--page"
  std::string_view label_key;  // catalogue key of its label
  std::string_view icon;
};

inline constexpr std::array<NavItem, 4> kNavItems{{
    {Page::Overview, "navigation-overview", "overview", "nav.overview", "icons/layout-dashboard.svg"},
    {Page::Optimizations, "navigation-optimizations", "optimizations", "nav.optimizations", "icons/settings-2.svg"},
    {Page::Network, "navigation-network", "network", "nav.network", "icons/network.svg"},
    {Page::Settings, "navigation-settings", "settings", "nav.settings", "icons/settings.svg"},
}};

// The page a "--page" text names: the whole text, byte for byte.
[[nodiscard]] std::optional<Page> page_named(std::string_view name);

struct ShellArgs {
  ui_runtime::Entity<ui_services::AgentConnection> agent;
  ui_runtime::Entity<ui_services::Account> account;
  std::optional<std::string> initial_page;  // the text after "--page"
  bool show_onboarding = false;
  // Where the start-with-Windows value lives; read once, for the Settings page.
  settings::StartupEntry startup = settings::StartupEntry::windows();
};

struct Shell {
  ui_runtime::Entity<ui_services::AgentConnection> agent;
  ui_runtime::Entity<ui_services::Account> account;
  std::optional<ui_runtime::Entity<onboarding::Onboarding>> onboarding;  // while the first-run view is pending
  ui_runtime::Entity<performance::OverviewPage> overview_page;
  ui_runtime::Entity<performance::OptimizationsPage> optimizations_page;
  ui_runtime::Entity<network::NetworkPage> network_page;
  ui_runtime::Entity<settings::SettingsPage> settings_page;
  Page current_page = Page::Overview;
  std::vector<ui_runtime::Subscription> subscriptions;
};

[[nodiscard]] Shell new_shell(ShellArgs args, ui_runtime::Window& window, ui_runtime::Context<Shell>& cx);
// Shows the page; nothing at all when it is already the current one. The
// connection samples the network while, and only while, the Network page is shown.
void shell_navigate(Shell& shell, Page page, ui_runtime::Context<Shell>& cx);
// The header's account button: the Settings page, as its sidebar item shows it.
void open_account_settings(Shell& shell, ui_runtime::Context<Shell>& cx);
// The header's sign-in button: the account's sign-in, as the Settings page
// starts it (ignored while one runs or a user is signed in).
void start_sign_in_from_header(const Shell& shell, ui_runtime::App& app);
// Escape while a sign-in waits: the account's cancel, as the Settings page's
// Cancel button sets it, from whatever page is shown.
void cancel_sign_in_from_window(const Shell& shell, ui_runtime::App& app);
// Drops the onboarding view for good and shows the sidebar and the current page.
void close_onboarding(Shell& shell, ui_runtime::Context<Shell>& cx);

// The window-building step: the appearance observer is registered by the
// caller; this makes the Shell entity and returns the window's root view.
[[nodiscard]] ui_runtime::Window::RenderFn shell_root(ui_runtime::App& app, ui_runtime::Window& window, ShellArgs args);

// The whole window, from the shell's state as it is now.
[[nodiscard]] ui::Element render_shell(const ui_runtime::Entity<Shell>& shell, ui_runtime::Window& window,
                                       ui_runtime::App& app);

}  // namespace kc::ui_app
