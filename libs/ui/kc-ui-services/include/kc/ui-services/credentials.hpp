// Short secrets of the signed-in user in the Windows Credential Manager.
//
// Each secret is a generic credential under a target name chosen by the caller,
// kept with local-machine persistence: it survives sign-out and restart, stays
// on this computer and belongs to the current Windows user. The secret is
// stored as its UTF-8 bytes. Stateless; callable from any thread. Nothing here
// logs, and callers must never log a secret either.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kc/auth/session.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::ui_services {

// Creates the credential, or replaces the secret of an existing one.
std::expected<void, sys::SysError> write_credential(std::string_view target, std::string_view secret);

// No value when nothing is stored under the target. A stored blob that is not
// valid UTF-8 reads back with U+FFFD in place of each bad sequence.
std::expected<std::optional<std::string>, sys::SysError> read_credential(std::string_view target);

// Deleting a target that holds nothing succeeds.
std::expected<void, sys::SysError> delete_credential(std::string_view target);

// The three operations above as the account code's store.
std::shared_ptr<const auth::CredentialStore> windows_credential_store();

}  // namespace kc::ui_services
