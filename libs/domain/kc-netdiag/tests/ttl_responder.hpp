// A router stand-in on loopback: a raw ICMP socket that answers every echo
// request to one address with "time to live exceeded in transit" from another
// loopback address, as a router on the way would. Runs on its own thread for
// as long as the object lives. Only useful while the kernel itself ignores
// echo requests, or its own reply would arrive first.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "kc/netdiag/address.hpp"
#include "kc/sys/handle.hpp"

namespace kc::netdiag::testing {

struct SocketTraits {
  using pointer = SOCKET;
  static pointer invalid() noexcept { return INVALID_SOCKET; }
  static bool valid(pointer s) noexcept { return s != INVALID_SOCKET; }
  static void close(pointer s) noexcept { ::closesocket(s); }
};
using Socket = sys::UniqueHandle<SocketTraits>;

class TtlExpiredResponder {
public:
  TtlExpiredResponder(Ipv4 probed, Ipv4 router) : probed_(probed) {
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    started_wsa_ = true;
    // A bound raw socket would only see what is sent to its own address, so
    // one socket listens and another, bound to the router's address, answers.
    listen_.reset(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    answer_.reset(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (!listen_ || !answer_) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    std::memcpy(&local.sin_addr, router.octets.data(), 4);
    if (::bind(answer_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return;
    DWORD timeout_ms = 50;
    ::setsockopt(listen_.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
                 sizeof(timeout_ms));
    thread_ = std::thread([this] { serve(); });
  }
  TtlExpiredResponder(const TtlExpiredResponder&) = delete;
  TtlExpiredResponder& operator=(const TtlExpiredResponder&) = delete;
  ~TtlExpiredResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    listen_.reset();
    answer_.reset();
    if (started_wsa_) ::WSACleanup();
  }

  [[nodiscard]] bool running() const { return thread_.joinable(); }
  [[nodiscard]] int answered() const { return answered_.load(); }

private:
  static std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
  }

  void serve() {
    std::array<std::uint8_t, 1500> in{};
    while (!stop_) {
      sockaddr_in from{};
      int from_length = sizeof(from);
      const int got = ::recvfrom(listen_.get(), reinterpret_cast<char*>(in.data()), static_cast<int>(in.size()), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got < 20) continue;
      const std::size_t header = static_cast<std::size_t>(in[0] & 0x0F) * 4;
      if (header < 20 || static_cast<std::size_t>(got) < header + 8) continue;
      const bool echo_request = in[9] == IPPROTO_ICMP && in[header] == 8 && in[header + 1] == 0;
      if (!echo_request || std::memcmp(&in[16], probed_.octets.data(), 4) != 0) continue;

      // Type 11, code 0, checksum, 4 unused bytes, then the request's IP
      // header and the first 8 bytes of its ICMP message.
      std::array<std::uint8_t, 8 + 60 + 8> out{};
      out[0] = 11;
      std::memcpy(&out[8], in.data(), header + 8);
      const std::size_t length = 8 + header + 8;
      const std::uint16_t sum = checksum(out.data(), length);
      out[2] = static_cast<std::uint8_t>(sum >> 8);
      out[3] = static_cast<std::uint8_t>(sum & 0xFF);
      if (::sendto(answer_.get(), reinterpret_cast<const char*>(out.data()), static_cast<int>(length), 0,
                   reinterpret_cast<const sockaddr*>(&from), sizeof(from)) == static_cast<int>(length)) {
        ++answered_;
      }
    }
  }

  Ipv4 probed_;
  bool started_wsa_ = false;
  Socket listen_;
  Socket answer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace kc::netdiag::testing
