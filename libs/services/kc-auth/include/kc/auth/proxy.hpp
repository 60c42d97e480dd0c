// The proxy of the account service's calls, chosen from the environment.
//
// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy that is set and holds a valid proxy address serves every call;
// one that is set but not valid is skipped. A valid address is an HTTP proxy:
// "host", "host:port" or the same after "http://" (any letter case), with
// optional user information and path that are dropped; the port defaults to
// 80. Other schemes (https, socks) are not valid: the HTTP client speaks only
// to HTTP proxies. The address is reduced to "host:port", the only form the
// client takes. NO_PROXY, or no_proxy when NO_PROXY is not set, lists the
// hosts reached directly. Plain values and pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kc::auth {

// An environment variable's value; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct ProxyChoice {
  std::optional<std::string> proxy;   // "host:port"; nothing: every call goes directly
  std::vector<std::string> no_proxy;  // the entries of the no-proxy list, trimmed and in lower case

  // The proxy of a call to `host`: nothing when there is none or the host is
  // on the no-proxy list.
  [[nodiscard]] std::optional<std::string> proxy_for(std::string_view host) const;

  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

[[nodiscard]] ProxyChoice proxy_from_environment(const EnvironmentLookup& lookup);

// "host:port" for a valid proxy address (above), else nothing.
[[nodiscard]] std::optional<std::string> proxy_address(std::string_view value);

// Whether `host` is reached without the proxy. An entry matches the host
// itself and every name below it ("example.com" and ".example.com" both
// match "example.com" and "api.example.com", "*.example.com" the same); "*"
// matches every host; an IPv4 address matches itself, and "a.b.c.d/n" every
// address of that network. Letter case does not matter.
[[nodiscard]] bool no_proxy_matches(std::span<const std::string> entries, std::string_view host);

}  // namespace kc::auth
