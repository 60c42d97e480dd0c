/*
 * Parses an https origin into host and port and writes an origin back as a base URL. The host and
 * port checks are strict and usable on their own. Failure is reported as an empty optional.
 */
#include "kc/auth/origin.hpp"

#include <fmt/format.h>

namespace kc::auth {
namespace {

constexpr std::string_view kHttps = "https://";

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  while (true) {
    const std::size_t dot = host.find('.');
    if (!is_label(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
  // Five digits reach at most 99999, so value cannot overflow before the range check.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The scheme must be lower-case. A path, even a single "/", or user information is refused,
// because those characters fit neither a port nor a label. Without a port, the default of Origin
// stays.
std::optional<Origin> Origin::parse_https(std::string_view text) {
  if (!text.starts_with(kHttps)) return std::nullopt;
  std::string_view authority = text.substr(kHttps.size());
  Origin origin;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto port = parse_port(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    origin.port = *port;
    authority = authority.substr(0, colon);
  }
  if (!is_host_name(authority)) return std::nullopt;
  origin.host = std::string(authority);
  return origin;
}

Origin Origin::loopback_http(std::uint16_t port) { return Origin{false, "127.0.0.1", port}; }

std::string Origin::base_url() const {
  const std::uint16_t usual = secure ? 443 : 80;
  if (port == usual) return fmt::format("{}://{}", secure ? "https" : "http", host);
  return fmt::format("{}://{}:{}", secure ? "https" : "http", host, port);
}

}  // namespace kc::auth
