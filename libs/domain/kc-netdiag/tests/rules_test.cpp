/*
 * Checks the rules that turn raw system values into what the diagnostics report. Most tests are
 * tables of inputs and expected results, with the edges of each range next to ordinary values. The
 * functions work on their arguments alone, so no fake system or thread is needed; the route check
 * and the bounded queues change data passed in by the caller. A value that cannot be determined is
 * expected as an empty optional, which is kept apart from a real zero.
 */
#include "kc/netdiag/rules.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kc::netdiag {
namespace {

using ipc::Band;
using ipc::ConnectionKind;
using namespace std::chrono_literals;

TEST(RulesTest, KindAndVpnFromTypeAndDescription) {
  const struct {
    std::uint32_t if_type;
    const char* description;
    ConnectionKind kind;
    bool vpn;
  } cases[] = {
      {6, "Intel(R) Ethernet Connection I219-V", ConnectionKind::Ethernet, false},
      {6, "TAP-Windows Adapter V9", ConnectionKind::Other, true},
      {6, "tap-windows adapter", ConnectionKind::Other, true},
      {6, "WireGuard Tunnel", ConnectionKind::Other, true},
      {6, "Wintun Userspace Tunnel", ConnectionKind::Other, true},
      {6, "OpenVPN Data Channel Offload", ConnectionKind::Other, true},
      {6, "Tailscale Tunnel", ConnectionKind::Other, true},
      {6, "ZeroTier Virtual Port", ConnectionKind::Other, true},
      {6, "NordLynx", ConnectionKind::Other, true},
      {6, "ProtonVPN TUN", ConnectionKind::Other, true},
      {71, "Intel(R) Wi-Fi 6 AX201 160MHz", ConnectionKind::WiFi, false},
      {71, "Contoso VPN Wireless", ConnectionKind::WiFi, true},
      {23, "WAN Miniport (PPPOE)", ConnectionKind::Other, true},
      {53, "Some Virtual Adapter", ConnectionKind::Other, true},
      {131, "Teredo Tunneling Pseudo-Interface", ConnectionKind::Other, true},
      {24, "Software Loopback Interface 1", ConnectionKind::Other, false},
      {243, "Mobile Broadband", ConnectionKind::Other, false},
  };
  for (const auto& c : cases) {
    const auto [kind, vpn] = connection_kind(c.if_type, c.description);
    EXPECT_EQ(kind, c.kind) << c.description;
    EXPECT_EQ(vpn, c.vpn) << c.description;
  }
}

TEST(RulesTest, ThroughputArithmeticAndSaturation) {
  const NetSystem::MonoTime t0(std::chrono::seconds(100));
  // Received bytes start at 1000 and sent bytes at 5000. In the first case 125,000 more bytes in
  // one second give 125,000 * 8 = 1,000,000 bits per second; over two seconds the rate halves.
  const CounterSample before{t0, 7, 1000, 5000};
  const struct {
    std::chrono::nanoseconds elapsed;
    InterfaceCounters now;
    std::uint64_t down, up;
  } cases[] = {
      {1s, {1000 + 125'000, 5000}, 1'000'000, 0},
      {2s, {1000 + 125'000, 5000 + 250}, 500'000, 1000},
      // A counter that went back (reset, wrap) counts as no traffic.
      {1s, {10, 4000}, 0, 0},
      // No time elapsed: divided by a millisecond.
      {0s, {1001, 5001}, 8000, 8000},
      {-5s, {1001, 5000}, 8000, 0},
  };
  for (const auto& c : cases) {
    // A time that stood still or ran backwards is taken as one millisecond, which avoids dividing
    // by zero. One byte then gives 8 / 0.001 = 8000 bits per second, for 0 s as well as for -5 s.
    const auto t = throughput_between(before, t0 + c.elapsed, c.now);
    EXPECT_EQ(t.down_bps, c.down);
    EXPECT_EQ(t.up_bps, c.up);
  }
  const CounterSample zero{t0, 7, 0, 0};
  // The largest counter times 8 over a millisecond is far beyond 64 bits, so the rate stops at the
  // maximum.
  const auto huge = throughput_between(zero, t0, {std::numeric_limits<std::uint64_t>::max(), 0});
  EXPECT_EQ(huge.down_bps, std::numeric_limits<std::uint64_t>::max());

  // Converting a double that is negative, NaN or too large to an unsigned integer is undefined in
  // C++, so these are settled before the cast. Values in range lose their fraction.
  EXPECT_EQ(saturate_u64(-1.0), 0u);
  EXPECT_EQ(saturate_u64(std::nan("")), 0u);
  EXPECT_EQ(saturate_u64(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturate_u64(1.9), 1u);
}

TEST(RulesTest, RouteCheckClearsOnlyOnChange) {
  NetData data;
  // Puts something into every field that a route change has to clear, so that finding it empty
  // later proves the clearing.
  const auto fill = [&] {
    for (auto& h : data.histories) push_history(h, 5.0F);
    push_window(data.rssi_window, -60.0F);
    push_window(data.signal_window, 80.0F);
    data.isp_hop = IspHop{{{203, 0, 113, 1}}, 3};
    data.trace_done = true;
  };
  const Ipv4 gw{{192, 168, 1, 1}}, other_gw{{192, 168, 2, 1}};

  EXPECT_TRUE(check_route(data, 5, gw));  // first cycle: nothing known yet
  fill();
  // The same route again must leave everything alone; otherwise each collector cycle would wipe
  // the histories.
  EXPECT_FALSE(check_route(data, 5, gw));
  EXPECT_EQ(data.histories[0].size(), 1u);
  EXPECT_TRUE(data.trace_done);

  // Each row is compared with the one before, starting from interface 5 with gw. The rows change
  // the interface alone, then the gateway alone, then lose the gateway, then get it back; each
  // counts as a change.
  const struct {
    std::uint32_t index;
    std::optional<Ipv4> gateway;
  } changes[] = {{6, gw}, {6, other_gw}, {6, std::nullopt}, {6, gw}};
  for (const auto& c : changes) {
    fill();
    EXPECT_TRUE(check_route(data, c.index, c.gateway));
    for (const auto& h : data.histories) EXPECT_TRUE(h.empty());
    EXPECT_TRUE(data.rssi_window.empty());
    EXPECT_TRUE(data.signal_window.empty());
    EXPECT_FALSE(data.isp_hop.has_value());
    EXPECT_FALSE(data.trace_done);
    EXPECT_EQ(data.route_interface, c.index);
    EXPECT_EQ(data.route_gateway, c.gateway);
  }
}

TEST(RulesTest, CapacitiesDropTheOldest) {
  History h;
  // 125 entries into room for 120 drop 0 to 4, so 5 is the oldest. The window below ends at the
  // same value: 20 entries less the 15 it holds.
  for (int i = 0; i < 125; ++i) push_history(h, static_cast<float>(i));
  ASSERT_EQ(h.size(), kHistoryCapacity);
  EXPECT_EQ(h.front(), 5.0F);
  EXPECT_EQ(h.back(), 124.0F);
  std::deque<float> w;
  for (int i = 0; i < 20; ++i) push_window(w, static_cast<float>(i));
  ASSERT_EQ(w.size(), kWindowCapacity);
  EXPECT_EQ(w.front(), 5.0F);
}

// A plain wired adapter with no addresses, gateways, name servers or link speed. Tests add what
// they need, and what they leave out shows how missing values are passed on.
AdapterFacts adapter() {
  AdapterFacts a;
  a.name = "{11111111-2222-3333-4444-555555555555}";
  a.description = "Intel(R) Ethernet";
  a.if_type = 6;
  a.if_index = 4;
  return a;
}

TEST(RulesTest, ConnectionFields) {
  AdapterFacts a = adapter();
  // One bit short of a megabit. The speed is rounded down to whole megabits, giving 0, which
  // differs from the empty value for an unknown speed.
  a.receive_link_speed = 999'999;
  a.ipv4 = {{{192, 168, 1, 20}}, {{10, 0, 0, 2}}};
  a.has_global_ipv6 = true;
  Ipv6 v6gw;
  v6gw.bytes[0] = 0xfe;
  v6gw.bytes[1] = 0x80;
  v6gw.bytes[15] = 1;
  // An IPv6 gateway comes first on purpose: it is passed over and the first IPv4 one is reported.
  a.gateways = {v6gw, Ipv4{{192, 168, 1, 1}}, Ipv4{{192, 168, 1, 2}}};
  Ipv6 v6dns;
  v6dns.bytes[0] = 0x20;
  v6dns.bytes[1] = 0x01;
  v6dns.bytes[15] = 0x53;
  // Five servers are given and the first three are kept in their order, IPv6 included.
  a.dns = {Ipv4{{1, 0, 0, 1}}, v6dns, Ipv4{{9, 9, 9, 9}}, Ipv4{{8, 8, 8, 8}}, Ipv4{{8, 8, 4, 4}}};
  const ipc::Connection c = make_connection(a, std::nullopt, DriverInfo{"Intel", DriverDate{2006, 6, 21}, true});
  EXPECT_EQ(c.kind, ConnectionKind::Ethernet);
  EXPECT_FALSE(c.vpn);
  EXPECT_EQ(c.adapter, "Intel(R) Ethernet");
  EXPECT_EQ(c.link_mbps, 0u);
  EXPECT_EQ(c.ipv4, "192.168.1.20");
  EXPECT_TRUE(c.has_ipv6);
  EXPECT_EQ(c.gateway, "192.168.1.1");
  EXPECT_EQ(c.dns, (std::vector<std::string>{"1.0.0.1", "2001::53", "9.9.9.9"}));
  EXPECT_EQ(c.driver_date, "2006-06-21");
  EXPECT_EQ(c.driver_provider, "Intel");
  EXPECT_TRUE(c.usb);
  EXPECT_FALSE(c.wifi.has_value());

  AdapterFacts bare = adapter();
  // With an IPv6 gateway alone there is no gateway to report, and first_ipv4_gateway agrees.
  bare.gateways = {v6gw};
  const ipc::Connection b = make_connection(bare, std::nullopt, std::nullopt);
  EXPECT_FALSE(b.link_mbps.has_value());
  EXPECT_FALSE(b.ipv4.has_value());
  EXPECT_FALSE(b.gateway.has_value());
  EXPECT_FALSE(first_ipv4_gateway(bare).has_value());
  EXPECT_TRUE(b.dns.empty());
  EXPECT_FALSE(b.driver_date.has_value());
  EXPECT_FALSE(b.driver_provider.has_value());
  EXPECT_FALSE(b.usb);

  bare.receive_link_speed = 1'000'000'000;
  EXPECT_EQ(make_connection(bare, std::nullopt, std::nullopt).link_mbps, 1000u);
}

// What the system names an adapter and its driver reaches the window on one
// line and bounded, however much the system gave.
TEST(RulesTest, AdapterAndDriverTextsAreBoundedAndOnOneLine) {
  // The limit is 512 bytes of UTF-8. A longer text keeps at most 509 bytes plus the ellipsis,
  // which takes 3. In the last case the two-byte letter after byte 509 does not fit and goes as a
  // whole. Line breaks and tabs become one space each, so CR LF leaves two.
  const struct {
    std::string given;
    std::string passed_on;
  } cases[] = {
      {"Intel(R) Wi-Fi 6 AX201 160MHz", "Intel(R) Wi-Fi 6 AX201 160MHz"},
      {"Realtek\r\nSemiconductor\tCorp.\u2028", "Realtek  Semiconductor Corp. "},
      {std::string(512, 'A'), std::string(512, 'A')},
      {std::string(200'000, 'A'), std::string(509, 'A') + "\u2026"},
      {std::string(509, 'A') + "\u00E9\n" + std::string(1000, 'B'), std::string(509, 'A') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.substr(0, 40));
    AdapterFacts a = adapter();
    a.description = c.given;
    const ipc::Connection connection =
        make_connection(a, std::nullopt, DriverInfo{c.given, DriverDate{2023, 5, 10}, false});
    EXPECT_EQ(connection.adapter, c.passed_on);
    EXPECT_EQ(connection.driver_provider, c.passed_on);
  }
  // What marks a VPN is still found in the whole description.
  AdapterFacts vpn = adapter();
  // The 600 spaces push the mark beyond the 512-byte limit, so the VPN check has to read the text
  // before it is cut.
  vpn.description = std::string(600, ' ') + "WireGuard Tunnel";
  EXPECT_TRUE(make_connection(vpn, std::nullopt, std::nullopt).vpn);
}

TEST(RulesTest, DriverDates) {
  // The order is month-day-year. Blanks around the whole text are ignored, but not inside it. A
  // plus sign is accepted, and whatever follows a third dash is ignored. Years before 1990, months
  // outside 1 to 12, days outside 1 to 31 and numbers too large give no date.
  const struct {
    const char* text;
    std::optional<DriverDate> date;
  } cases[] = {
      {"6-21-2006", DriverDate{2006, 6, 21}},
      {"1-1-1990", DriverDate{1990, 1, 1}},
      {"  12-31-2023 \t", DriverDate{2023, 12, 31}},
      {"+5-+9-+2023", DriverDate{2023, 5, 9}},
      {"05-09-2023-extra", DriverDate{2023, 5, 9}},
      {"13-1-2020", std::nullopt},
      {"0-1-2020", std::nullopt},
      {"1-32-2020", std::nullopt},
      {"1-0-2020", std::nullopt},
      {"12-31-1989", std::nullopt},
      {"1-1", std::nullopt},
      {"a-b-c", std::nullopt},
      {"", std::nullopt},
      {"1- 1-2020", std::nullopt},
      {"1--2020", std::nullopt},
      {"-1-1-2020", std::nullopt},
      {"1-1-99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_driver_date(c.text), c.date) << '"' << c.text << '"';
  EXPECT_EQ(format_driver_date({2023, 5, 9}), "2023-05-09");
}

TEST(RulesTest, UsbDeviceIds) {
  // The prefix must stand at the start and include the backslash; letter case does not matter.
  // That is why "usb", "usb/vid" and "xusb\" fail below.
  for (const char* id : {"USB\\VID_0BDA&PID_8179", "usb\\vid_0bda", "Usb\\x", "usb\\"})
    EXPECT_TRUE(is_usb_device_id(id));
  for (const char* id : {"PCI\\VEN_8086&DEV_15BC", "usb", "usb/vid", "", "xusb\\"}) EXPECT_FALSE(is_usb_device_id(id));
}

TEST(RulesTest, ChannelAndBandFromFrequency) {
  // Channels are 5 MHz apart. From 2407, 2437 gives 30 / 5 = 6, with 2484 as the exception for
  // channel 14. From 5000, 5180 gives 36, and 5924 rounds down to 184. From 5950, 5955 gives 1 and
  // 7115 gives 233. The bands are wider than their channels, so 2400 or 7125 has a band but no
  // channel.
  const struct {
    std::uint32_t mhz;
    std::optional<std::uint32_t> channel;
    std::optional<Band> band;
  } cases[] = {
      {2412, 1, Band::Ghz2_4},
      {2437, 6, Band::Ghz2_4},
      {2472, 13, Band::Ghz2_4},
      {2484, 14, Band::Ghz2_4},
      {2400, std::nullopt, Band::Ghz2_4},
      {2499, std::nullopt, Band::Ghz2_4},
      {2399, std::nullopt, std::nullopt},
      {5150, 30, Band::Ghz5},
      {5180, 36, Band::Ghz5},
      {5924, 184, Band::Ghz5},
      {5925, std::nullopt, Band::Ghz6},
      {5930, std::nullopt, Band::Ghz6},
      {5955, 1, Band::Ghz6},
      {7115, 233, Band::Ghz6},
      {7125, std::nullopt, Band::Ghz6},
      {7126, std::nullopt, std::nullopt},
      {0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_from_frequency(c.mhz), c.channel) << c.mhz;
    EXPECT_EQ(band_from_frequency(c.mhz), c.band) << c.mhz;
  }
}

TEST(RulesTest, GenerationAndFiveGigahertzFromPhyTypes) {
  const struct {
    std::uint32_t phy;
    std::optional<std::uint8_t> generation;
  } cases[] = {{7, 4},
               {8, 5},
               {10, 6},
               {11, 7},
               {4, std::nullopt},
               {6, std::nullopt},
               {9, std::nullopt},
               {0, std::nullopt},
               {0x80000000u, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(generation_from_phy(c.phy), c.generation) << c.phy;

  // Types 7 and 10 also occur on 2.4 GHz radios, so together they do not prove 5 GHz support. The
  // lists with_a and with_ac each hold a type that does.
  const std::vector<std::uint32_t> ht_he{7, 10}, with_a{2, 4}, with_ac{7, 8}, none;
  EXPECT_FALSE(supports_5ghz(ht_he));
  EXPECT_TRUE(supports_5ghz(with_a));
  EXPECT_TRUE(supports_5ghz(with_ac));
  EXPECT_FALSE(supports_5ghz(none));
}

TEST(RulesTest, BssFrequencyOfTheAssociatedBssid) {
  const std::array<std::uint8_t, 6> ours{1, 2, 3, 4, 5, 6}, other{1, 2, 3, 4, 5, 7};
  // Frequencies are listed in kHz and returned in MHz. Our address appears twice and the first
  // entry wins, so the result is 5180 and not 2437. The other address differs in its last byte
  // alone, which forces a full comparison.
  const std::vector<BssEntry> list{{other, 2412000}, {ours, 5180000}, {ours, 2437000}};
  EXPECT_EQ(bss_frequency_mhz(ours, list), 5180u);
  EXPECT_EQ(bss_frequency_mhz({9, 9, 9, 9, 9, 9}, list), std::nullopt);
  EXPECT_EQ(bss_frequency_mhz(ours, {}), std::nullopt);
}

TEST(RulesTest, AdapterNamesMatchWlanGuids) {
  // The first three parts are written as numbers and the last eight bytes in their stored order,
  // with a dash after the second. Leading zeros stay, so 0x09 becomes "09".
  const Guid g{0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};
  EXPECT_EQ(guid_text(g), "1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809");
  // Braces are stripped from both ends whatever their number or direction, and letter case is
  // ignored.
  for (const char* name : {"{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}", "1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809",
                           "{{1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809}}", "}1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809{"}) {
    EXPECT_TRUE(adapter_name_matches(name, g)) << name;
  }
  // Blanks are not stripped: the leading space in the last name keeps the brace behind it in
  // place, so the name does not match. Missing dashes are not made up for either.
  for (const char* name : {"{1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f808}", "", "{1a2b3c4d5e6f708192a3b4c5d6e7f809}",
                           " {1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809}"}) {
    EXPECT_FALSE(adapter_name_matches(name, g)) << name;
  }
}

TEST(RulesTest, EchoStatuses) {
  EXPECT_EQ(echo_kind(0), EchoKind::Reply);
  EXPECT_EQ(echo_kind(11013), EchoKind::TtlExpired);
  // 11014 sits right next to the expiry code and must still count as lost, as must codes with no
  // special handling.
  for (std::uint32_t other : {11003u, 11010u, 11014u, 11050u, 1u}) EXPECT_EQ(echo_kind(other), EchoKind::Lost);
}

TEST(RulesTest, Utf8Validity) {
  // The last string is U+10FFFF, the highest code point allowed.
  for (const char* ok : {"", "{GUID}", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(ok)) << ok;
  }
  // These cover a byte that never occurs in UTF-8, a sequence cut short, two overlong forms, a
  // surrogate, the first value above U+10FFFF and a continuation byte with no lead.
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

TEST(RulesTest, UtcYearAndMonth) {
  EXPECT_EQ(utc_year_month(0), (std::pair<std::int64_t, std::int64_t>{1970, 1}));
  EXPECT_EQ(utc_year_month(951782400), (std::pair<std::int64_t, std::int64_t>{2000, 2}));    // 2000-02-29
  EXPECT_EQ(utc_year_month(1798761599), (std::pair<std::int64_t, std::int64_t>{2026, 12}));  // 2026-12-31 23:59:59
  EXPECT_EQ(utc_year_month(1798761600), (std::pair<std::int64_t, std::int64_t>{2027, 1}));
  // One second before the epoch belongs to the day before it. Dividing by the seconds in a day
  // must therefore round down; rounding toward zero would give day 0 and January 1970.
  EXPECT_EQ(utc_year_month(-1), (std::pair<std::int64_t, std::int64_t>{1969, 12}));
}

}  // namespace
}  // namespace kc::netdiag
