/*
 * Turns access tokens and security descriptors into plain identity records: user, session and
 * integrity level for a process or pipe client, owner and level for a kernel object. The process
 * and client queries differ only in how they obtain a token; token_identity then does the reading
 * for all of them. SIDs leave here as copied bytes, because the records and descriptors they lie
 * in are freed on return.
 */
#include "kc/sys/process_identity.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "kc/sys/handle.hpp"

namespace kc::sys {
namespace {

// The last part of an integrity SID is its level: S-1-16-8192 has one part, so index 0 is read and
// 8192 (medium) comes back. A SID without parts gives 0, as there is no last index to ask for.
std::uint32_t last_part(PSID sid) {
  const UCHAR parts = *::GetSidSubAuthorityCount(sid);
  return parts == 0 ? 0 : *::GetSidSubAuthority(sid, parts - 1);
}

// A variable-sized token record, in storage aligned for the structure it holds.
std::expected<std::vector<std::uint64_t>, SysError> token_record(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  // This call has no buffer and is meant to fail, leaving the needed size behind; a size still 0
  // means it failed for another reason.
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return std::unexpected(SysError::last("GetTokenInformation"));
  // Rounds up to whole 8-byte units: 44 bytes give (44 + 7) / 8 = 6 units. The record's SID
  // pointer leads into this same buffer, so the vector must outlive its use; moving the vector
  // keeps the buffer in place.
  std::vector<std::uint64_t> record((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  if (!::GetTokenInformation(token, what, record.data(), size, &size)) {
    return std::unexpected(SysError::last("GetTokenInformation"));
  }
  return record;
}

std::expected<ProcessIdentity, SysError> token_identity(HANDLE token) {
  ProcessIdentity identity;
  auto user = token_record(token, TokenUser);
  if (!user) return std::unexpected(std::move(user.error()));
  identity.user = sid_bytes(reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid);

  // A session id is a single DWORD, so the sizing step of token_record is not needed.
  DWORD session = 0;
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size)) {
    return std::unexpected(SysError::last("GetTokenInformation"));
  }
  identity.session = session;

  auto label = token_record(token, TokenIntegrityLevel);
  if (!label) return std::unexpected(std::move(label.error()));
  const PSID level = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label->data())->Label.Sid;
  // Checked here because last_part would answer 0, which reads as the untrusted level instead of a
  // malformed label.
  if (*::GetSidSubAuthorityCount(level) == 0) {
    return std::unexpected(SysError::from_win32("GetTokenInformation", ERROR_INVALID_SID));
  }
  identity.integrity = last_part(level);
  return identity;
}

// TOKEN_QUERY covers every read in token_identity. The process handle stays with the caller.
std::expected<ProcessIdentity, SysError> process_token_identity(HANDLE process) {
  Handle token;
  if (!::OpenProcessToken(process, TOKEN_QUERY, token.put()))
    return std::unexpected(SysError::last("OpenProcessToken"));
  return token_identity(token.get());
}

// The level of the label that applies to the object itself (an entry only for
// its children does not).
std::uint32_t label_level(const ACL* sacl) {
  // An absent SACL, or an entry that cannot be fetched, ends in the default level below.
  for (DWORD i = 0; sacl != nullptr && i < sacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(const_cast<ACL*>(sacl), i, &raw)) break;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* label = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(raw);
    // The SID is stored inline at the end of the entry, and SidStart is its first DWORD, so that
    // field's address is the SID's.
    return last_part(reinterpret_cast<PSID>(const_cast<DWORD*>(&label->SidStart)));
  }
  // Windows itself treats an unlabelled object as medium.
  return SECURITY_MANDATORY_MEDIUM_RID;
}

class WindowsProcessIdentities final : public ProcessIdentities {
public:
  std::expected<ProcessIdentity, SysError> of(std::uint32_t process_id) const override {
    // The limited right is enough to open the token, and is granted for processes that refuse the
    // full query right.
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return std::unexpected(SysError::last("OpenProcess"));
    return process_token_identity(process.get());
  }
  std::expected<ProcessIdentity, SysError> own() const override {
    return process_token_identity(::GetCurrentProcess());
  }
  // Between impersonation and revert the thread acts as the client, so only the token is opened
  // there; reading it waits until the thread is itself again.
  std::expected<ProcessIdentity, SysError> of_client(HANDLE pipe) const override {
    if (!::ImpersonateNamedPipeClient(pipe)) return std::unexpected(SysError::last("ImpersonateNamedPipeClient"));
    Handle token;
    // As this process: a token that only identifies may not open itself.
    const bool opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, /* as self */ TRUE, token.put());
    // Saved before RevertToSelf can overwrite it; it has meaning only when the opening failed.
    const DWORD open_error = ::GetLastError();
    // Failing that, the thread goes on as the client, which may open
    // nothing; its caller ends it.
    if (!::RevertToSelf()) return std::unexpected(SysError::last("RevertToSelf"));
    if (!opened) return std::unexpected(SysError::from_win32("OpenThreadToken", open_error));
    return token_identity(token.get());
  }
  std::expected<ObjectIdentity, SysError> of_object(HANDLE object) const override {
    PSID owner = nullptr;
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Asking for the label alone needs only READ_CONTROL on the handle; the full SACL would need a
    // privilege.
    const DWORD read =
        ::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, &owner,
                          /* group */ nullptr, /* dacl */ nullptr, &sacl, &descriptor);
    if (read != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("GetSecurityInfo", read));
    // `owner` and `sacl` point into this block, so both must be read before it is freed at the end
    // of the function.
    const LocalMemory owned(descriptor);
    ObjectIdentity identity;
    identity.owner = sid_bytes(owner);
    identity.integrity = label_level(sacl);
    return identity;
  }
};

}  // namespace

const ProcessIdentities& windows_process_identities() {
  static const WindowsProcessIdentities identities;
  return identities;
}

bool is_trusted_installer(PSID sid) {
  // Converted once, on the first call. If that fails the holder stays empty and the answer is
  // false for every SID.
  static const LocalMemory installer = [] {
    PSID converted = nullptr;
    ::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &converted);
    return LocalMemory(converted);
  }();
  return installer && ::IsValidSid(sid) && ::EqualSid(sid, installer.get());
}

// The length follows from the SID: 8 bytes and 4 more for each part, so S-1-5-18 gives 12. A null
// SID gives no bytes.
std::vector<std::uint8_t> sid_bytes(PSID sid) {
  if (sid == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return {bytes, bytes + ::GetLengthSid(sid)};
}

// The owner that new objects get when none is named. For an elevated administrator it can be the
// Administrators group, so it may differ from the user in own().
std::expected<std::vector<std::uint8_t>, SysError> own_default_owner() {
  Handle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    return std::unexpected(SysError::last("OpenProcessToken"));
  }
  auto owner = token_record(token.get(), TokenOwner);
  if (!owner) return std::unexpected(std::move(owner.error()));
  return sid_bytes(reinterpret_cast<const TOKEN_OWNER*>(owner->data())->Owner);
}

}  // namespace kc::sys
