// The real system pieces, inside the test namespace: only loopback exists, so
// every echo here goes to 127.0.0.x and no route leads anywhere else.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "kc/netdiag/net_diag.hpp"
#include "kc/netdiag/rules.hpp"
#include "kc/netdiag/testing/fake_net_system.hpp"
#include "kc/netdiag/windows_net_system.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/test_key.hpp"
#include "ttl_responder.hpp"

namespace kc::netdiag {
namespace {

using ipc::TargetRole;
using namespace std::chrono_literals;
using testing::ip;

const Ipv4 kLoopbackTarget = ip(127, 0, 0, 2);
const Ipv4 kLoopbackGateway = ip(127, 0, 0, 3);
// TEST-NET-1, a documentation address: only its route is looked up, nothing is sent.
const Ipv4 kUnroutable = ip(192, 0, 2, 1);

// The real ICMP behind a guard: an echo to anything outside 127.0.0.0/8 fails
// the test and is never sent.
class LoopbackOnlyIcmp final : public IcmpChannel {
public:
  explicit LoopbackOnlyIcmp(std::unique_ptr<IcmpChannel> real) : real_(std::move(real)) {}
  EchoResult echo(Ipv4 destination, std::uint8_t ttl, std::chrono::nanoseconds timeout) override {
    if (destination.octets[0] != 127) {
      ADD_FAILURE() << "an echo to " << to_text(destination) << ", outside loopback, was asked for";
      return {};
    }
    return real_->echo(destination, ttl, timeout);
  }

private:
  std::unique_ptr<IcmpChannel> real_;
};

std::unique_ptr<IcmpChannel> loopback_only_icmp() {
  auto real = open_windows_icmp();
  if (!real) return nullptr;
  return std::make_unique<LoopbackOnlyIcmp>(std::move(real));
}

// The system's real route lookup and adapter table; its ICMP is guarded.
class RealRouteSystem final : public testing::FakeNetSystem {
public:
  std::optional<std::uint32_t> best_interface(Ipv4 destination) override { return real_->best_interface(destination); }
  std::vector<AdapterFacts> adapters() override { return real_->adapters(); }
  std::unique_ptr<IcmpChannel> open_icmp() override { return loopback_only_icmp(); }

private:
  std::shared_ptr<NetSystem> real_ = make_windows_net_system();
};

TEST(NamespaceTest, RealRouteLookupFindsNoInterfaceAndNoConnection) {
  const auto system = std::make_shared<RealRouteSystem>();
  EXPECT_FALSE(system->best_interface(kUnroutable).has_value());
  for (const AdapterFacts& a : system->adapters()) EXPECT_TRUE(a.gateways.empty()) << a.description;

  NetDiag diag(system, kUnroutable);
  std::optional<CounterSample> counters;
  info_cycle(diag, counters);
  const ipc::NetSample sample = build_sample(diag);
  EXPECT_FALSE(sample.connection.has_value());
  EXPECT_FALSE(sample.throughput.has_value());
  ASSERT_EQ(sample.targets.size(), 1u);
  EXPECT_EQ(sample.targets[0].role, TargetRole::Internet);
}

// The system's real adapter table and counters; the route is the fake's.
class RealAdaptersSystem final : public testing::FakeNetSystem {
public:
  std::vector<AdapterFacts> adapters() override { return real_->adapters(); }
  std::optional<InterfaceCounters> interface_counters(std::uint32_t if_index) override {
    return real_->interface_counters(if_index);
  }

private:
  std::shared_ptr<NetSystem> real_ = make_windows_net_system();
};

TEST(RealAdapterTableTest, LoopbackAdapterReadsAsAConnectionWithCounters) {
  auto system = std::make_shared<RealAdaptersSystem>();
  const std::vector<AdapterFacts> adapters = system->adapters();
  const auto loopback = std::find_if(adapters.begin(), adapters.end(), [](const AdapterFacts& a) {
    return std::find(a.ipv4.begin(), a.ipv4.end(), ip(127, 0, 0, 1)) != a.ipv4.end();
  });
  ASSERT_NE(loopback, adapters.end());
  system->set_route(loopback->if_index);
  NetDiag diag(system, kLoopbackTarget);
  std::optional<CounterSample> counters;
  info_cycle(diag, counters);
  ASSERT_TRUE(counters.has_value());
  system->advance(1s);
  info_cycle(diag, counters);
  const ipc::NetSample sample = build_sample(diag);
  ASSERT_TRUE(sample.connection.has_value());
  EXPECT_EQ(sample.connection->ipv4, "127.0.0.1");
  EXPECT_EQ(sample.connection->kind, ipc::ConnectionKind::Other);
  EXPECT_FALSE(sample.connection->gateway.has_value());
  EXPECT_TRUE(sample.throughput.has_value());
  EXPECT_EQ(sample.targets.size(), 1u);
}

// The scripted route and adapter of the fake with the system's real ICMP.
class LoopbackSystem final : public testing::FakeNetSystem {
public:
  std::unique_ptr<IcmpChannel> open_icmp() override { return loopback_only_icmp(); }
};

// Wine: the namespace's own sysctl, reached through the Z: drive, makes the
// kernel drop echo requests, which gives real time-outs. Nothing else in the
// test run sends ICMP, and only this test touches it.
class EchoesIgnored {
public:
  EchoesIgnored() { active_ = write("1"); }
  ~EchoesIgnored() {
    if (active_) write("0");
  }
  [[nodiscard]] bool active() const { return active_; }

private:
  static bool write(const char* value) {
    std::ofstream f("Z:\\proc\\sys\\net\\ipv4\\icmp_echo_ignore_all");
    f << value;
    f.close();
    return !f.fail();
  }
  bool active_ = false;
};

TEST(LoopbackEchoTest, RealRepliesTimeOutsAndTtlExpiry) {
  const std::unique_ptr<IcmpChannel> icmp = loopback_only_icmp();
  ASSERT_NE(icmp, nullptr);
  const EchoResult direct = icmp->echo(kLoopbackTarget, 64, 1000ms);
  ASSERT_EQ(direct.kind, EchoKind::Reply);
  EXPECT_EQ(direct.from, kLoopbackTarget);
  EXPECT_GE(direct.rtt_ms, 0.F);
  EXPECT_LT(direct.rtt_ms, 1000.F);

  auto system = std::make_shared<LoopbackSystem>();
  system->set_adapters({testing::ethernet_adapter(kLoopbackGateway)});
  system->set_route(4);
  NetDiag diag(system, kLoopbackTarget);
  std::optional<CounterSample> counters;
  info_cycle(diag, counters);

  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(probe_cycle(diag, TargetRole::Router, *icmp));
    EXPECT_TRUE(probe_cycle(diag, TargetRole::Internet, *icmp));
  }
  // The target itself answers the first step of the trace: no provider hop.
  EXPECT_FALSE(probe_cycle(diag, TargetRole::Isp, *icmp));
  {
    const DataLock data = diag.lock_data();
    EXPECT_TRUE(data->trace_done);
    EXPECT_FALSE(data->isp_hop.has_value());
    for (const auto role : {TargetRole::Router, TargetRole::Internet}) {
      const History& h = data->history(role);
      ASSERT_EQ(h.size(), 3u);
      for (const Probe& p : h) EXPECT_TRUE(p.has_value());
    }
  }
  const ipc::NetSample sample = build_sample(diag);
  ASSERT_EQ(sample.targets.size(), 2u);
  EXPECT_EQ(sample.targets[0].address, "127.0.0.3");
  EXPECT_EQ(sample.targets[0].loss_percent, 0.F);
  EXPECT_EQ(sample.targets[1].address, "127.0.0.2");
  EXPECT_TRUE(sample.targets[1].p50_ms.has_value());

  EchoesIgnored ignored;
  if (!ignored.active()) GTEST_SKIP() << "cannot make the kernel drop echo requests here";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(probe_cycle(diag, TargetRole::Internet, *icmp));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  {
    const DataLock data = diag.lock_data();
    ASSERT_EQ(data->history(TargetRole::Internet).size(), 4u);
    EXPECT_FALSE(data->history(TargetRole::Internet).back().has_value());
  }

  // A router on the way answers for the probed address.
  const Ipv4 probed = ip(127, 0, 0, 7), router = ip(127, 0, 0, 9);
  testing::TtlExpiredResponder responder(probed, router);
  ASSERT_TRUE(responder.running());
  const EchoResult expired = icmp->echo(probed, 1, 800ms);
  ASSERT_EQ(expired.kind, EchoKind::TtlExpired);
  EXPECT_EQ(expired.from, router);
  EXPECT_GE(expired.rtt_ms, 0.F);
  EXPECT_LT(expired.rtt_ms, 800.F);

  NetDiag behind(system, probed);
  info_cycle(behind, counters);
  // A loopback router is not the provider's: no hop in eight steps.
  EXPECT_FALSE(probe_cycle(behind, TargetRole::Isp, *icmp));
  {
    const DataLock data = behind.lock_data();
    EXPECT_TRUE(data->trace_done);
    EXPECT_FALSE(data->isp_hop.has_value());
    data->isp_hop = IspHop{router, 1};  // as if it were
  }
  EXPECT_TRUE(probe_cycle(behind, TargetRole::Isp, *icmp));
  EXPECT_TRUE(probe_cycle(behind, TargetRole::Internet, *icmp));
  const DataLock data = behind.lock_data();
  ASSERT_EQ(data->history(TargetRole::Isp).size(), 1u);
  EXPECT_TRUE(data->history(TargetRole::Isp).back().has_value());  // the hop's answer
  ASSERT_EQ(data->history(TargetRole::Internet).size(), 1u);
  EXPECT_FALSE(data->history(TargetRole::Internet).back().has_value());  // not the target's
  // One answer for the direct echo, eight for the trace, one per probe; the
  // responder may still be counting the last.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (responder.answered() < 11 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(responder.answered(), 11);
  EXPECT_EQ(system->lock.violations(), 0);
}

TEST(RegistryDriverViewTest, FindsTheDriverKeyOfAnAdapter) {
  sys::testing::TestKey key;
  const auto set = [&](const std::string& sub, const char* name, const char* value) {
    const auto bytes = sys::utf16le_bytes_nul(value);
    ASSERT_TRUE(sys::set_registry_value(sys::Hive::CurrentUser, key.sub(sub), name, REG_SZ, bytes).has_value());
  };
  set("0000", "NetCfgInstanceId", "{11111111-0000-0000-0000-000000000000}");
  set("0001", "NetCfgInstanceId", "{22222222-0000-0000-0000-000000000000}");
  set("0001", "DriverDate", "6-21-2006");
  set("0001", "ProviderName", "Contoso");
  set("0001", "MatchingDeviceId", "USB\\VID_0BDA&PID_8179");
  set("Properties", "Other", "x");

  const auto view = make_registry_driver_view(sys::Hive::CurrentUser, key.path());
  EXPECT_EQ(view->subkeys(), (std::vector<std::string>{"0000", "0001", "Properties"}));
  EXPECT_EQ(view->read_string("0001", "ProviderName"), "Contoso");
  EXPECT_FALSE(view->read_string("0001", "Missing").has_value());
  EXPECT_FALSE(view->read_string("9999", "ProviderName").has_value());

  NetData data;
  EXPECT_EQ(driver_facts(data, *view, "{22222222-0000-0000-0000-000000000000}"),
            (DriverInfo{"Contoso", DriverDate{2006, 6, 21}, true}));
  EXPECT_FALSE(driver_facts(data, *view, "{33333333-0000-0000-0000-000000000000}").has_value());

  const auto missing = make_registry_driver_view(sys::Hive::CurrentUser, key.sub("absent"));
  EXPECT_TRUE(missing->subkeys().empty());
}

TEST(WindowsWlanTest, NoInterfaceMeansNoWifiFacts) {
  // Wine: the WLAN service lists no interface; its BSS list and capability
  // calls would end the process, so reaching this line proves they were not made.
  const std::shared_ptr<NetSystem> system = make_windows_net_system();
  EXPECT_FALSE(wifi_facts(*system, "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}").has_value());
  if (auto session = system->open_wlan()) {
    const auto interfaces = session->interfaces();
    if (interfaces) {
      for (const auto& i : *interfaces) EXPECT_EQ(guid_text(i.guid).size(), 36u);
    }
  }
}

}  // namespace
}  // namespace kc::netdiag
