/*
 * Runs single probe cycles on the test's own thread, with no clock or background threads involved.
 * Each test writes the route, and where needed the traced hop, into the shared data as the
 * collector would, then calls probe_cycle with a channel whose answers it scripts. The outcome is
 * read from the echoes sent, the histories and the trace state. The data lock must be free while
 * an echo is out, which lets a responder change the data in the middle of a cycle.
 */
#include <memory>

#include <gtest/gtest.h>

#include "kc/logging/init.hpp"
#include "kc/netdiag/net_diag.hpp"
#include "kc/netdiag/testing/fake_net_system.hpp"

namespace kc::netdiag {
namespace {

using ipc::TargetRole;
using namespace std::chrono_literals;
using testing::EchoCall;
using testing::expired;
using testing::ip;
using testing::lost;
using testing::reply;

const Ipv4 kTarget = ip(127, 0, 0, 2);
const Ipv4 kGateway = ip(127, 0, 0, 3);

class ProbesTest : public ::testing::Test {
protected:
  // The fake lock counts breaches of the locking rule instead of failing on the spot, so each test
  // checks the count at its end.
  void TearDown() override { EXPECT_EQ(system->lock.violations(), 0); }

  // Sets the route fields alone. Histories, hop and trace state stay as they were, unlike a route
  // change found by the collector, which clears them.
  void set_route(std::optional<Ipv4> gateway) {
    const DataLock data = diag.lock_data();
    data->route_interface = 1;
    data->route_gateway = gateway;
  }
  // The channel gets the system's lock object, so breaches seen during an echo are counted where
  // TearDown looks for them.
  testing::FakeIcmpChannel channel(testing::Responder respond) { return {std::move(respond), system->lock}; }
  History history(TargetRole role) {
    const DataLock data = diag.lock_data();
    return data->history(role);
  }

  std::shared_ptr<testing::FakeNetSystem> system = std::make_shared<testing::FakeNetSystem>();
  NetDiag diag{system, kTarget};
};

TEST_F(ProbesTest, RouterAndInternetProbes) {
  set_route(kGateway);
  // The two targets get different times, so a result stored under the wrong role would show in the
  // histories.
  auto icmp = channel([](const EchoCall& c) { return reply(c.destination == kGateway ? 1.5F : 9.F, c.destination); });
  EXPECT_TRUE(probe_cycle(diag, TargetRole::Router, icmp));
  EXPECT_TRUE(probe_cycle(diag, TargetRole::Internet, icmp));
  ASSERT_EQ(icmp.calls.size(), 2u);
  EXPECT_EQ(icmp.calls[0].destination, kGateway);
  EXPECT_EQ(icmp.calls[0].ttl, 64);
  EXPECT_EQ(icmp.calls[0].timeout, 1000ms);
  EXPECT_EQ(icmp.calls[1].destination, kTarget);
  EXPECT_EQ(icmp.calls[1].ttl, 64);
  EXPECT_EQ(history(TargetRole::Router), (History{1.5F}));
  EXPECT_EQ(history(TargetRole::Internet), (History{9.F}));
}

TEST_F(ProbesTest, WithoutGatewayNoRouterProbeAndNoTrace) {
  set_route(std::nullopt);
  auto icmp = channel([](const EchoCall& c) { return reply(4.F, c.destination); });
  EXPECT_TRUE(probe_cycle(diag, TargetRole::Router, icmp));
  // The cycle counts as done without an echo. The trace is not marked done either, so it can still
  // run once a gateway appears.
  EXPECT_TRUE(probe_cycle(diag, TargetRole::Isp, icmp));
  EXPECT_TRUE(icmp.calls.empty());
  // The internet target is fixed when the diagnostics are built, so this probe needs no gateway.
  EXPECT_TRUE(probe_cycle(diag, TargetRole::Internet, icmp));
  EXPECT_EQ(icmp.calls.size(), 1u);
  EXPECT_TRUE(history(TargetRole::Router).empty());
  EXPECT_FALSE(diag.lock_data()->trace_done);
}

TEST_F(ProbesTest, AnswersOtherThanReplyAreLostExceptTtlExpiredForTheIsp) {
  set_route(kGateway);
  {
    const DataLock data = diag.lock_data();
    // A known hop with the trace marked done makes the ISP cycle probe at once instead of tracing
    // first.
    data->isp_hop = IspHop{ip(203, 0, 113, 1), 3};
    data->trace_done = true;
  }
  auto icmp = channel([](const EchoCall&) { return expired(7.F, ip(203, 0, 113, 1)); });
  // One answer, three readings. The ISP probe is sent to the internet target with time-to-live 3
  // so that it runs out at the hop, and the expiry carries the time wanted. For the other two it
  // means the target was not reached.
  for (const auto role : {TargetRole::Router, TargetRole::Isp, TargetRole::Internet}) probe_cycle(diag, role, icmp);
  EXPECT_EQ(history(TargetRole::Router), (History{std::nullopt}));
  EXPECT_EQ(history(TargetRole::Isp), (History{7.F}));
  EXPECT_EQ(history(TargetRole::Internet), (History{std::nullopt}));
  EXPECT_EQ(icmp.calls[1].destination, kTarget);
  EXPECT_EQ(icmp.calls[1].ttl, 3);

  auto silent = channel([](const EchoCall&) { return lost(); });
  for (const auto role : {TargetRole::Router, TargetRole::Isp, TargetRole::Internet}) probe_cycle(diag, role, silent);
  // A lost echo is stored as an empty entry, not skipped, so the history keeps its place in time.
  EXPECT_EQ(history(TargetRole::Isp), (History{7.F, std::nullopt}));
}

TEST_F(ProbesTest, ResultForAnOldTargetIsDropped) {
  set_route(kGateway);
  {
    const DataLock data = diag.lock_data();
    data->isp_hop = IspHop{ip(203, 0, 113, 1), 3};
    data->trace_done = true;
  }
  // The collector moves to another gateway, and another hop is traced, while the echoes are out.
  auto icmp = channel([&](const EchoCall&) {
    const DataLock data = diag.lock_data();
    // Every echo moves both values. The router probe leaves for gateway .3 and returns to find .4;
    // the ISP probe then leaves with time-to-live 4 and returns to find 5. Neither result matches
    // the present target, so neither is stored.
    data->route_gateway = ip(127, 0, 0, static_cast<std::uint8_t>(data->route_gateway->octets[3] + 1));
    data->isp_hop->ttl = static_cast<std::uint8_t>(data->isp_hop->ttl + 1);
    return reply(1.F, kGateway);
  });
  // (The responder takes the lock itself; only the diagnostics must not hold it here.)
  probe_cycle(diag, TargetRole::Router, icmp);
  probe_cycle(diag, TargetRole::Isp, icmp);
  EXPECT_TRUE(history(TargetRole::Router).empty());
  EXPECT_TRUE(history(TargetRole::Isp).empty());
}

TEST_F(ProbesTest, TraceFindsTheFirstPublicHop) {
  const Ipv4 hop = ip(100, 64, 0, 1);  // shared address space counts as public
  struct Case {
    const char* name;
    std::vector<EchoResult> answers;  // by time-to-live from 1
    std::optional<IspHop> hop;
    std::size_t steps;
  };
  // A trace ends at the first public address, at the target's own answer, or after 8 steps. In the
  // third case the public hop at step 3 is never asked for, because the target already answered at
  // step 2.
  const Case cases[] = {
      {"hop at ttl 3 behind gateway and private router",
       {expired(1.F, kGateway), expired(2.F, ip(192, 168, 100, 1)), expired(3.F, hop), reply(9.F, kTarget)},
       IspHop{hop, 3},
       3},
      {"lost steps are passed over",
       {lost(), lost(), lost(), expired(5.F, ip(203, 0, 113, 9))},
       IspHop{ip(203, 0, 113, 9), 4},
       4},
      {"target answers first", {expired(1.F, kGateway), reply(2.F, kTarget), expired(3.F, hop)}, std::nullopt, 2},
      {"only private addresses", std::vector<EchoResult>(8, expired(1.F, ip(10, 0, 0, 1))), std::nullopt, 8},
      {"a loopback hop is never public", std::vector<EchoResult>(8, expired(1.F, ip(127, 0, 0, 9))), std::nullopt, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CapturedEvents events;
    set_route(kGateway);
    {
      const DataLock data = diag.lock_data();
      // All cases share one diag, so the outcome of the previous case must be wiped or no new
      // trace would start.
      data->isp_hop.reset();
      data->trace_done = false;
    }
    // Time-to-live counts from 1 and the answers from 0, so step 3 reads answers[2]. Steps past
    // the end of the list are lost.
    auto icmp =
        channel([&](const EchoCall& call) { return call.ttl <= c.answers.size() ? c.answers[call.ttl - 1] : lost(); });
    EXPECT_FALSE(probe_cycle(diag, TargetRole::Isp, icmp));  // the trace cycle is followed at once
    ASSERT_EQ(icmp.calls.size(), c.steps);
    for (std::size_t i = 0; i < c.steps; ++i) {
      EXPECT_EQ(icmp.calls[i].destination, kTarget);
      EXPECT_EQ(icmp.calls[i].ttl, i + 1);
      EXPECT_EQ(icmp.calls[i].timeout, 800ms);
    }
    // Held until the end of this pass, so it is released before the next pass locks the data again
    // in set_route.
    const DataLock data = diag.lock_data();
    EXPECT_TRUE(data->trace_done);
    EXPECT_EQ(data->isp_hop, c.hop);
    const auto found = events.with_message("ISP hop found");
    ASSERT_EQ(found.size(), c.hop ? 1u : 0u);
    if (c.hop) {
      EXPECT_EQ(found[0].level, logging::Level::Info);
      EXPECT_EQ(found[0].target, "kc_netdiag");
      // Checked with ASSERT because the next line dereferences the pointer.
      ASSERT_NE(found[0].field("hop"), nullptr);
      EXPECT_EQ(*found[0].field("hop"), std::to_string(c.hop->ttl));
    }
  }
}

TEST_F(ProbesTest, TraceRunsOnceThenProbesWithTheHopTtl) {
  set_route(kGateway);
  const Ipv4 hop = ip(198, 51, 100, 1);
  auto icmp = channel([&](const EchoCall& c) { return c.ttl >= 2 ? expired(6.F, hop) : expired(1.F, kGateway); });
  EXPECT_FALSE(probe_cycle(diag, TargetRole::Isp, icmp));
  EXPECT_TRUE(probe_cycle(diag, TargetRole::Isp, icmp));
  EXPECT_TRUE(probe_cycle(diag, TargetRole::Isp, icmp));
  // Two trace steps, at time-to-live 1 and 2, and then one echo for each of the two later cycles.
  // calls[2] is thus the first ordinary probe, and the trace itself adds nothing to the history.
  ASSERT_EQ(icmp.calls.size(), 4u);
  EXPECT_EQ(icmp.calls[2].ttl, 2);
  EXPECT_EQ(icmp.calls[2].timeout, 1000ms);
  EXPECT_EQ(history(TargetRole::Isp), (History{6.F, 6.F}));
}

TEST_F(ProbesTest, TraceOutcomeForAnOldGatewayIsDropped) {
  set_route(kGateway);
  auto icmp = channel([&](const EchoCall& c) {
    // The gateway changes while step 2 is out. The hop found at step 3 belongs to the old route,
    // so it is dropped and the trace stays open for the new one.
    if (c.ttl == 2) diag.lock_data()->route_gateway = ip(127, 0, 0, 5);
    return c.ttl == 3 ? expired(3.F, ip(198, 51, 100, 1)) : lost();
  });
  probe_cycle(diag, TargetRole::Isp, icmp);
  const DataLock data = diag.lock_data();
  EXPECT_FALSE(data->trace_done);
  EXPECT_FALSE(data->isp_hop.has_value());
}

TEST_F(ProbesTest, HistoryKeepsTheNewest120) {
  set_route(kGateway);
  int n = 0;
  auto icmp = channel([&](const EchoCall&) { return reply(static_cast<float>(n++), kGateway); });
  // The answers run from 0 to 129. Keeping 120 drops the first ten, so the oldest left is 10.
  for (int i = 0; i < 130; ++i) probe_cycle(diag, TargetRole::Router, icmp);
  const History h = history(TargetRole::Router);
  ASSERT_EQ(h.size(), 120u);
  EXPECT_EQ(h.front(), 10.F);
  EXPECT_EQ(h.back(), 129.F);
}

}  // namespace
}  // namespace kc::netdiag
