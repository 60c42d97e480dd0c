#include "kc/ipc/same_user_server.hpp"

namespace kc::ipc {

std::optional<IpcError> SameUserServer::refusal(DWORD server_process) const {
  const auto own = identities_.own();
  const auto server = identities_.of(server_process);
  // A server of lower integrity could feed this process what a lower one may not.
  if (own && server && server->user == own->user && server->session == own->session &&
      server->integrity >= own->integrity) {
    return std::nullopt;
  }
  return IpcError::foreign_server(server_process);
}

}  // namespace kc::ipc
