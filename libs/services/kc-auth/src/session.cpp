/*
 * Stores a new session token locally and ends a session on the service.
 */
#include "kc/auth/session.hpp"

#include "kc/logging/log.hpp"

namespace kc::auth {

std::expected<void, AuthError> store_session(const CredentialStore& store, std::string_view token) {
  (void)store.remove(kDiscordTarget);
  // Only this write decides the result; the removal before it may fail unnoticed.
  if (auto written = store.write(kSessionTarget, token); !written) {
    return std::unexpected(AuthError::system(std::move(written.error())));
  }
  return {};
}

void end_remote_session(const ApiClient& client, std::string_view token) {
  // A failure is logged and not returned, so callers carry on.
  if (auto ended = client.delete_session(token); !ended) {
    logging::warn("kc_auth", "could not end the session on the service", {error_field(ended.error())});
  }
}

}  // namespace kc::auth
