// The interface's account: whether the user is signed in to the online
// account service, and as whom; the launch-time check of the kept session,
// the Discord sign-in and the sign-out.
//
// Lifecycle: one entity per interface run, made by the launch step with
// `new_account`, which also starts the session check. Signing in is
// optional: nothing else in the interface depends on it. The session token
// never lives in the entity: it is kept in the Windows Credential Manager
// ("KESTAL Core/session") and read there whenever a call needs it.
//
// Threads: everything here belongs to the UI thread. Operations run inside
// an update of the entity and take its context:
//     account.update(app, [](Account& a, auto& cx) { a.start_sign_in(cx); });
// Credential and network work runs on the application's background executor;
// tasks hold only a weak handle, so a result that comes back after the
// entity is gone is dropped. The cancel flag is the only thing a sign-in task
// shares with the entity.
//
// Notification: after every change of `state` or `notice`, and on cancel.
//
// Events go to "kc_ui_services::account", all warn with the field error:
// "sign-in did not complete", "could not reach the service", "sign-out
// cleanup failed"; and to "kc_auth": warn "could not end the session on the
// service".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "kc/auth/api_client.hpp"
#include "kc/auth/auth_error.hpp"
#include "kc/auth/records.hpp"
#include "kc/auth/session.hpp"
#include "kc/auth/sign_in.hpp"
#include "kc/ui-runtime/app.hpp"

namespace kc::ui_services {

// Where the user's session stands.
struct AccountState {
  enum class Kind : std::uint8_t {
    Restoring,  // the launch-time session check has not finished
    SignedOut,
    SigningIn,  // the browser is, or is about to be, open
    SignedIn,
  };
  Kind kind = Kind::Restoring;
  auth::User user{};   // SignedIn only
  bool admin = false;  // SignedIn only, as the service said

  static AccountState of(Kind kind) { return AccountState{kind, {}, false}; }
  static AccountState signed_in(auth::User user, bool admin) {
    return AccountState{Kind::SignedIn, std::move(user), admin};
  }
  friend bool operator==(const AccountState&, const AccountState&) = default;
};

// Why the last sign-in attempt failed; a cancelled one leaves none, unless
// the session it had stored could not be deleted (SessionKept: the next start
// would find it). The catalogue's "account.error_denied",
// "account.error_timed_out", "account.error_failed" and
// "account.error_session_kept" say it.
enum class SignInNotice : std::uint8_t { Denied, TimedOut, Failed, SessionKept };

[[nodiscard]] std::optional<SignInNotice> notice_for(const auth::AuthError& error);

class Account {
public:
  using Context = ui_runtime::Context<Account>;

  // What the account reaches outside the interface; `windows_edges` gives the real ones.
  struct Edges {
    // A client for one operation, made on the background thread that runs it.
    std::function<auth::ApiClient()> client;
    std::shared_ptr<const auth::CredentialStore> credentials;
    std::shared_ptr<const auth::Browser> browser;
    auth::SignInSettings sign_in;
  };
  // The build's service with the environment's proxy, the Windows Credential
  // Manager, the user's browser through the shell, the build's Discord settings.
  static Edges windows_edges();

  // Restoring, no notice, a cleared cancel flag. No failure.
  explicit Account(Context& cx, Edges edges = windows_edges());

  [[nodiscard]] const AccountState& state() const noexcept { return state_; }
  [[nodiscard]] std::optional<SignInNotice> notice() const noexcept { return notice_; }
  // The current attempt's cancel flag: replaced by a fresh one at every sign-in.
  [[nodiscard]] const std::shared_ptr<std::atomic<bool>>& cancel_flag() const noexcept { return cancel_flag_; }

  // Checks the kept session in the background; its result counts only while
  // the account is still Restoring (then SignedIn or SignedOut). Called once,
  // by `new_account`.
  void start_session_refresh(Context& cx);
  // Ignored while SigningIn or SignedIn; otherwise SigningIn, the notice
  // cleared, a fresh cancel flag, and the sign-in with Discord in the background.
  void start_sign_in(Context& cx);
  // Asks the running sign-in to stop; the state changes when it has. A cancel
  // wins until the user is shown signed in: a session the attempt stored
  // meanwhile is deleted before the user is shown signed out (SessionKept
  // when that fails), then ended at the service in the background.
  void cancel_sign_in(Context& cx);
  // SignedOut at once in any state; the kept session is deleted and ended at
  // the service in the background.
  void sign_out(Context& cx);

private:
  using Checked = std::expected<std::optional<auth::Me>, auth::AuthError>;
  using SignInResult = std::expected<auth::SignedInUser, auth::AuthError>;

  void finish_session_refresh(Checked result, Context& cx);
  void finish_sign_in(SignInResult result, const std::atomic<bool>& cancelled, Context& cx);

  std::shared_ptr<const Edges> edges_;
  AccountState state_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::optional<SignInNotice> notice_;
};

// The entity, its session check started.
ui_runtime::Entity<Account> new_account(ui_runtime::App& app, Account::Edges edges = Account::windows_edges());

// The background work, each one blocking call.
//
// The kept session's user: nothing when there is no session, or when the
// service refused it with 401 (both entries are deleted then) or the kept
// token is not one the service could have issued (likewise).
[[nodiscard]] std::expected<std::optional<auth::Me>, auth::AuthError> fetch_current_user(const Account::Edges& edges);
// Deletes both entries, then ends the session at the service with the token
// read before; logs its own failures.
void sign_out_remote(const Account::Edges& edges);

}  // namespace kc::ui_services
