/*
 * Joins the settings page to the program's state. Rendering reads the connection, the account, the
 * startup choice and the global locale and appearance into a plain view, and gives that view
 * handlers which lead back to the functions here. A click reaches the page through a weak
 * reference, then acts on the account, starts a service set-up on the connection or rewrites the
 * startup entry. The page observes both entities and notifies itself, so a change in either leads
 * to a fresh read. Language and appearance bypass the page and go to the preferences.
 */
#include "kc/settings/settings_page.hpp"

#include <optional>
#include <string>
#include <utility>

#include "kc/i18n/locale.hpp"
#include "kc/logging/log.hpp"
#include "kc/settings/settings_view.hpp"
#include "kc/ui-services/account.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/preferences.hpp"
#include "kc/ui-theme/app_theme_context.hpp"

namespace kc::settings {
namespace {

constexpr std::string_view kTarget = "kc_settings";

using ui_services::Account;
using ui_services::AgentConnection;
using ui_services::PendingOperation;

// No notice gives an empty key, which stands for nothing to show. Failed shares the last return
// with any value the switch does not name, so a notice that is present always has a text.
std::string_view notice_key(std::optional<ui_services::SignInNotice> notice) {
  if (!notice) return {};
  switch (*notice) {
    case ui_services::SignInNotice::Denied: return "account.error_denied";
    case ui_services::SignInNotice::TimedOut: return "account.error_timed_out";
    case ui_services::SignInNotice::SessionKept: return "account.error_session_kept";
    case ui_services::SignInNotice::Failed: break;
  }
  return "account.error_failed";
}

// The notice goes along with SignedOut only: in the other states a notice still held by the
// account is left out of the view. The names are filled for SignedIn alone.
AccountView account_view(const Account& account) {
  using Kind = ui_services::AccountState::Kind;
  const ui_services::AccountState& state = account.state();
  switch (state.kind) {
    case Kind::Restoring: return {.kind = AccountView::Kind::Restoring};
    case Kind::SigningIn: return {.kind = AccountView::Kind::SigningIn};
    case Kind::SignedIn:
      return {.kind = AccountView::Kind::SignedIn,
              .display_name = state.user.display_name,
              .username = state.user.username};
    case Kind::SignedOut: break;
  }
  return {.kind = AccountView::Kind::SignedOut, .notice_key = notice_key(account.notice())};
}

// Both set-up clicks come through here, so they differ only in the argument and the operation. The
// closure captures its arguments by reference and moves `operation` out, so it must run once and
// before this function returns.
void run_setup(SettingsPage& page, ui_runtime::App& app, std::string_view argument, PendingOperation operation) {
  page.connection.update(app, [&](AgentConnection& connection, AgentConnection::Context& cx) {
    connection.run_service_setup(argument, std::move(operation), cx);
  });
}

// The click handlers hold the page weakly: once it is gone a click does nothing.
template <typename F>
std::function<void()> on_page(const ui_runtime::Entity<SettingsPage>& page, ui_runtime::App& app, F f) {
  // `app` is captured by reference and must outlive every element that holds the handler. `f` gets
  // the live page and its context at the time of the click, not the state that was rendered.
  return [weak = page.downgrade(), &app, f = std::move(f)] {
    weak.update(app, [&](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) { f(p, cx); });
  };
}

}  // namespace

ui_runtime::Entity<SettingsPage> new_settings_page(ui_runtime::App& app,
                                                   ui_runtime::Entity<ui_services::AgentConnection> connection,
                                                   ui_runtime::Entity<ui_services::Account> account,
                                                   bool start_with_windows) {
  // The entry that touches the real registry is chosen here; the other overload takes any entry,
  // so a caller can point the page at a different key or folder.
  return new_settings_page(app, std::move(connection), std::move(account), start_with_windows, StartupEntry::windows());
}

ui_runtime::Entity<SettingsPage> new_settings_page(ui_runtime::App& app,
                                                   ui_runtime::Entity<ui_services::AgentConnection> connection,
                                                   ui_runtime::Entity<ui_services::Account> account,
                                                   bool start_with_windows, StartupEntry startup) {
  return app.new_entity<SettingsPage>([&](ui_runtime::Context<SettingsPage>& cx) {
    // The observers are registered before `connection` and `account` are moved into the page
    // below; the other way round they would be given moved-from handles. They only notify, since
    // rendering reads both entities anew.
    cx.observe(connection, [](SettingsPage&, ui_runtime::Context<SettingsPage>& page) { page.notify(); });
    cx.observe(account, [](SettingsPage&, ui_runtime::Context<SettingsPage>& page) { page.notify(); });
    return SettingsPage{std::move(connection), std::move(account), start_with_windows, false, std::move(startup)};
  });
}

ui::Element render_settings_page(const ui_runtime::Entity<SettingsPage>& page, ui_runtime::Window& window,
                                 ui_runtime::App& app) {
  const SettingsPage& state = page.read(app);
  const AgentConnection& connection = state.connection.read(app);
  const ui_theme::AppThemeContext theme(app);
  // Either global may be absent. The view then falls back to English and System, while the context
  // is told that no locale is set.
  const i18n::Locale* locale = app.try_global<i18n::Locale>();
  const i18n::Appearance* appearance = app.try_global<i18n::Appearance>();
  const ui_widgets::PointerTargets pointer{std::string(window.pointer().hovered()),
                                           std::string(window.pointer().pressed())};
  // The context points at the local `pointer`, so it is good only until this function returns: the
  // view must be built here, and no handler may keep the context.
  const ViewContext context{theme, locale ? std::optional(*locale) : std::nullopt, &pointer};

  SettingsPageView view{
      .account = account_view(state.account.read(app)),
      .account_actions = {.sign_in = on_page(page, app,
                                             [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) {
                                               sign_in_clicked(p.account, cx.app());
                                             }),
                          .cancel_sign_in = on_page(page, app,
                                                    [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) {
                                                      cancel_sign_in_clicked(p.account, cx.app());
                                                    }),
                          .sign_out = on_page(page, app,
                                              [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) {
                                                sign_out_clicked(p.account, cx.app());
                                              })},
      .service = {connection.service(), connection.pending(), connection.outcome(), connection.failed_action()},
      .service_actions = {.install = on_page(page, app,
                                             [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) {
                                               install_service_clicked(p, cx.app());
                                             }),
                          .remove = on_page(page, app,
                                            [](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) {
                                              remove_service_clicked(p, cx.app());
                                            })},
      .start_with_windows = state.start_with_windows,
      .startup_failed = state.startup_failed,
      .on_start_with_windows =
          [weak = page.downgrade(), &app](bool on) {
            // on_page makes handlers without arguments, but the switch passes its new position, so
            // the weak update is written out here.
            weak.update(app, [&](SettingsPage& p, ui_runtime::Context<SettingsPage>& cx) {
              set_start_with_windows(p, on, cx);
            });
          },
      .locale = locale ? *locale : i18n::Locale::En,
      .appearance = appearance ? *appearance : i18n::Appearance::System,
      .on_language = [&app](std::size_t index) { choose_language(index, app); },
      .on_appearance = [&app](std::size_t index) { choose_appearance(index, app); },
  };
  // The view is handed over whole, because the sections move the handlers out of it into their
  // controls.
  return settings_page_view(std::move(view), context);
}

// The table must keep the order of the options in the appearance radio group: 0 is System, 1 is
// Light, 2 is Dark. An index of 3 or more changes nothing.
void choose_appearance(std::size_t index, ui_runtime::App& app) {
  constexpr i18n::Appearance kByIndex[] = {i18n::Appearance::System, i18n::Appearance::Light, i18n::Appearance::Dark};
  if (index >= std::size(kByIndex)) return;
  ui_services::set_appearance(kByIndex[index], app);
}

// Same rule as for the appearance: index 0 is the "English" option and 1 the Arabic one, and
// anything beyond is ignored.
void choose_language(std::size_t index, ui_runtime::App& app) {
  constexpr i18n::Locale kByIndex[] = {i18n::Locale::En, i18n::Locale::Ar};
  if (index >= std::size(kByIndex)) return;
  ui_services::set_language(kByIndex[index], app);
}

// Serves the update button as well as the install button. The kind of the pending operation is
// what makes the service section show its button as busy.
void install_service_clicked(SettingsPage& page, ui_runtime::App& app) {
  run_setup(page, app, ui_services::kInstallServiceArgument, PendingOperation::install_service());
}

void remove_service_clicked(SettingsPage& page, ui_runtime::App& app) {
  run_setup(page, app, ui_services::kRemoveServiceArgument, PendingOperation::remove_service());
}

// The registry is written first and `start_with_windows` follows only on success, so the switch
// keeps showing the last state that took effect. With the switch off and a failing write for on,
// the page stays off and gains the notice; the next successful change clears it.
void set_start_with_windows(SettingsPage& page, bool on, ui_runtime::Context<SettingsPage>& cx) {
  if (auto written = write_startup_entry(page.startup, on); written) {
    page.start_with_windows = on;
    page.startup_failed = false;
  } else {
    page.startup_failed = true;
    logging::error(kTarget, "could not change startup entry", {logging::display("error", written.error())});
  }
  // Needed on both paths: a success moves the switch, a failure brings up the notice.
  cx.notify();
}

// The account functions take the entity itself, not the page. The page learns of the result
// through its observer on the account.
void sign_in_clicked(const ui_runtime::Entity<Account>& account, ui_runtime::App& app) {
  account.update(app, [](Account& a, Account::Context& cx) { a.start_sign_in(cx); });
}

void cancel_sign_in_clicked(const ui_runtime::Entity<Account>& account, ui_runtime::App& app) {
  account.update(app, [](Account& a, Account::Context& cx) { a.cancel_sign_in(cx); });
}

void sign_out_clicked(const ui_runtime::Entity<Account>& account, ui_runtime::App& app) {
  account.update(app, [](Account& a, Account::Context& cx) { a.sign_out(cx); });
}

}  // namespace kc::settings
