// Plain TCP on 127.0.0.1 for tests: connecting, sending, reading to the end.
#pragma once

#include "kc/sys/socket.hpp"
// The socket headers come before windows.h.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kc::auth::testing {

inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  address.sin_port = ::htons(port);
  return address;
}

// A socket bound to a free port of 127.0.0.1, not listening: the port is
// taken while it lives, and refuses connections.
struct TakenPort {
  sys::Socket socket;
  std::uint16_t port = 0;
};
inline TakenPort take_port() {
  TakenPort taken{sys::Socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)), 0};
  const sockaddr_in any = loopback_address(0);
  if (!taken.socket || ::bind(taken.socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
    return taken;
  }
  sockaddr_in bound{};
  int length = sizeof(bound);
  if (::getsockname(taken.socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    taken.port = ::ntohs(bound.sin_port);
  }
  return taken;
}

// A blocking connection to 127.0.0.1:port with a receive time-out, or an
// invalid socket.
inline sys::Socket connect_loopback(std::uint16_t port,
                                    std::chrono::milliseconds receive_timeout = std::chrono::seconds(30)) {
  sys::Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!socket) return socket;
  const DWORD timeout = static_cast<DWORD>(receive_timeout.count());
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  const sockaddr_in address = loopback_address(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) socket.reset();
  return socket;
}

inline bool send_all(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Everything until the peer closes (or the receive time-out).
inline std::string read_to_end(SOCKET socket) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const int got = ::recv(socket, buffer, sizeof(buffer), 0);
    if (got <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(got));
  }
}

// Sends the bytes (then ends the sending side when asked) and reads the
// whole reply; nothing when no connection could be made.
inline std::optional<std::string> exchange(std::uint16_t port, std::string_view request, bool end_sending = false) {
  sys::Socket socket = connect_loopback(port);
  if (!socket) return std::nullopt;
  if (!send_all(socket.get(), request)) return std::string();
  if (end_sending) ::shutdown(socket.get(), SD_SEND);
  return read_to_end(socket.get());
}

}  // namespace kc::auth::testing
