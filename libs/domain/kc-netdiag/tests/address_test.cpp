/*
 * Checks how addresses become text, how IPv4 text is parsed and which IPv4 addresses count as
 * public. The tests run tables of cases through the functions, with rows placed on both sides of
 * each limit, and share no state.
 */
#include "kc/netdiag/address.hpp"

#include <gtest/gtest.h>

namespace kc::netdiag {
namespace {

// Writes each 16-bit group high byte first, so 0xdb8 becomes 0x0d, 0xb8. Eight groups fill the
// sixteen bytes; more would run past the end.
Ipv6 v6(std::initializer_list<unsigned> groups) {
  Ipv6 out;
  std::size_t i = 0;
  for (unsigned g : groups) {
    out.bytes[i++] = static_cast<std::uint8_t>(g >> 8);
    out.bytes[i++] = static_cast<std::uint8_t>(g & 0xFF);
  }
  return out;
}

// The last row is an IPv4-mapped address: its final groups c000 and 0201 are printed as 192.0.2.1.
TEST(AddressTest, Ipv6TextIsTheCompressedForm) {
  const struct {
    Ipv6 address;
    const char* text;
  } cases[] = {
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0xfe80, 0, 0, 0, 0x1234, 0x5678, 0x9abc, 0xdef0}), "fe80::1234:5678:9abc:def0"},
      // A single zero group is not compressed.
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      // The longest run wins; of equal runs the first.
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {v6({0x2001, 0xDB8, 0, 0, 0, 0, 0, 0}), "2001:db8::"},
      {v6({0x2606, 0x4700, 0x4700, 0, 0, 0, 0, 0x1111}), "2606:4700:4700::1111"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.address), c.text);
}

TEST(AddressTest, Ipv4TextAndParsing) {
  EXPECT_EQ(to_text(Ipv4{{192, 168, 1, 254}}), "192.168.1.254");
  EXPECT_EQ(to_text(IpAddress(Ipv4{{0, 0, 0, 0}})), "0.0.0.0");
  EXPECT_EQ(parse_ipv4("127.0.0.2"), (Ipv4{{127, 0, 0, 2}}));
  EXPECT_EQ(parse_ipv4("255.255.255.255"), (Ipv4{{255, 255, 255, 255}}));
  // Each text breaks the strict form in its own way, such as a missing part, a leading zero, a
  // value above 255 or a space at either end.
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "01.2.3.4", "1..2.3", "a.b.c.d", " 1.2.3.4", "1.2.3.4 "}) {
    EXPECT_FALSE(parse_ipv4(bad).has_value()) << bad;
  }
}

TEST(AddressTest, PublicAddresses) {
  const struct {
    Ipv4 address;
    bool is_public;
  } cases[] = {
      {{{0, 0, 0, 0}}, false},     {{{10, 1, 2, 3}}, false},   {{{127, 0, 0, 9}}, false},
      {{{169, 254, 1, 1}}, false}, {{{172, 16, 0, 1}}, false}, {{{172, 31, 255, 255}}, false},
      {{{192, 168, 0, 1}}, false}, {{{172, 15, 0, 1}}, true},  {{{172, 32, 0, 1}}, true},
      {{{100, 64, 0, 1}}, true},   {{{169, 253, 0, 1}}, true}, {{{192, 169, 0, 1}}, true},
      {{{0, 0, 0, 1}}, true},      {{{203, 0, 113, 7}}, true}, {{{11, 0, 0, 1}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public(c.address), c.is_public) << to_text(c.address);
}

}  // namespace
}  // namespace kc::netdiag
