// Winsock: an owner for sockets and the library's start-up.
//
// Include before <windows.h> (or with WIN32_LEAN_AND_MEAN, as the build
// defines it). Users link ws2_32. Owners are plain values of one thread.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "kc/sys/handle.hpp"

namespace kc::sys {

struct SocketTraits {
  using pointer = SOCKET;
  static pointer invalid() noexcept { return INVALID_SOCKET; }
  static bool valid(pointer s) noexcept { return s != INVALID_SOCKET; }
  static void close(pointer s) noexcept { ::closesocket(s); }
};
using Socket = UniqueHandle<SocketTraits>;

// WSAStartup for as long as it lives; each success is paired with a cleanup.
class Winsock {
public:
  Winsock() {
    WSADATA data;
    code_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  ~Winsock() {
    if (code_ == 0) ::WSACleanup();
  }
  // 0, or the error that WSAStartup returned.
  [[nodiscard]] int code() const noexcept { return code_; }

private:
  int code_ = 0;
};

}  // namespace kc::sys
