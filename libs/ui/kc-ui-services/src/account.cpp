#include "kc/ui-services/account.hpp"

#include <windows.h>

#include <utility>

#include "kc/logging/log.hpp"
#include "kc/ui-services/credentials.hpp"
#include "kc/ui-services/shell.hpp"

namespace kc::ui_services {
namespace {

using auth::AuthError;

constexpr std::string_view kAccountTarget = "kc_ui_services::account";

class ShellBrowser final : public auth::Browser {
public:
  std::expected<void, sys::SysError> open(std::string_view url) const override {
    return open_url(url, windows_shell());
  }
};

void log_cleanup_failure(sys::SysError error) {
  logging::warn(kAccountTarget, "sign-out cleanup failed", {auth::error_field(AuthError::system(std::move(error)))});
}

// Both entries, the session first; the first failure ends the deletes.
std::expected<void, sys::SysError> delete_entries(const auth::CredentialStore& store) {
  if (auto deleted = store.remove(auth::kSessionTarget); !deleted) return deleted;
  return store.remove(auth::kDiscordTarget);
}

// The session a cancelled sign-in stored, deleted here on the UI thread
// before the window shows the user signed out: a job could still be waiting
// when the window closes right after the cancel, and the next start would
// sign the user in with what it left. The two local calls are short; only
// the end at the service, which may take its whole limit, runs in the
// background, also when the delete failed: a session ended there is deleted
// by the next start's check instead of signing the user in. False when the
// session stays stored.
bool withdraw_session(const Account::Edges& edges, Account::Context& cx) {
  auto token = edges.credentials->read(auth::kSessionTarget);
  if (!token) log_cleanup_failure(std::move(token.error()));
  // Only the session entry can sign the user in; the other goes after it, as at a sign-out.
  const auto deleted = edges.credentials->remove(auth::kSessionTarget);
  if (!deleted) {
    log_cleanup_failure(deleted.error());
  } else if (auto other = edges.credentials->remove(auth::kDiscordTarget); !other) {
    log_cleanup_failure(std::move(other.error()));
  }
  if (!token || !*token) return deleted.has_value();
  if (auth::is_session_token(**token)) {
    cx.spawn(
          [client = edges.client, kept = **token]() mutable {
            auth::end_remote_session(client(), kept);
            ::SecureZeroMemory(kept.data(), kept.size());
          },
          [](Account&, Account::Context&) {})
        .detach();
  }
  ::SecureZeroMemory((*token)->data(), (*token)->size());
  return deleted.has_value();
}

}  // namespace

std::optional<SignInNotice> notice_for(const AuthError& error) {
  switch (error.kind()) {
    case AuthError::Kind::Cancelled: return std::nullopt;
    case AuthError::Kind::TimedOut: return SignInNotice::TimedOut;
    case AuthError::Kind::AccessDenied: return SignInNotice::Denied;
    default: return SignInNotice::Failed;
  }
}

Account::Edges Account::windows_edges() {
  return Edges{[] { return auth::api_client(); }, windows_credential_store(), std::make_shared<const ShellBrowser>(),
               auth::SignInSettings::of_build()};
}

Account::Account(Context&, Edges edges)
    : edges_(std::make_shared<const Edges>(std::move(edges))),
      state_(AccountState::of(AccountState::Kind::Restoring)),
      cancel_flag_(std::make_shared<std::atomic<bool>>(false)) {}

void Account::start_session_refresh(Context& cx) {
  cx.spawn([edges = edges_] { return fetch_current_user(*edges); },
           [](Account& account, Context& cx, Checked result) { account.finish_session_refresh(std::move(result), cx); })
      .detach();
}

void Account::finish_session_refresh(Checked result, Context& cx) {
  // A sign-in started meanwhile owns the state now.
  if (state_.kind != AccountState::Kind::Restoring) return;
  if (!result) {
    logging::warn(kAccountTarget, "could not reach the service", {auth::error_field(result.error())});
    state_ = AccountState::of(AccountState::Kind::SignedOut);
  } else if (*result) {
    state_ = AccountState::signed_in(std::move((*result)->user), (*result)->admin);
  } else {
    state_ = AccountState::of(AccountState::Kind::SignedOut);
  }
  cx.notify();
}

void Account::start_sign_in(Context& cx) {
  if (state_.kind == AccountState::Kind::SigningIn || state_.kind == AccountState::Kind::SignedIn) return;
  state_ = AccountState::of(AccountState::Kind::SigningIn);
  notice_.reset();
  // A task still running with the old flag keeps it.
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  cx.notify();
  cx.spawn(
        [edges = edges_, cancel = cancel_flag_] {
          return auth::sign_in_with_discord(*cancel, edges->client(), *edges->credentials, *edges->browser,
                                            edges->sign_in);
        },
        [cancel = cancel_flag_](Account& account, Context& cx, SignInResult result) {
          account.finish_sign_in(std::move(result), *cancel, cx);
        })
      .detach();
}

void Account::finish_sign_in(SignInResult result, const std::atomic<bool>& cancelled, Context& cx) {
  // The cancel and this result meet here, on the UI thread: a cancel that
  // came after the session was stored, but before the user was shown signed
  // in, still wins. What was stored goes again, and the session ends at the
  // service, as at a sign-out.
  bool session_kept = false;
  if (result && cancelled.load()) {
    result = std::unexpected(AuthError::cancelled());
    session_kept = !withdraw_session(*edges_, cx);
  }
  if (result) {
    state_ = AccountState::signed_in(std::move(result->user), result->admin);
    notice_.reset();
  } else {
    logging::warn(kAccountTarget, "sign-in did not complete", {auth::error_field(result.error())});
    state_ = AccountState::of(AccountState::Kind::SignedOut);
    notice_ = session_kept ? std::optional(SignInNotice::SessionKept) : notice_for(result.error());
  }
  cx.notify();
}

void Account::cancel_sign_in(Context& cx) {
  cancel_flag_->store(true);
  cx.notify();
}

void Account::sign_out(Context& cx) {
  state_ = AccountState::of(AccountState::Kind::SignedOut);
  notice_.reset();
  cx.notify();
  cx.spawn([edges = edges_] { sign_out_remote(*edges); }, [](Account&, Context&) {}).detach();
}

ui_runtime::Entity<Account> new_account(ui_runtime::App& app, Account::Edges edges) {
  auto account = app.new_entity<Account>([&](Account::Context& cx) { return Account(cx, std::move(edges)); });
  account.update(app, [](Account& a, Account::Context& cx) { a.start_session_refresh(cx); });
  return account;
}

std::expected<std::optional<auth::Me>, AuthError> fetch_current_user(const Account::Edges& edges) {
  const auth::ApiClient client = edges.client();
  auto token = edges.credentials->read(auth::kSessionTarget);
  if (!token) return std::unexpected(AuthError::system(std::move(token.error())));
  if (!*token) return std::nullopt;
  // A kept value that the service cannot have issued is no session either.
  std::expected<auth::Me, AuthError> me = auth::is_session_token(**token)
                                              ? client.get_me(**token)
                                              : std::unexpected(AuthError::rejected(401, "malformed session token"));
  ::SecureZeroMemory((*token)->data(), (*token)->size());
  if (me) return std::move(*me);
  if (me.error().kind() != AuthError::Kind::Rejected || me.error().status() != 401) {
    return std::unexpected(std::move(me.error()));
  }
  if (auto deleted = delete_entries(*edges.credentials); !deleted) {
    return std::unexpected(AuthError::system(std::move(deleted.error())));
  }
  return std::nullopt;
}

void sign_out_remote(const Account::Edges& edges) {
  const auth::ApiClient client = edges.client();
  auto token = edges.credentials->read(auth::kSessionTarget);
  if (!token) return log_cleanup_failure(std::move(token.error()));
  // The local entries go first: the call to the service may take its whole
  // limit, and a sign-out must hold even if the interface closes meanwhile.
  if (auto deleted = delete_entries(*edges.credentials); !deleted) log_cleanup_failure(std::move(deleted.error()));
  if (!*token) return;
  if (auth::is_session_token(**token)) auth::end_remote_session(client, **token);
  ::SecureZeroMemory((*token)->data(), (*token)->size());
}

}  // namespace kc::ui_services
