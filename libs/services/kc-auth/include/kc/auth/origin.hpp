// Where the account service is: scheme, host and port of its base URL.
//
// The product reaches the service only over HTTPS (`parse_https`); plain HTTP
// exists for one address alone, 127.0.0.1, so that tests and local tools can
// stand a service of their own beside the client without any secret ever
// leaving the machine unencrypted. A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kc::auth {

struct Origin {
  bool secure = true;
  std::string host;  // a DNS name or a dotted IPv4 address
  std::uint16_t port = 443;

  // "https://host" or "https://host:port": no trailing slash, no path, no
  // user information; the host is a DNS name or an IPv4 address.
  [[nodiscard]] static std::optional<Origin> parse_https(std::string_view text);
  // http://127.0.0.1:port.
  [[nodiscard]] static Origin loopback_http(std::uint16_t port);

  // The base URL: scheme, host and, when it is not the scheme's own, the port.
  [[nodiscard]] std::string base_url() const;

  friend bool operator==(const Origin&, const Origin&) = default;
};

// A DNS name (letters, digits and inner hyphens in dot-separated labels) or
// a dotted IPv4 address.
[[nodiscard]] bool is_host_name(std::string_view host);
// 1 to 65535 in decimal digits.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view digits);

}  // namespace kc::auth
