// Who a process runs as, read from its access token: the user, the logon
// session and the integrity level; the same of a pipe's client, read from the
// token the pipe lets its server see; and who owns an object, read from its
// descriptor: the owner and the level of its mandatory label. The real reader
// opens the process for limited query and its token for query, which Windows
// grants for the processes of the caller's own user and may refuse for anyone
// else's, and reads an object's descriptor through a handle that may read it
// (READ_CONTROL). Callers take a ProcessIdentities so that tests can report
// other users' processes and objects; stateless, any thread.
#pragma once

#include <windows.h>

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

struct ObjectIdentity {
  std::vector<std::uint8_t> owner;  // the owner's SID as stored; empty when the object has none
  // The RID of its mandatory label; Windows takes an object without one as
  // Medium, and so does this.
  std::uint32_t integrity = SECURITY_MANDATORY_MEDIUM_RID;
  friend bool operator==(const ObjectIdentity&, const ObjectIdentity&) = default;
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
  // The identity of the client of a server's pipe instance, from the
  // client's token: the calling thread identifies as the client
  // (ImpersonateNamedPipeClient; the client's open allows no more) only for
  // as long as it reads the token. Only once the client has written to the
  // pipe. The SysError of the step that failed ("ImpersonateNamedPipeClient",
  // "OpenThreadToken", "RevertToSelf", "GetTokenInformation").
  [[nodiscard]] virtual std::expected<ProcessIdentity, SysError> of_client(HANDLE pipe) const = 0;
  // The owner and label of the object behind the handle; the SysError of
  // "GetSecurityInfo" when they cannot be read.
  [[nodiscard]] virtual std::expected<ObjectIdentity, SysError> of_object(HANDLE object) const = 0;
};

const ProcessIdentities& windows_process_identities();

// A SID's bytes as stored; empty for none.
[[nodiscard]] std::vector<std::uint8_t> sid_bytes(PSID sid);

// Whether the SID is Windows' installer service (NT SERVICE\TrustedInstaller),
// which owns and may change the system's own folders, the program files too.
[[nodiscard]] bool is_trusted_installer(PSID sid);

// The owner the system gives an object this process makes with a descriptor
// that names none: its token's default owner. The SysError of the step that
// failed ("OpenProcessToken", "GetTokenInformation").
[[nodiscard]] std::expected<std::vector<std::uint8_t>, SysError> own_default_owner();

}  // namespace kc::sys
