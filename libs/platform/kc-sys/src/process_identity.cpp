#include "kc/sys/process_identity.hpp"

#include <windows.h>

#include "kc/sys/handle.hpp"

namespace kc::sys {
namespace {

// A variable-sized token record, in storage aligned for the structure it holds.
std::expected<std::vector<std::uint64_t>, SysError> token_record(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return std::unexpected(SysError::last("GetTokenInformation"));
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
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid;
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  identity.user.assign(bytes, bytes + ::GetLengthSid(sid));

  DWORD session = 0;
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size)) {
    return std::unexpected(SysError::last("GetTokenInformation"));
  }
  identity.session = session;

  auto label = token_record(token, TokenIntegrityLevel);
  if (!label) return std::unexpected(std::move(label.error()));
  const PSID level = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label->data())->Label.Sid;
  const UCHAR parts = *::GetSidSubAuthorityCount(level);
  if (parts == 0) return std::unexpected(SysError::from_win32("GetTokenInformation", ERROR_INVALID_SID));
  identity.integrity = *::GetSidSubAuthority(level, parts - 1);
  return identity;
}

std::expected<ProcessIdentity, SysError> process_token_identity(HANDLE process) {
  Handle token;
  if (!::OpenProcessToken(process, TOKEN_QUERY, token.put()))
    return std::unexpected(SysError::last("OpenProcessToken"));
  return token_identity(token.get());
}

class WindowsProcessIdentities final : public ProcessIdentities {
public:
  std::expected<ProcessIdentity, SysError> of(std::uint32_t process_id) const override {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return std::unexpected(SysError::last("OpenProcess"));
    return process_token_identity(process.get());
  }
  std::expected<ProcessIdentity, SysError> own() const override {
    return process_token_identity(::GetCurrentProcess());
  }
};

}  // namespace

const ProcessIdentities& windows_process_identities() {
  static const WindowsProcessIdentities identities;
  return identities;
}

}  // namespace kc::sys
