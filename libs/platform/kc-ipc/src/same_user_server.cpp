/*
 * Checks that the process at the other end of a pipe has the same user, the same session and
 * enough integrity, seen from either end. Both refusal methods return nullopt to accept, and an
 * identity that cannot be read counts as a refusal.
 */
#include "kc/ipc/same_user_server.hpp"

#include <fmt/format.h>

#include "kc/sys/sys_error.hpp"

namespace kc::ipc {

bool is_same_user_peer(const sys::ProcessIdentity& own, const sys::ProcessIdentity& peer) {
  // A peer of lower integrity could feed this process what a lower one may not.
  return peer.user == own.user && peer.session == own.session && peer.integrity >= lowest_peer_integrity(own.integrity);
}

std::optional<IpcError> SameUserServer::refusal(HANDLE pipe, DWORD server_process) const {
  const auto own = identities_.own();
  const auto server = identities_.of(server_process);
  const auto made = identities_.of_object(pipe);
  // The pipe object is judged besides the process, since a matching process does not show who owns
  // the pipe. Failed lookups share the mismatch error.
  if (own && server && made && is_same_user_peer(*own, *server) && made->owner == own->user &&
      made->integrity >= lowest_peer_integrity(own->integrity)) {
    return std::nullopt;
  }
  return IpcError::foreign_server(server_process);
}

std::optional<std::string> SameUserClient::refusal(HANDLE pipe) const {
  const auto own = identities_.own();
  if (!own) return "this process's identity is unreadable: " + sys::format_sys_error(own.error());
  const auto client = identities_.of_client(pipe);
  if (!client) return "the client's identity is unreadable: " + sys::format_sys_error(client.error());
  // Same rule as is_same_user_peer, split so each mismatch gets its own reason; change both
  // together.
  if (client->user != own->user) return std::string("another user");
  if (client->session != own->session) return fmt::format("logon session {}", client->session);
  if (client->integrity < lowest_peer_integrity(own->integrity)) {
    return fmt::format("integrity level 0x{:X}", client->integrity);
  }
  return std::nullopt;
}

}  // namespace kc::ipc
