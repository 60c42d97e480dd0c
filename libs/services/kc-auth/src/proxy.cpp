/*
 * Chooses an HTTP proxy from environment variables and decides which hosts bypass it.
 * proxy_from_environment collects the exemptions and the first usable proxy into a ProxyChoice,
 * and proxy_for then answers for a single host. Names are lower-cased on the way in, and the
 * matching helpers rely on that, since they compare exactly.
 */
#include "kc/auth/proxy.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "kc/auth/origin.hpp"

namespace kc::auth {
namespace {

// The order is the priority: proxy_from_environment tries the names from first to last.
constexpr std::array<std::string_view, 6> kProxyVariables{"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                          "https_proxy", "HTTP_PROXY", "http_proxy"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Only text is lower-cased, so prefix must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (lower(text[k]) != prefix[k]) return false;
  }
  return true;
}

// The four octets of a dotted IPv4 address.
std::optional<std::uint32_t> ipv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    // The last part takes everything left, so "1.2.3.4.5" fails on the dot in "4.5".
    const std::string_view digits = part < 3 ? text.substr(0, dot) : text;
    if (part < 3 && dot == std::string_view::npos) return std::nullopt;
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    address = address << 8 | value;
    if (part < 3) text.remove_prefix(dot + 1);
  }
  return address;
}

bool ipv4_network_matches(std::string_view entry, std::string_view host) {
  const std::size_t slash = entry.find('/');
  const auto network = ipv4(entry.substr(0, slash));
  const auto address = ipv4(host);
  if (!network || !address) return false;
  if (slash == std::string_view::npos) return *network == *address;
  const std::string_view bits_text = entry.substr(slash + 1);
  if (bits_text.empty() || bits_text.size() > 2) return false;
  unsigned bits = 0;
  for (const char c : bits_text) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + static_cast<unsigned>(c - '0');
  }
  if (bits > 32) return false;
  // Zero is handled apart because shifting a 32-bit value by 32 is undefined; a mask of 0 then
  // matches any IPv4 host.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (*network & mask) == (*address & mask);
}

bool entry_matches(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  // An IPv4 host is compared by number only, so a name suffix can never match the tail of an
  // address.
  if (ipv4(host)) return ipv4_network_matches(entry, host);
  // Together these two steps reduce "*.example.com" and ".example.com" to "example.com", so all
  // three forms match the domain itself and its subdomains.
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  if (entry.starts_with(".")) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (host == entry) return true;
  // The dot before the suffix is required: "api.example.com" matches "example.com", but
  // "notexample.com" does not.
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> proxy_address(std::string_view value) {
  value = trim(value);
  if (starts_with_ignoring_case(value, "http://")) {
    value.remove_prefix(7);
  } else if (value.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  // The authority ends at the path, query or fragment, which a proxy has no use for.
  std::string_view authority = value.substr(0, value.find_first_of("/?#"));
  // Cuts at the last "@", so a password that contains one is still dropped whole.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::uint16_t port = 80;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto parsed = parse_port(authority.substr(colon + 1));
    if (!parsed) return std::nullopt;
    port = *parsed;
    authority = authority.substr(0, colon);
  }
  if (!is_host_name(authority)) return std::nullopt;
  return fmt::format("{}:{}", lowered(authority), port);
}

ProxyChoice proxy_from_environment(const EnvironmentLookup& lookup) {
  ProxyChoice choice;
  std::optional<std::string> list = lookup("NO_PROXY");
  // The lower-case name is asked for only when the first lookup yields nothing; an empty string
  // still counts as found.
  if (!list) list = lookup("no_proxy");
  if (list) {
    std::string_view rest = *list;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view entry = trim(rest.substr(0, comma));
      // Blank entries, as in "a, ,b", are left out.
      if (!entry.empty()) choice.no_proxy.push_back(lowered(entry));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const std::string_view name : kProxyVariables) {
    const auto value = lookup(name);
    if (!value) continue;
    // A value that proxy_address refuses does not end the search; the next variable gets its turn.
    if (auto address = proxy_address(*value)) {
      choice.proxy = std::move(address);
      break;
    }
  }
  return choice;
}

// Lower-cases the host only, so entries must already be lower-case, as proxy_from_environment
// stores them.
bool no_proxy_matches(std::span<const std::string> entries, std::string_view host) {
  const std::string name = lowered(host);
  for (const std::string& entry : entries) {
    if (entry_matches(entry, name)) return true;
  }
  return false;
}

// An empty result means either that no proxy was found or that the host is exempt.
std::optional<std::string> ProxyChoice::proxy_for(std::string_view host) const {
  if (!proxy || no_proxy_matches(no_proxy, host)) return std::nullopt;
  return proxy;
}

}  // namespace kc::auth
