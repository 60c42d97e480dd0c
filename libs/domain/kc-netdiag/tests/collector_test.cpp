/*
 * Drives the collector one cycle at a time against a scripted system and checks what reaches the
 * shared data. No threads run: a test sets route, adapters, counters or WLAN answers, calls
 * cycle(), then reads the result under the data lock. The counter sample is carried between cycles
 * by the fixture, and time passes only when a test advances it. The Wi-Fi and driver lookups are
 * also tested alone, through tables and a fake registry.
 */
#include <memory>

#include <gtest/gtest.h>

#include "kc/netdiag/net_diag.hpp"
#include "kc/netdiag/rules.hpp"
#include "kc/netdiag/testing/fake_net_system.hpp"

namespace kc::netdiag {
namespace {

using ipc::ConnectionKind;
using ipc::TargetRole;
using namespace std::chrono_literals;
using testing::ip;

// The same identifier as kWifiName in another form. The lookup starts from the adapter's name and
// has to find this interface, so the two change together.
constexpr Guid kWifiGuid{0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};
constexpr const char* kWifiName = "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}";
constexpr std::array<std::uint8_t, 6> kBssid{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// The arguments are in the opposite order to ethernet_adapter(), so a test can give the index
// alone.
AdapterFacts ethernet(std::uint32_t index = 4, Ipv4 gateway = ip(192, 168, 1, 1)) {
  return testing::ethernet_adapter(gateway, index);
}

// Keeps the wired adapter's gateway, so moving between the two changes the interface but not the
// router.
AdapterFacts wifi_adapter(std::uint32_t index = 9) {
  AdapterFacts a = ethernet(index);
  a.name = kWifiName;
  a.description = "Contoso Wi-Fi 6";
  a.if_type = kIfTypeWifi;
  return a;
}

// A working connection whose values sit on awkward edges. The first interface is also connected
// and the first BSS belongs to another access point, so taking the first entry gives wrong
// answers. Signal quality is above 100, and channel 0 forces the channel to be derived from the
// BSS frequency.
testing::WlanScript connected_wifi() {
  testing::WlanScript s;
  s.interfaces = std::vector<WlanInterface>{{Guid{1, 2, 3, {}}, true}, {kWifiGuid, true}};
  WlanAssociation assoc;
  assoc.ssid = {'h', 'o', 'm', 'e'};
  assoc.bssid = kBssid;
  assoc.phy_type = 10;
  assoc.signal_quality = 120;
  assoc.rx_rate_kbps = 866'700;
  assoc.tx_rate_kbps = 1999;
  s.association = assoc;
  s.rssi = -55;
  s.channel = 0;
  s.bss = std::vector<BssEntry>{{{9, 9, 9, 9, 9, 9}, 2412000}, {kBssid, 5180000}};
  s.phy_types = std::vector<std::uint32_t>{7, 8, 10};
  return s;
}

class CollectorTest : public ::testing::Test {
protected:
  // Every test in this fixture thus also checks that no system call was made under the data lock.
  // It looks at whichever system the pointer holds at the end.
  void TearDown() override { EXPECT_EQ(system->lock.violations(), 0); }

  // One pass of the collector on the test's own thread, using the sample left by the pass before.
  void cycle() { info_cycle(diag, counters); }

  // Declared before diag, which is initialised from it; members are built in the order of
  // declaration.
  std::shared_ptr<testing::FakeNetSystem> system = std::make_shared<testing::FakeNetSystem>();
  // The address is the destination for which the route is looked up.
  NetDiag diag{system, ip(127, 0, 0, 2)};
  std::optional<CounterSample> counters;
};

TEST_F(CollectorTest, RouteAdapterBecomesTheConnection) {
  AdapterFacts other = ethernet(3, ip(10, 0, 0, 1));
  other.description = "Other";
  // The adapter that carries the route is second, so picking the first one would fail the test.
  system->set_adapters({other, ethernet(4)});
  system->set_route(4);
  cycle();
  ASSERT_EQ(system->route_asked_for.size(), 1u);
  EXPECT_EQ(system->route_asked_for[0], ip(127, 0, 0, 2));
  const DataLock data = diag.lock_data();
  ASSERT_TRUE(data->connection.has_value());
  EXPECT_EQ(data->connection->adapter, "Contoso Gigabit Ethernet");
  EXPECT_EQ(data->connection->kind, ConnectionKind::Ethernet);
  EXPECT_EQ(data->connection->link_mbps, 1000u);
  EXPECT_EQ(data->connection->gateway, "192.168.1.1");
  EXPECT_EQ(data->route_interface, 4u);
  EXPECT_EQ(data->route_gateway, ip(192, 168, 1, 1));
}

TEST_F(CollectorTest, NoRouteOrNoAdapterClearsTheConnection) {
  system->set_adapters({ethernet(4)});
  system->set_route(4);
  // Unchanged counters still give a throughput, of zero, once there are two readings a second
  // apart.
  system->set_counters(4, InterfaceCounters{0, 0});
  cycle();
  system->advance(1s);
  cycle();
  {
    // The scope releases the lock before the next cycle, whose system calls would otherwise count
    // as violations.
    const DataLock data = diag.lock_data();
    ASSERT_TRUE(data->connection && data->throughput);
  }
  // First no route at all, then a route over index 77, which no adapter has. Both have to clear
  // the same data.
  for (const std::optional<std::uint32_t> route : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(77)}) {
    system->set_route(route);
    cycle();
    const DataLock data = diag.lock_data();
    EXPECT_FALSE(data->connection.has_value());
    EXPECT_FALSE(data->throughput.has_value());
    EXPECT_FALSE(data->route_gateway.has_value());
    EXPECT_EQ(data->route_interface, 4u);  // kept
    EXPECT_FALSE(counters.has_value());
  }
}

TEST_F(CollectorTest, ThroughputFromTwoReadingsOfOneInterface) {
  system->set_adapters({ethernet(4), ethernet(5, ip(192, 168, 1, 1))});
  system->set_route(4);
  system->set_counters(4, InterfaceCounters{1000, 1000});
  cycle();
  {
    const DataLock data = diag.lock_data();
    EXPECT_FALSE(data->throughput.has_value());  // one reading is no rate
  }
  system->advance(1s);
  // Counters are in bytes and rates in bits: 125,000 bytes in one second are 1,000,000 bit/s
  // received, and 12,500 bytes are 100,000 bit/s sent.
  system->set_counters(4, InterfaceCounters{1000 + 125'000, 1000 + 12'500});
  cycle();
  {
    const DataLock data = diag.lock_data();
    EXPECT_EQ(data->throughput, (ipc::Throughput{1'000'000, 100'000}));
  }
  // A failed reading forgets the sample; the shared rate stays until the next one.
  system->set_counters(4, std::nullopt);
  system->advance(1s);
  cycle();
  EXPECT_FALSE(counters.has_value());
  // These are lower than the last good reading, as after a counter reset. With the sample
  // forgotten there is nothing to subtract from, so this reading only starts a new pair.
  system->set_counters(4, InterfaceCounters{0, 0});
  cycle();
  {
    const DataLock data = diag.lock_data();
    EXPECT_EQ(data->throughput, (ipc::Throughput{1'000'000, 100'000}));
  }
  // Another interface's reading is not compared with this one's.
  system->set_route(5);
  // Compared with interface 4's zero reading one second earlier, this would give 7,999,992 bit/s,
  // so a mix-up would show in the rate.
  system->set_counters(5, InterfaceCounters{999'999, 999'999});
  system->advance(1s);
  cycle();
  EXPECT_EQ(counters->if_index, 5u);
  const DataLock data = diag.lock_data();
  EXPECT_EQ(data->throughput, (ipc::Throughput{1'000'000, 100'000}));
}

TEST_F(CollectorTest, RouteChangeEmptiesHistoriesWindowsAndHop) {
  system->set_adapters({ethernet(4), wifi_adapter(9)});
  system->set_route(4);
  cycle();
  // Puts something into each place that a route change has to empty. The lock is released when the
  // lambda returns, before the next cycle.
  const auto fill = [&] {
    const DataLock data = diag.lock_data();
    for (auto& h : data->histories) push_history(h, 3.F);
    push_window(data->rssi_window, -50.F);
    push_window(data->signal_window, 90.F);
    data->isp_hop = IspHop{ip(203, 0, 113, 1), 2};
    data->trace_done = true;
  };
  fill();
  cycle();  // same route: kept
  {
    const DataLock data = diag.lock_data();
    EXPECT_EQ(data->history(TargetRole::Internet).size(), 1u);
    EXPECT_TRUE(data->trace_done);
  }
  system->set_route(9);  // Ethernet to Wi-Fi (without a WLAN service)
  cycle();
  {
    const DataLock data = diag.lock_data();
    for (const auto& h : data->histories) EXPECT_TRUE(h.empty());
    EXPECT_TRUE(data->rssi_window.empty() && data->signal_window.empty());
    EXPECT_FALSE(data->isp_hop.has_value());
    EXPECT_FALSE(data->trace_done);
    EXPECT_EQ(data->connection->kind, ConnectionKind::WiFi);
    EXPECT_FALSE(data->connection->wifi.has_value());
  }
  fill();
  system->set_adapters({ethernet(4), wifi_adapter(9)});
  AdapterFacts new_gateway = wifi_adapter(9);
  new_gateway.gateways = {ip(192, 168, 1, 254)};
  system->set_adapters({new_gateway});
  cycle();
  const DataLock data = diag.lock_data();
  EXPECT_TRUE(data->history(TargetRole::Router).empty());
  EXPECT_EQ(data->route_gateway, ip(192, 168, 1, 254));
}

TEST_F(CollectorTest, OnlyIpv6GatewayCountsAsNoGateway) {
  AdapterFacts a = ethernet(4);
  Ipv6 v6;
  // Bytes 0, 1 and 15 make fe80::1, a link-local gateway.
  v6.bytes[0] = 0xfe;
  v6.bytes[1] = 0x80;
  v6.bytes[15] = 1;
  a.gateways = {v6};
  system->set_adapters({a});
  system->set_route(4);
  cycle();
  const DataLock data = diag.lock_data();
  EXPECT_FALSE(data->connection->gateway.has_value());
  EXPECT_FALSE(data->route_gateway.has_value());
  // The connection itself stands; it only lacks a gateway to show and to measure.
  EXPECT_EQ(data->route_interface, 4u);
}

TEST_F(CollectorTest, WifiFactsFeedTheConnectionAndWindows) {
  system->set_adapters({wifi_adapter(9)});
  system->set_route(9);
  system->set_wlan(connected_wifi());
  cycle();
  // The second cycle shows that each one adds an entry to the windows and opens and closes a
  // session of its own.
  cycle();
  const DataLock data = diag.lock_data();
  ASSERT_TRUE(data->connection && data->connection->wifi);
  const ipc::WifiInfo& w = *data->connection->wifi;
  EXPECT_EQ(w.signal_percent, 100);  // capped
  EXPECT_EQ(w.rssi_dbm, -55);
  EXPECT_EQ(w.generation, 6);
  EXPECT_EQ(w.band, ipc::Band::Ghz5);
  EXPECT_EQ(w.channel, 36u);  // from 5180 MHz, as the channel query said 0
  // Rates are cut to whole Mbps, not rounded: 866,700 kbps gives 866, and 1999 kbps gives 1.
  EXPECT_EQ(w.rx_mbps, 866u);
  EXPECT_EQ(w.tx_mbps, 1u);
  EXPECT_TRUE(w.supports_5ghz);
  EXPECT_EQ(data->rssi_window, (std::deque<float>{-55.F, -55.F}));
  EXPECT_EQ(data->signal_window, (std::deque<float>{100.F, 100.F}));
  EXPECT_EQ(system->wlan_calls.opened, 2);
  EXPECT_EQ(system->wlan_calls.closed, 2);
}

TEST_F(CollectorTest, WlanAskedOnlyForWifiAdapters) {
  system->set_adapters({ethernet(4)});
  system->set_route(4);
  // The WLAN is scripted as available, so the zero below comes from the adapter's type and not
  // from a missing service.
  system->set_wlan(connected_wifi());
  cycle();
  EXPECT_EQ(system->wlan_calls.opened, 0);
}

// Each row changes one thing in the working script and checks the effect. The rssi rows mark the
// accepted range, -120 to -1, at both ends.
TEST(WifiFactsTest, Cases) {
  struct Case {
    const char* name;
    std::function<void(testing::WlanScript&)> change;
    std::function<void(const std::optional<ipc::WifiInfo>&)> check;
    // False for the rows that end before an association is known: the later queries would then be
    // pointless and must not be made.
    bool asks_bss_and_capability;
  };
  const Case cases[] = {
      {"matching interface not connected",
       [](auto& s) {
         s.interfaces = std::vector<WlanInterface>{{kWifiGuid, false}};
       },
       [](const auto& w) { EXPECT_FALSE(w.has_value()); }, false},
      {"no interface at all", [](auto& s) { s.interfaces = std::vector<WlanInterface>{}; },
       [](const auto& w) { EXPECT_FALSE(w.has_value()); }, false},
      {"interfaces cannot be listed", [](auto& s) { s.interfaces.reset(); },
       [](const auto& w) { EXPECT_FALSE(w.has_value()); }, false},
      {"no current connection", [](auto& s) { s.association.reset(); },
       [](const auto& w) { EXPECT_FALSE(w.has_value()); }, false},
      {"rssi 0 is absent", [](auto& s) { s.rssi = 0; }, [](const auto& w) { EXPECT_FALSE(w->rssi_dbm); }, true},
      {"rssi -121 is absent", [](auto& s) { s.rssi = -121; }, [](const auto& w) { EXPECT_FALSE(w->rssi_dbm); }, true},
      {"rssi -120 is kept", [](auto& s) { s.rssi = -120; }, [](const auto& w) { EXPECT_EQ(w->rssi_dbm, -120); }, true},
      {"rssi -1 is kept", [](auto& s) { s.rssi = -1; }, [](const auto& w) { EXPECT_EQ(w->rssi_dbm, -1); }, true},
      {"channel from the query wins", [](auto& s) { s.channel = 40; },
       [](const auto& w) { EXPECT_EQ(w->channel, 40u); }, true},
      {"2484 MHz",
       [](auto& s) {
         // Channel 14 stands apart from the regular 5 MHz spacing of the 2.4 GHz band, so it needs
         // a case of its own.
         s.bss = std::vector<BssEntry>{{kBssid, 2484000}};
       },
       [](const auto& w) {
         EXPECT_EQ(w->channel, 14u);
         EXPECT_EQ(w->band, ipc::Band::Ghz2_4);
       },
       true},
      {"5955 MHz",
       [](auto& s) {
         // Channels in the 6 GHz band count in 5 MHz steps from 5950, so 5955 is channel 1.
         s.bss = std::vector<BssEntry>{{kBssid, 5955000}};
       },
       [](const auto& w) {
         EXPECT_EQ(w->channel, 1u);
         EXPECT_EQ(w->band, ipc::Band::Ghz6);
       },
       true},
      {"5930 MHz",
       [](auto& s) {
         // The band is known although no channel number fits: this lies below channel 1 at 5955.
         s.bss = std::vector<BssEntry>{{kBssid, 5930000}};
       },
       [](const auto& w) {
         EXPECT_FALSE(w->channel);
         EXPECT_EQ(w->band, ipc::Band::Ghz6);
       },
       true},
      {"no bss list", [](auto& s) { s.bss.reset(); },
       [](const auto& w) {
         EXPECT_FALSE(w->channel);
         EXPECT_FALSE(w->band);
       },
       true},
      {"bssid not in the list",
       [](auto& s) {
         // Another access point's frequency must not be reported as that of the connection.
         s.bss = std::vector<BssEntry>{{{7, 7, 7, 7, 7, 7}, 5180000}};
       },
       [](const auto& w) { EXPECT_FALSE(w->band); }, true},
      {"ht and he only",
       [](auto& s) {
         // Type 8 is left out, and 5 GHz support disappears with it; 7 and 10 are not enough, as
         // both can also run on 2.4 GHz.
         s.phy_types = std::vector<std::uint32_t>{7, 10};
       },
       [](const auto& w) { EXPECT_FALSE(w->supports_5ghz); }, true},
      {"no capability", [](auto& s) { s.phy_types.reset(); }, [](const auto& w) { EXPECT_FALSE(w->supports_5ghz); },
       true},
      {"legacy phy", [](auto& s) { s.association->phy_type = 6; }, [](const auto& w) { EXPECT_FALSE(w->generation); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each row, so the call counts start at zero.
    testing::FakeNetSystem system;
    testing::WlanScript script = connected_wifi();
    c.change(script);
    system.set_wlan(script);
    c.check(wifi_facts(system, kWifiName));
    EXPECT_EQ(system.wlan_calls.bss_list > 0, c.asks_bss_and_capability);
    EXPECT_EQ(system.wlan_calls.phy_types > 0, c.asks_bss_and_capability);
    // Holds for the early exits too: a session that was opened is closed whatever the answers
    // were.
    EXPECT_EQ(system.wlan_calls.opened, system.wlan_calls.closed);
  }
  // Nothing is scripted, so open_wlan() returns null.
  testing::FakeNetSystem no_service;
  EXPECT_FALSE(wifi_facts(no_service, kWifiName).has_value());
}

TEST(DriverFactsTest, SearchDateProviderUsbAndCache) {
  testing::FakeDriverRegistry registry;
  registry.add("0000", {{"NetCfgInstanceId", "{AAAA}"}});
  // A subkey without an adapter identifier has to be passed over, not end the search.
  registry.add("Properties", {});
  // The identifier is in lower case while the lookup asks for {BBBB}, so the match has to ignore
  // case. The subkey added after this one matches too, and the first found wins.
  registry.add("0001", {{"NetCfgInstanceId", "{bbbb}"},
                        {"DriverDate", "6-21-2006"},
                        {"ProviderName", "Contoso"},
                        {"MatchingDeviceId", "USB\\VID_0BDA&PID_8179"}});
  registry.add("0002", {{"NetCfgInstanceId", "{BBBB}"}, {"ProviderName", "Second"}});
  // Month 13 is no date, so the date is dropped, yet the driver is still found. The PCI identifier
  // makes it not USB.
  registry.add("0003", {{"NetCfgInstanceId", "{CCCC}"}, {"DriverDate", "13-1-2020"}, {"MatchingDeviceId", "PCI\\X"}});
  NetData data;

  const auto b = driver_facts(data, registry, "{BBBB}");
  EXPECT_EQ(b, (DriverInfo{"Contoso", DriverDate{2006, 6, 21}, true}));
  const auto c = driver_facts(data, registry, "{CCCC}");
  EXPECT_EQ(c, (DriverInfo{std::nullopt, std::nullopt, false}));
  EXPECT_FALSE(driver_facts(data, registry, "{BBB}").has_value());  // differs in length
  EXPECT_FALSE(driver_facts(data, registry, "{DDDD}").has_value());
  // Four different names were asked for, each with one search of the registry.
  EXPECT_EQ(registry.enumerations, 4);

  // Every answer, "not found" included, is remembered.
  EXPECT_EQ(driver_facts(data, registry, "{BBBB}"), b);
  EXPECT_FALSE(driver_facts(data, registry, "{DDDD}").has_value());
  EXPECT_EQ(registry.enumerations, 4);
  // Two found and two not found; the repeated lookups added no entries.
  EXPECT_EQ(data.driver_cache.size(), 4u);
}

TEST_F(CollectorTest, DriverFactsReachTheConnection) {
  // The identifier differs from the adapter's name only in case. The date is month first with
  // spaces around it, and comes out as 2021-03-09.
  system->registry.add("0007", {{"NetCfgInstanceId", "{aaaaaaaa-0000-0000-0000-000000000004}"},
                                {"DriverDate", " 3-9-2021 "},
                                {"ProviderName", "Contoso"},
                                {"MatchingDeviceId", "pci\\ven_1"}});
  system->set_adapters({ethernet(4)});
  system->set_route(4);
  cycle();
  cycle();
  const DataLock data = diag.lock_data();
  EXPECT_EQ(data->connection->driver_date, "2021-03-09");
  EXPECT_EQ(data->connection->driver_provider, "Contoso");
  EXPECT_FALSE(data->connection->usb);
  // The second cycle took the driver facts from the cache.
  EXPECT_EQ(system->registry.enumerations, 1);
}

// Breaks the rule on purpose, to show that the zero expected by TearDown comes from a check that
// does notice a call under the lock.
TEST_F(CollectorTest, LockCheckNoticesACallUnderTheLock) {
  {
    const DataLock data = diag.lock_data();
    EXPECT_TRUE(data_lock_held_by_this_thread());
    (void)system->best_interface(ip(127, 0, 0, 2));
  }
  EXPECT_FALSE(data_lock_held_by_this_thread());
  EXPECT_EQ(system->lock.violations(), 1);
  system = std::make_shared<testing::FakeNetSystem>();  // for TearDown
}

}  // namespace
}  // namespace kc::netdiag
