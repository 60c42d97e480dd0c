// The agent's check of the system service's pipe: the pipe must be owned by
// SYSTEM, as the service names it (SERVICE_PIPE_SDDL). While the service is
// stopped anyone may make a pipe of its name, but no standard user can give an
// object of theirs SYSTEM as its owner. The owner comes with the open pipe
// itself; the process id the pipe reports, which the agent also compares with
// the one the service manager names (ClientOptions::server_process), may have
// passed to another process meanwhile. A pipe whose owner cannot be read is
// refused too. A refusal is the access-denied transport error that a pipe of
// another process gets. Stateless; any thread.
#pragma once

#include "kc/ipc/client.hpp"
#include "kc/sys/process_identity.hpp"

namespace kc::ipc {

class SystemOwnedServer final : public ServerCheck {
public:
  // `identities` outlives the check.
  explicit SystemOwnedServer(const sys::ProcessIdentities& identities = sys::windows_process_identities()) noexcept
      : identities_(identities) {}

  [[nodiscard]] std::optional<IpcError> refusal(HANDLE pipe, DWORD server_process) const override;

private:
  const sys::ProcessIdentities& identities_;
};

}  // namespace kc::ipc
