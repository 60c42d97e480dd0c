/*
 * Accepts a pipe only when its owner can be read and is the LocalSystem account.
 */
#include "kc/ipc/system_server.hpp"

#include "kc/ipc/pipe_stream.hpp"

namespace kc::ipc {

std::optional<IpcError> SystemOwnedServer::refusal(HANDLE pipe, DWORD) const {
  const auto made = identities_.of_object(pipe);
  if (made && !made->owner.empty() &&
      ::IsWellKnownSid(const_cast<std::uint8_t*>(made->owner.data()), WinLocalSystemSid)) {
    return std::nullopt;
  }
  // A failed lookup or an empty owner also ends here.
  return IpcError::wire(WireError::io(os_error(ERROR_ACCESS_DENIED)));
}

}  // namespace kc::ipc
