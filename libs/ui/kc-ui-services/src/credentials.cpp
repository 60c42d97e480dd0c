/*
 * Writes, reads and deletes generic credentials in the Windows credential store, each under a
 * target name that is widened for the call. The store object at the end only forwards to the three
 * free functions, which keep nothing between calls. A credential that does not exist is an
 * ordinary result: reading gives an empty optional and deleting succeeds.
 */
#include "kc/ui-services/credentials.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"

namespace kc::ui_services {
namespace {

struct CredentialTraits {
  using pointer = PCREDENTIALW;
  static pointer invalid() noexcept { return nullptr; }
  static bool valid(pointer p) noexcept { return p != nullptr; }
  // The blob lies inside the block that CredFree releases, so the wipe has to come first.
  static void close(pointer p) noexcept {
    // The record's memory goes back to the system heap; leave no secret in it.
    if (p->CredentialBlob != nullptr) ::SecureZeroMemory(p->CredentialBlob, p->CredentialBlobSize);
    ::CredFree(p);
  }
};
using Credential = sys::UniqueHandle<CredentialTraits>;

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD, with the same
// rules as every other conversion in the system.
std::string utf8_with_replacement(std::string_view bytes) {
  // The trip through UTF-16 is what replaces invalid sequences. The wide copy holds the secret
  // too, so it is wiped once the result is made.
  std::wstring wide = sys::to_wide(bytes);
  std::string text = sys::to_utf8(wide);
  ::SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  return text;
}

}  // namespace

std::expected<void, sys::SysError> write_credential(std::string_view target, std::string_view secret) {
  // TargetName wants a writable pointer, hence a string that is not const; it must live until
  // CredWriteW returns.
  std::wstring name = sys::to_wide(target);
  CREDENTIALW record{};
  record.Flags = 0;
  record.Type = CRED_TYPE_GENERIC;
  record.TargetName = name.data();
  // Counted in bytes, with no terminator stored: the reader has to go by the size as well.
  record.CredentialBlobSize = static_cast<DWORD>(secret.size());
  // CredWriteW only reads the blob; the record's field is not const.
  record.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  // Kept for this user's later logons on this machine, and not carried to other machines.
  record.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!::CredWriteW(&record, /* flags */ 0)) return std::unexpected(sys::SysError::last("CredWriteW"));
  return {};
}

std::expected<std::optional<std::string>, sys::SysError> read_credential(std::string_view target) {
  const std::wstring name = sys::to_wide(target);
  Credential record;
  if (!::CredReadW(name.c_str(), CRED_TYPE_GENERIC, /* flags */ 0, record.put())) {
    // Read at once, before another call can overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    if (code == ERROR_NOT_FOUND) return std::nullopt;
    return std::unexpected(sys::SysError::from_win32("CredReadW", code));
  }
  // The credential exists but its secret is empty: an empty string, which callers can tell from
  // the nullopt of a missing one.
  if (record->CredentialBlob == nullptr || record->CredentialBlobSize == 0) return std::string();
  return utf8_with_replacement(
      std::string_view(reinterpret_cast<const char*>(record->CredentialBlob), record->CredentialBlobSize));
}

std::expected<void, sys::SysError> delete_credential(std::string_view target) {
  const std::wstring name = sys::to_wide(target);
  if (!::CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, /* flags */ 0)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_NOT_FOUND) return std::unexpected(sys::SysError::from_win32("CredDeleteW", code));
  }
  return {};
}

namespace {

class WindowsCredentialStore final : public auth::CredentialStore {
public:
  std::expected<std::optional<std::string>, sys::SysError> read(std::string_view target) const override {
    return read_credential(target);
  }
  std::expected<void, sys::SysError> write(std::string_view target, std::string_view secret) const override {
    return write_credential(target, secret);
  }
  std::expected<void, sys::SysError> remove(std::string_view target) const override {
    return delete_credential(target);
  }
};

}  // namespace

std::shared_ptr<const auth::CredentialStore> windows_credential_store() {
  // Made on the first call and shared by all callers; the class has no fields, so they cannot
  // disturb each other.
  static const auto store = std::make_shared<const WindowsCredentialStore>();
  return store;
}

}  // namespace kc::ui_services
