// The adapter table: reading it with its buffer rules and turning each entry
// into AdapterFacts.
#include <cstring>

#include "kc/netdiag/rules.hpp"
#include "kc/netdiag/windows_net_system.hpp"
#include "kc/sys/text.hpp"

namespace kc::netdiag {
namespace {

constexpr ULONG kFirstTableBytes = 16384;
// A sockaddr_in, and a sockaddr_in6 with the address bytes.
constexpr INT kIpv4SockaddrBytes = 16;
constexpr INT kIpv6SockaddrBytes = 28;

// The length is checked before the cast, so a structure shorter than its family needs is never
// read past its end. Null pointers and other families give nothing.
std::optional<IpAddress> address_of(const SOCKET_ADDRESS& a) {
  if (a.lpSockaddr == nullptr) return std::nullopt;
  if (a.lpSockaddr->sa_family == AF_INET && a.iSockaddrLength >= kIpv4SockaddrBytes) {
    Ipv4 out;
    // The bytes stay in network order, so the first octet is the first number of the dotted form.
    std::memcpy(out.octets.data(), &reinterpret_cast<const sockaddr_in*>(a.lpSockaddr)->sin_addr, 4);
    return out;
  }
  if (a.lpSockaddr->sa_family == AF_INET6 && a.iSockaddrLength >= kIpv6SockaddrBytes) {
    Ipv6 out;
    std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a.lpSockaddr)->sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

// Serves the gateway and the DNS list, whose entry types differ but share Next and Address.
// Entries without a usable address are skipped; the order is kept.
template <typename Entry>
std::vector<IpAddress> addresses_of(const Entry* first) {
  std::vector<IpAddress> out;
  for (const Entry* e = first; e != nullptr; e = e->Next) {
    if (auto a = address_of(e->Address)) out.push_back(*a);
  }
  return out;
}

// A description with an unpaired surrogate does not convert; it is reported
// empty rather than with replacement characters.
std::string strict_utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const std::wstring_view w(text);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto unit = static_cast<std::uint16_t>(w[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= w.size()) return {};
      const auto next = static_cast<std::uint16_t>(w[i + 1]);
      if (next < 0xDC00 || next > 0xDFFF) return {};
      // Steps over the low surrogate, which the next round would otherwise take for an unpaired
      // one.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return {};
    }
  }
  return sys::to_utf8(w);
}

}  // namespace

// Returns an empty vector on failure. The entries hold pointers into this same buffer, so the
// vector must outlive their use. Its 64-bit elements give the alignment the structures need.
std::vector<std::uint64_t> read_adapter_table(const AdapterQuery& query) {
  ULONG size = kFirstTableBytes;
  for (;;) {
    std::vector<std::uint64_t> storage((static_cast<std::size_t>(size) + 7) / 8, 0);
    // The size is rounded up to whole elements: 16385 bytes become 2049 elements, or 16392 bytes.
    ULONG asked = static_cast<ULONG>(storage.size() * 8);
    const ULONG status = query(reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()), &asked);
    if (status == ERROR_SUCCESS) return storage;
    if (status != ERROR_BUFFER_OVERFLOW) return {};
    // The query has put the needed size into asked. Adapters may appear between two calls, so this
    // repeats until the table fits.
    size = asked;
  }
}

std::vector<AdapterFacts> parse_adapters(const IP_ADAPTER_ADDRESSES* first) {
  std::vector<AdapterFacts> out;
  for (const IP_ADAPTER_ADDRESSES* a = first; a != nullptr; a = a->Next) {
    AdapterFacts f;
    // A name that is not valid UTF-8 is left empty, but the adapter stays in the list.
    if (a->AdapterName != nullptr && is_valid_utf8(a->AdapterName)) f.name = a->AdapterName;
    f.description = strict_utf8(a->Description);
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const auto address = address_of(u->Address);
      if (!address) continue;
      if (const auto* v4 = std::get_if<Ipv4>(&*address)) {
        f.ipv4.push_back(*v4);
      } else if ((std::get<Ipv6>(*address).bytes[0] & 0xE0) == 0x20) {
        // The first three bits are 001, the global unicast range 2000::/3. Link-local fe80 and
        // unique local fd00 addresses both mask to 0xE0 and do not count.
        f.has_global_ipv6 = true;
      }
    }
    f.gateways = addresses_of(a->FirstGatewayAddress);
    f.dns = addresses_of(a->FirstDnsServerAddress);
    f.receive_link_speed = a->ReceiveLinkSpeed;
    f.if_index = a->IfIndex;
    f.if_type = a->IfType;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace kc::netdiag
