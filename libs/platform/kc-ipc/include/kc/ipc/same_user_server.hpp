// The check of the agent's pipe by its client: the process that serves it must
// run as this process's user, in its logon session, at an integrity level no
// lower than its own. Anyone may make a pipe of the agent's name while the
// agent does not serve it (its access list is the maker's choice); what such a
// server would answer is not the agent's state. A server whose identity cannot
// be read (the process cannot be opened, or its token cannot be read) is
// refused too. A refusal is ForeignServer with the server's process id.
// Stateless; any thread.
#pragma once

#include "kc/ipc/client.hpp"
#include "kc/sys/process_identity.hpp"

namespace kc::ipc {

class SameUserServer final : public ServerCheck {
public:
  // `identities` outlives the check.
  explicit SameUserServer(const sys::ProcessIdentities& identities = sys::windows_process_identities()) noexcept
      : identities_(identities) {}

  [[nodiscard]] std::optional<IpcError> refusal(DWORD server_process) const override;

private:
  const sys::ProcessIdentities& identities_;
};

}  // namespace kc::ipc
