// The Settings page: account, start with Windows, the system service,
// language, appearance and about.
//
// The shell creates one page entity for the window's life, with the
// start-with-Windows state it read from the registry once at start. Apart
// from that state and the flag of a failed change of it, the page keeps
// nothing: every render reads the connection, the account and the globals
// afresh, and every notification of the connection or the account makes the
// page notify in turn. UI thread only.
//
// Events go to "kc_settings": error "could not change startup entry" {error}.
#pragma once

#include <cstddef>

#include "kc/settings/startup.hpp"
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
  // The switch shows this: the value at start, then the last successful change.
  bool start_with_windows = false;
  // The last change of the value failed; cleared by the next one that succeeds.
  bool startup_failed = false;
  StartupEntry startup = StartupEntry::windows();
};

[[nodiscard]] ui_runtime::Entity<SettingsPage> new_settings_page(
    ui_runtime::App& app, ui_runtime::Entity<ui_services::AgentConnection> connection,
    ui_runtime::Entity<ui_services::Account> account, bool start_with_windows);
// The same over another Run key and program folder.
[[nodiscard]] ui_runtime::Entity<SettingsPage> new_settings_page(
    ui_runtime::App& app, ui_runtime::Entity<ui_services::AgentConnection> connection,
    ui_runtime::Entity<ui_services::Account> account, bool start_with_windows, StartupEntry startup);

[[nodiscard]] ui::Element render_settings_page(const ui_runtime::Entity<SettingsPage>& page, ui_runtime::Window& window,
                                               ui_runtime::App& app);

// The handlers of the page's controls.
//
// The radio groups' option index: appearance 0 system, 1 light, 2 dark;
// language 0 English, 1 Arabic. Another index does nothing. Applied at once,
// then saved in settings.toml.
void choose_appearance(std::size_t index, ui_runtime::App& app);
void choose_language(std::size_t index, ui_runtime::App& app);
// The elevated set-up of the service ("--install", also for an update) or
// its removal, on the connection; nothing while any operation is pending.
void install_service_clicked(SettingsPage& page, ui_runtime::App& app);
void remove_service_clicked(SettingsPage& page, ui_runtime::App& app);
// Writes or deletes the Run value, on every call (the registry is not read
// back). Success sets `start_with_windows` to `on` and clears the failure;
// failure keeps the state, sets the failure and logs. Notifies either way.
void set_start_with_windows(SettingsPage& page, bool on, ui_runtime::Context<SettingsPage>& cx);
// The account's sign-in with Discord (ignored while one runs or a user is
// signed in; the shell's header button runs it too), its cancellation, and the
// sign-out, which shows at once and ends the session in the background.
void sign_in_clicked(const ui_runtime::Entity<ui_services::Account>& account, ui_runtime::App& app);
void cancel_sign_in_clicked(const ui_runtime::Entity<ui_services::Account>& account, ui_runtime::App& app);
void sign_out_clicked(const ui_runtime::Entity<ui_services::Account>& account, ui_runtime::App& app);

}  // namespace kc::settings
