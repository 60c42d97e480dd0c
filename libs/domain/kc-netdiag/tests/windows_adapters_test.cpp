// The adapter table on hand-built lists, as GetAdaptersAddresses lays them out.
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "kc/netdiag/rules.hpp"
#include "kc/netdiag/windows_net_system.hpp"

namespace kc::netdiag {
namespace {

// Owns every node and socket address of a hand-built adapter list.
class AdapterList {
public:
  // Appends a zeroed adapter and links it behind the previous one. The returned reference and the
  // Next pointers stay valid because a deque does not move its elements when it grows at the end.
  // The strings are not copied, so they must outlive the list.
  IP_ADAPTER_ADDRESSES& adapter(const char* name, const wchar_t* description, ULONG if_index, DWORD if_type) {
    IP_ADAPTER_ADDRESSES& a = adapters_.emplace_back();
    std::memset(&a, 0, sizeof(a));
    a.AdapterName = const_cast<char*>(name);
    a.Description = const_cast<wchar_t*>(description);
    a.IfIndex = if_index;
    a.IfType = if_type;
    if (adapters_.size() > 1) adapters_[adapters_.size() - 2].Next = &a;
    return a;
  }

  // The length is what the parser is told; the storage behind it is a full sockaddr_in of 16 bytes
  // either way. Tests pass other values to see short addresses skipped.
  SOCKET_ADDRESS v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, INT length = 16) {
    sockaddr_in& s = v4_.emplace_back();
    std::memset(&s, 0, sizeof(s));
    s.sin_family = AF_INET;
    const std::uint8_t octets[4] = {a, b, c, d};
    std::memcpy(&s.sin_addr, octets, 4);
    return {reinterpret_cast<sockaddr*>(&s), length};
  }
  // The group is stored high byte first, so 0xfe80 with last byte 1 is fe80::1. 28 is the size of
  // a sockaddr_in6.
  SOCKET_ADDRESS v6(std::uint16_t first_group, std::uint8_t last_byte, INT length = 28) {
    sockaddr_in6& s = v6_.emplace_back();
    std::memset(&s, 0, sizeof(s));
    s.sin6_family = AF_INET6;
    s.sin6_addr.s6_addr[0] = static_cast<std::uint8_t>(first_group >> 8);
    s.sin6_addr.s6_addr[1] = static_cast<std::uint8_t>(first_group & 0xFF);
    s.sin6_addr.s6_addr[15] = last_byte;
    s.sin6_scope_id = 12;
    return {reinterpret_cast<sockaddr*>(&s), length};
  }
  // Has a full length, so the family is the sole reason to skip it.
  SOCKET_ADDRESS other_family() {
    sockaddr_in& s = v4_.emplace_back();
    std::memset(&s, 0, sizeof(s));
    s.sin_family = AF_UNSPEC;
    return {reinterpret_cast<sockaddr*>(&s), 16};
  }

  void unicast(IP_ADAPTER_ADDRESSES& a, SOCKET_ADDRESS address) { append(unicast_, a.FirstUnicastAddress, address); }
  void gateway(IP_ADAPTER_ADDRESSES& a, SOCKET_ADDRESS address) { append(gateways_, a.FirstGatewayAddress, address); }
  void dns(IP_ADAPTER_ADDRESSES& a, SOCKET_ADDRESS address) { append(dns_, a.FirstDnsServerAddress, address); }

  [[nodiscard]] const IP_ADAPTER_ADDRESSES* first() const { return adapters_.empty() ? nullptr : &adapters_.front(); }

private:
  // Walks with a pointer to the link itself, so the first node goes into the adapter's own head
  // field without a special case. Nodes go to the tail, as the tests check their order.
  template <typename Node>
  static void append(std::deque<Node>& store, Node*& head, SOCKET_ADDRESS address) {
    Node& n = store.emplace_back();
    std::memset(&n, 0, sizeof(n));
    n.Address = address;
    Node** slot = &head;
    while (*slot != nullptr) slot = &(*slot)->Next;
    *slot = &n;
  }

  std::deque<IP_ADAPTER_ADDRESSES> adapters_;
  std::deque<sockaddr_in> v4_;
  std::deque<sockaddr_in6> v6_;
  std::deque<IP_ADAPTER_UNICAST_ADDRESS> unicast_;
  std::deque<IP_ADAPTER_GATEWAY_ADDRESS> gateways_;
  std::deque<IP_ADAPTER_DNS_SERVER_ADDRESS> dns_;
};

TEST(AdapterParsingTest, AddressesByFamilyAndLength) {
  AdapterList list;
  auto& a = list.adapter("{GUID-A}", L"Contoso Ethernet", 4, 6);
  a.ReceiveLinkSpeed = 1'000'000'000;
  list.unicast(a, list.v4(169, 254, 0, 1, 15));  // too short: skipped
  list.unicast(a, list.v4(192, 168, 1, 20));
  list.unicast(a, list.v6(0xfe80, 1));  // link-local
  // A length above 16 is accepted: it is a lower limit, not an exact match.
  list.unicast(a, list.v4(10, 0, 0, 2, 64));
  list.gateway(a, list.v4(192, 168, 9, 9, 8));  // too short
  list.gateway(a, list.v6(0xfe80, 1));
  list.gateway(a, list.other_family());
  list.gateway(a, list.v6(0x2001, 2, 27));  // too short for IPv6
  list.gateway(a, list.v4(192, 168, 1, 1));

  const auto facts = parse_adapters(list.first());
  ASSERT_EQ(facts.size(), 1u);
  const AdapterFacts& f = facts[0];
  EXPECT_EQ(f.name, "{GUID-A}");
  EXPECT_EQ(f.description, "Contoso Ethernet");
  EXPECT_EQ(f.if_index, 4u);
  EXPECT_EQ(f.if_type, 6u);
  EXPECT_EQ(f.receive_link_speed, 1'000'000'000u);
  ASSERT_EQ(f.ipv4.size(), 2u);
  EXPECT_EQ(to_text(f.ipv4[0]), "192.168.1.20");
  EXPECT_EQ(to_text(f.ipv4[1]), "10.0.0.2");
  EXPECT_FALSE(f.has_global_ipv6);
  ASSERT_EQ(f.gateways.size(), 2u);
  EXPECT_EQ(to_text(f.gateways[0]), "fe80::1");  // the scope is dropped
  EXPECT_EQ(to_text(f.gateways[1]), "192.168.1.1");
  // The first gateway is IPv6, so the function has to pass over it to find the IPv4 one.
  EXPECT_EQ(first_ipv4_gateway(f), (Ipv4{{192, 168, 1, 1}}));
}

// A /3 fixes the top three bits, here 001, so first groups 0x2000 to 0x3fff are in, and 0x1fff and
// 0x4000 are the nearest values outside. The last row is in range but too short to be read.
TEST(AdapterParsingTest, GlobalIpv6IsTheRange2000Slash3) {
  const struct {
    std::uint16_t first_group;
    INT length;
    bool global;
  } cases[] = {{0x2001, 28, true},  {0x2000, 28, true},  {0x3fff, 28, true},  {0x1fff, 28, false},
               {0x4000, 28, false}, {0xfe80, 28, false}, {0xfd00, 28, false}, {0x2001, 27, false}};
  for (const auto& c : cases) {
    AdapterList list;
    auto& a = list.adapter("{A}", L"x", 1, 6);
    list.unicast(a, list.v6(c.first_group, 1, c.length));
    EXPECT_EQ(parse_adapters(list.first())[0].has_global_ipv6, c.global) << std::hex << c.first_group;
  }
}

TEST(AdapterParsingTest, FiveDnsServersAreAllReadAndTheFirstThreeReported) {
  AdapterList list;
  auto& a = list.adapter("{A}", L"x", 1, 6);
  list.dns(a, list.v4(192, 168, 1, 1));
  list.dns(a, list.v6(0x2001, 0x53));
  list.dns(a, list.v4(1, 1, 1, 1, 4));  // too short
  list.dns(a, list.v4(9, 9, 9, 9));
  list.dns(a, list.v4(8, 8, 8, 8));
  list.dns(a, list.v4(8, 8, 4, 4));
  const auto facts = parse_adapters(list.first());
  ASSERT_EQ(facts[0].dns.size(), 5u);
  const ipc::Connection c = make_connection(facts[0], std::nullopt, std::nullopt);
  EXPECT_EQ(c.dns, (std::vector<std::string>{"192.168.1.1", "2001::53", "9.9.9.9"}));
}

TEST(AdapterParsingTest, TextsThatDoNotConvertAreEmpty) {
  // 0xD800 opens a surrogate pair that is never completed. The whole text then becomes empty and
  // is not cut to "Wi". The pair 0xD83D 0xDE00 below is U+1F600, four bytes in UTF-8.
  static const wchar_t lone_surrogate[] = {L'W', L'i', static_cast<wchar_t>(0xD800), L'!', 0};
  static const wchar_t paired[] = {L'X', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
  AdapterList list;
  list.adapter("{bad-\xFF-name}", lone_surrogate, 1, 71);
  list.adapter("{caf\xC3\xA9}", paired, 2, 6);
  // Null texts read as empty, and the adapter is still listed with its index.
  list.adapter(nullptr, nullptr, 3, 6);
  const auto facts = parse_adapters(list.first());
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].name, "");
  EXPECT_EQ(facts[0].description, "");
  EXPECT_EQ(facts[1].name, "{caf\xC3\xA9}");
  EXPECT_EQ(facts[1].description, "X\xF0\x9F\x98\x80");
  EXPECT_EQ(facts[2].name, "");
  EXPECT_EQ(facts[2].if_index, 3u);
}

TEST(AdapterTableTest, GrowsAsOftenAsAskedToMultiplesOfEight) {
  std::vector<ULONG> offered;
  bool zeroed = true;
  // Stands in for the system call: asks twice for more room, then succeeds. 20001 is rounded up to
  // 2501 * 8 = 20008, while 30000 is already 3750 * 8 and stays.
  const auto table = read_adapter_table([&](IP_ADAPTER_ADDRESSES* buffer, ULONG* size) -> ULONG {
    offered.push_back(*size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    for (ULONG i = 0; i < *size; ++i) zeroed = zeroed && bytes[i] == 0;
    // The structures hold 64-bit fields, so the buffer has to start on an 8-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % 8, 0u);
    if (offered.size() == 1) {
      *size = 20001;
      return ERROR_BUFFER_OVERFLOW;
    }
    if (offered.size() == 2) {
      std::memset(buffer, 0xAB, *size);  // the next buffer must be zero-filled again
      *size = 30000;
      return ERROR_BUFFER_OVERFLOW;
    }
    return ERROR_SUCCESS;
  });
  EXPECT_EQ(offered, (std::vector<ULONG>{16384, 20008, 30000}));
  EXPECT_TRUE(zeroed);
  EXPECT_EQ(table.size() * 8, 30000u);
}

// Unlike a buffer overflow, these statuses lead to no second try, and the empty result keeps a
// buffer the call did not fill from being taken for a table.
TEST(AdapterTableTest, OtherErrorsLeaveTheTableEmpty) {
  for (const ULONG status : {ULONG{ERROR_NO_DATA}, ULONG{ERROR_INVALID_PARAMETER}, ULONG{ERROR_NOT_ENOUGH_MEMORY}}) {
    int calls = 0;
    const auto table = read_adapter_table([&](IP_ADAPTER_ADDRESSES*, ULONG*) -> ULONG {
      ++calls;
      return status;
    });
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
}  // namespace kc::netdiag
