/*
 * Writes addresses as text, the IPv6 form borrowing the IPv4 one for mapped addresses, and tells
 * public IPv4 addresses from private, loopback and link-local ones.
 */
#include "kc/netdiag/address.hpp"

#include <fmt/format.h>

namespace kc::netdiag {

std::string to_text(const Ipv4& a) {
  return fmt::format("{}.{}.{}.{}", a.octets[0], a.octets[1], a.octets[2], a.octets[3]);
}

std::string to_text(const Ipv6& a) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{a.bytes[2 * i]} << 8) | a.bytes[2 * i + 1];

  const bool mapped =
      groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 && groups[5] == 0xFFFF;
  if (mapped) {
    return fmt::format("::ffff:{}", to_text(Ipv4{{a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]}}));
  }

  // The longest run of zero groups; a single zero group stays as "0".
  std::size_t best_start = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly longer, so the first of equal runs wins: groups 1 0 0 2 0 0 3 4 keep start 1 and
    // print 1::2:0:0:3:4.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  // Index 8 lies past the last group, so the loop below then writes no "::".
  if (best_length < 2) best_start = 8;

  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

std::string to_text(const IpAddress& address) {
  return std::visit([](const auto& a) { return to_text(a); }, address);
}

bool is_public(const Ipv4& address) {
  const auto& o = address.octets;
  if (o == std::array<std::uint8_t, 4>{0, 0, 0, 0}) return false;
  if (o[0] == 10 || o[0] == 127) return false;
  if (o[0] == 169 && o[1] == 254) return false;
  // The mask keeps the high four bits: 172.16 to 172.31 give 16, while 172.32 gives 32 and stays
  // public.
  if (o[0] == 172 && (o[1] & 0xF0) == 16) return false;
  if (o[0] == 192 && o[1] == 168) return false;
  return true;
}

}  // namespace kc::netdiag
