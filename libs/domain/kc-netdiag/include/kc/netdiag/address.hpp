// IP addresses as the diagnostics keep them, and their text forms.
//
// Plain values; pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kc::netdiag {

// The four octets in network order: 192.168.1.1 is {192, 168, 1, 1}.
struct Ipv4 {
  std::array<std::uint8_t, 4> octets{};
  friend bool operator==(const Ipv4&, const Ipv4&) = default;
};

// The sixteen address bytes in network order; the scope is not kept.
struct Ipv6 {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const Ipv6&, const Ipv6&) = default;
};

using IpAddress = std::variant<Ipv4, Ipv6>;

// Dotted decimal.
std::string to_text(const Ipv4& address);
// The compressed form of RFC 5952: lower-case hexadecimal, no leading zeros,
// the longest run of two or more zero groups (the first of equal runs) as
// "::", and an IPv4-mapped address with its IPv4 part in dotted decimal.
std::string to_text(const Ipv6& address);
std::string to_text(const IpAddress& address);

// Anything but 0.0.0.0 and the private, loopback and link-local ranges
// (10/8, 127/8, 169.254/16, 172.16/12, 192.168/16). Shared address space
// (100.64/10) is public on purpose: a carrier-grade NAT router is still the
// provider's router.
bool is_public(const Ipv4& address);

// Strict dotted decimal: four decimal fields of 0 to 255, no leading zeros
// beyond a lone "0", nothing else.
constexpr std::optional<Ipv4> parse_ipv4(std::string_view text) {
  Ipv4 out;
  std::size_t pos = 0;
  for (std::size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      if (value > 255 || pos - start >= 3) return std::nullopt;
      ++pos;
    }
    if (pos == start || (pos - start > 1 && text[start] == '0')) return std::nullopt;
    out.octets[field] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

}  // namespace kc::netdiag
