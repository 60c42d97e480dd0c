// Where the session lives between runs, and how it ends at the service.
//
// The session token is kept only in the Windows Credential Manager, under
// "KESTAL Core/session"; "KESTAL Core/discord" is an entry this system never
// writes and only deletes. The store is a narrow interface so that the
// account code here does not depend on the interface's helpers that
// implement it, and so that tests can keep their entries apart.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kc/auth/api_client.hpp"
#include "kc/auth/auth_error.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::auth {

inline constexpr std::string_view kSessionTarget = "KESTAL Core/session";
inline constexpr std::string_view kDiscordTarget = "KESTAL Core/discord";

// Generic credentials of the signed-in Windows user. Implementations are
// stateless and callable from any thread; deleting an absent entry succeeds.
class CredentialStore {
public:
  virtual ~CredentialStore() = default;
  [[nodiscard]] virtual std::expected<std::optional<std::string>, sys::SysError> read(
      std::string_view target) const = 0;
  [[nodiscard]] virtual std::expected<void, sys::SysError> write(std::string_view target,
                                                                 std::string_view secret) const = 0;
  [[nodiscard]] virtual std::expected<void, sys::SysError> remove(std::string_view target) const = 0;
};

// Deletes "KESTAL Core/discord" (a failure is ignored), then writes the token
// as "KESTAL Core/session"; a failed write is System.
[[nodiscard]] std::expected<void, AuthError> store_session(const CredentialStore& store, std::string_view token);

// DELETE /v1/session with the token. A failure is logged (warn "could not
// end the session on the service", target kc_auth) and otherwise ignored.
void end_remote_session(const ApiClient& client, std::string_view token);

}  // namespace kc::auth
