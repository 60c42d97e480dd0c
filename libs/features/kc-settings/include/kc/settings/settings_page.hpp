// The Settings page: account, start with Windows, the system service,
// language, appearance and about.
//
// The shell creates one page entity for the window's life, with the
// start-with-Windows state it read from the registry once at start. Apart
// from that state and the flag of a failed change of it, the page keeps
// nothing: every render reads the connection, the account and the globals
// afresh. UI thread only.
#pragma once

#include "kc/ui-runtime/app.hpp"
#include "kc/ui/element.hpp"

namespace kc::ui_services {
class AgentConnection;
class Account;
}  // namespace kc::ui_services

namespace kc::settings {

struct SettingsPage {
  ui_runtime::Entity<ui_services::AgentConnection> connection;
  ui_runtime::Entity<ui_services::Account> account;
  bool start_with_windows = false;
  bool startup_failed = false;
};

[[nodiscard]] ui_runtime::Entity<SettingsPage> new_settings_page(
    ui_runtime::App& app, ui_runtime::Entity<ui_services::AgentConnection> connection,
    ui_runtime::Entity<ui_services::Account> account, bool start_with_windows);

[[nodiscard]] ui::Element render_settings_page(const ui_runtime::Entity<SettingsPage>& page, ui_runtime::Window& window,
                                               ui_runtime::App& app);

}  // namespace kc::settings
