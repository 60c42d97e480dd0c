// The checks of the agent's pipe at both its ends; first the client's (the
// agent's own check of its clients is SameUserClient). Anyone may make a pipe of the
// agent's name while the agent does not serve it (its access list is the
// maker's choice); what such a server would answer is not the agent's state.
// So the pipe is talked to only when both the process that serves it and the
// pipe itself are this user's:
// - the process runs as this process's user, in its logon session, at an
//   integrity level no lower than `lowest_peer_integrity` allows;
// - the pipe's owner is this user (the agent names its own user as the owner,
//   agent_pipe_sddl) and its mandatory label, Medium when it has none, is no
//   lower than that level either.
// The process is known only by the id the pipe reports, and a process id may
// have passed to another process since the pipe was made; the pipe's owner and
// label come with the pipe itself. Anything that cannot be read (the process,
// its token, the pipe's descriptor) is a refusal too. A refusal is
// ForeignServer with the server's process id. Stateless; any thread.
#pragma once

#include <cstdint>

#include "kc/ipc/client.hpp"
#include "kc/ipc/server.hpp"
#include "kc/sys/process_identity.hpp"

namespace kc::ipc {

// The lowest level at which a process of this user may stand at the other end
// of the agent's pipe: the caller's own, but never above Medium. The agent and
// the interface run unelevated; either may be started as administrator, and
// then still talks to the other, while a Low process stays out.
[[nodiscard]] constexpr std::uint32_t lowest_peer_integrity(std::uint32_t own_integrity) noexcept {
  return own_integrity < SECURITY_MANDATORY_MEDIUM_RID ? own_integrity : SECURITY_MANDATORY_MEDIUM_RID;
}

// The same user, the same logon session, no lower than the level above.
[[nodiscard]] bool is_same_user_peer(const sys::ProcessIdentity& own, const sys::ProcessIdentity& peer);

class SameUserServer final : public ServerCheck {
public:
  // `identities` outlives the check.
  explicit SameUserServer(const sys::ProcessIdentities& identities = sys::windows_process_identities()) noexcept
      : identities_(identities) {}

  [[nodiscard]] std::optional<IpcError> refusal(HANDLE pipe, DWORD server_process) const override;

private:
  const sys::ProcessIdentities& identities_;
};

// The agent's check of its clients, the other way round: a client of its
// pipe must be this process's user, in its logon session, at a level no lower
// than `lowest_peer_integrity` allows, read from the client's token through
// the pipe itself (never from a process id). A client whose token cannot be
// read is refused. The reason names what differed. Stateless; any thread.
class SameUserClient final : public ClientCheck {
public:
  // `identities` outlives the check.
  explicit SameUserClient(const sys::ProcessIdentities& identities = sys::windows_process_identities()) noexcept
      : identities_(identities) {}

  [[nodiscard]] std::optional<std::string> refusal(HANDLE pipe) const override;

private:
  const sys::ProcessIdentities& identities_;
};

}  // namespace kc::ipc
