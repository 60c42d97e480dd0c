// Who a process runs as, read from its access token: the user, the logon
// session and the integrity level. The real reader opens the process for
// limited query and its token for query, which Windows grants for the
// processes of the caller's own user and may refuse for anyone else's.
// Callers take a ProcessIdentities so that tests can report other users'
// processes; stateless, any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "kc/sys/sys_error.hpp"

namespace kc::sys {

struct ProcessIdentity {
  std::vector<std::uint8_t> user;  // the token user's SID, its bytes as stored
  std::uint32_t session = 0;       // TokenSessionId
  std::uint32_t integrity = 0;     // the RID of the token's mandatory label (SECURITY_MANDATORY_MEDIUM_RID, ...)
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

class ProcessIdentities {
public:
  virtual ~ProcessIdentities() = default;
  // The identity of the process with this id; the SysError of the step that
  // failed ("OpenProcess", "OpenProcessToken", "GetTokenInformation") when it
  // cannot be read.
  [[nodiscard]] virtual std::expected<ProcessIdentity, SysError> of(std::uint32_t process_id) const = 0;
  // The calling process's own.
  [[nodiscard]] virtual std::expected<ProcessIdentity, SysError> own() const = 0;
};

const ProcessIdentities& windows_process_identities();

}  // namespace kc::sys
