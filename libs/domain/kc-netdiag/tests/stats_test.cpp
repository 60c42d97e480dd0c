/*
 * Follows probe data from raw histories to the finished sample. Hand-made histories go through
 * target_stats, which yields percentiles, jitter, loss and the reported history. A table of cases
 * then fills a NetData and a target list and hands both to evaluate_findings with a fixed year and
 * month, so the day of the run does not matter. Sorting by severity is checked apart from the
 * rules. The last tests store data in a NetDiag under its lock and let build_sample do the whole
 * path, with the fake system as its clock.
 */
#include "kc/netdiag/stats.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "kc/netdiag/rules.hpp"
#include "kc/netdiag/testing/fake_net_system.hpp"

namespace kc::netdiag {
namespace {

using ipc::ConnectionKind;
using ipc::Finding;
using ipc::FindingKind;
using ipc::Severity;
using ipc::TargetRole;
using testing::ip;

History history_of(std::initializer_list<Probe> probes) { return History(probes); }

// n probes of `ms` with the given number of unanswered ones at the end.
History uniform(std::size_t n, float ms, std::size_t unanswered = 0) {
  History h;
  // The sum is compared, since n - unanswered would wrap around for unanswered > n. With n = 30
  // and one unanswered, i = 29 gives 30 >= 30, so just the newest probe is empty.
  for (std::size_t i = 0; i < n; ++i) h.push_back(i + unanswered >= n ? Probe() : Probe(ms));
  return h;
}

// Percentiles take the nearest rank of the sorted answers: 30, 10, 20, 40 has p50 at index ceil(4
// * 50 / 100) - 1 = 1, so 20, and p95 at ceil(3.8) - 1 = 3, so 40. Jitter is the mean absolute
// difference of successive answers in time order, here (20 + 10 + 20) / 3.
TEST(TargetStatsTest, PercentilesJitterLossAndHistory) {
  const struct {
    const char* name;
    History history;
    // Empty means there is no such figure: last follows the newest probe even if older ones were
    // answered, percentiles need one answer, and jitter needs two. Loss is 0 for an empty history
    // instead.
    std::optional<float> last, p50, p95, jitter;
    float loss;
    std::uint32_t samples;
  } cases[] = {
      {"empty", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0F, 0},
      {"four answered", history_of({30.F, 10.F, 20.F, 40.F}), 40.F, 20.F, 40.F, 50.F / 3.F, 0.0F, 4},
      {"single", history_of({12.5F}), 12.5F, 12.5F, 12.5F, std::nullopt, 0.0F, 1},
      {"newest unanswered", history_of({10.F, 20.F, std::nullopt}), std::nullopt, 10.F, 20.F, 10.F, 100.F / 3.F, 3},
      // Unanswered entries between answered ones are passed over.
      {"gap", history_of({10.F, std::nullopt, 14.F, std::nullopt, 11.F}), 11.F, 11.F, 14.F, 3.5F, 40.F, 5},
      {"all lost", history_of({std::nullopt, std::nullopt}), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       100.F, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = target_stats(TargetRole::Router, ip(192, 168, 1, 1), c.history);
    EXPECT_EQ(s.role, TargetRole::Router);
    EXPECT_EQ(s.address, "192.168.1.1");
    EXPECT_EQ(s.last_ms, c.last);
    EXPECT_EQ(s.p50_ms, c.p50);
    EXPECT_EQ(s.p95_ms, c.p95);
    ASSERT_EQ(s.jitter_ms.has_value(), c.jitter.has_value());
    if (c.jitter) {
      EXPECT_NEAR(*s.jitter_ms, *c.jitter, 1e-4);
    }
    EXPECT_NEAR(s.loss_percent, c.loss, 1e-4);
    EXPECT_EQ(s.samples, c.samples);
    EXPECT_EQ(s.history, std::vector<Probe>(c.history.begin(), c.history.end()));
  }
}

TEST(TargetStatsTest, NearestRankOnLongHistories) {
  History h;
  // Falling values expose a missing sort: index 49 of the raw history holds 51, not 50.
  for (int i = 100; i >= 1; --i) push_history(h, static_cast<float>(i));  // 1..100 in reverse
  const auto s = target_stats(TargetRole::Internet, ip(127, 0, 0, 2), h);
  EXPECT_EQ(s.p50_ms, 50.F);  // index ceil(100 * 50 / 100) - 1 = 49
  EXPECT_EQ(s.p95_ms, 95.F);
  History odd;
  // With 21 entries both ranks are fractional; rounding down instead of up would give 10 and 19.
  for (int i = 1; i <= 21; ++i) odd.push_back(static_cast<float>(i));
  const auto t = target_stats(TargetRole::Internet, ip(127, 0, 0, 2), odd);
  EXPECT_EQ(t.p50_ms, 11.F);  // ceil(10.5) - 1 = 10
  EXPECT_EQ(t.p95_ms, 20.F);  // ceil(19.95) - 1 = 19
}

TEST(TargetStatsTest, HistoryIsTheNewestSixtyButSamplesCountAll) {
  History h;
  // Each value equals its position, so the cut can be read off: the newest 60 of 120 start at 120
  // - 60 = 60, oldest first.
  for (int i = 0; i < 120; ++i) push_history(h, static_cast<float>(i));
  const auto s = target_stats(TargetRole::Isp, ip(203, 0, 113, 1), h);
  EXPECT_EQ(s.samples, 120u);
  ASSERT_EQ(s.history.size(), 60u);
  EXPECT_EQ(s.history.front(), 60.F);
  EXPECT_EQ(s.history.back(), 119.F);
}

// The lost probes are at the end, within the newest sixty. Loss over those sixty alone would be
// 1.67 and 3.33 percent for the two long histories; over all 120 it is 0.83 and 1.67.
TEST(TargetStatsTest, LossOverWholeHistory) {
  EXPECT_NEAR(target_stats(TargetRole::Router, ip(1, 2, 3, 4), uniform(30, 5.F, 1)).loss_percent, 3.3333F, 1e-3);
  EXPECT_NEAR(target_stats(TargetRole::Router, ip(1, 2, 3, 4), uniform(120, 5.F, 1)).loss_percent, 0.8333F, 1e-3);
  EXPECT_NEAR(target_stats(TargetRole::Router, ip(1, 2, 3, 4), uniform(120, 5.F, 2)).loss_percent, 1.6667F, 1e-3);
}

ipc::Connection connection(ConnectionKind kind) {
  ipc::Connection c;
  c.kind = kind;
  return c;
}

ipc::WifiInfo wifi(std::optional<ipc::Band> band, bool five) {
  ipc::WifiInfo w;
  w.band = band;
  w.supports_5ghz = five;
  return w;
}

struct FindingCase {
  const char* name;
  std::function<void(NetData&, std::vector<ipc::TargetStats>&)> setup;
  std::vector<Finding> expected;  // before sorting
};

// Driver age is counted in months against this date: 2024-11 is (2026 - 2024) * 12 + (12 - 11) =
// 25 months back and reported, 2024-12 is 24 and not.
constexpr std::int64_t kYear = 2026, kMonth = 12;

std::vector<FindingCase> finding_cases() {
  using F = Finding;
  // The readings are copied into a vector because the array behind an initializer_list is gone
  // when the setup runs. The rule uses their mean: -80 and -72 give -76, a problem; -70 and -66
  // give -68, a warning. Exactly -75 is still a warning, exactly -67 no finding.
  const auto wifi_with_rssi = [](std::initializer_list<float> readings) {
    return [rssi = std::vector<float>(readings)](NetData& d, std::vector<ipc::TargetStats>&) {
      d.connection = connection(ConnectionKind::WiFi);
      for (float r : rssi) push_window(d.rssi_window, r);
      // Quality 10 is below the limit of 50, so the case at exactly -67 would report a weak signal
      // if this value were used.
      push_window(d.signal_window, 10.F);  // ignored while there are RSSI readings
    };
  };
  const auto signal_only = [](float quality) {
    return [quality](NetData& d, std::vector<ipc::TargetStats>&) {
      d.connection = connection(ConnectionKind::WiFi);
      push_window(d.signal_window, quality);
    };
  };
  const auto driver = [](const char* date) {
    return [date](NetData& d, std::vector<ipc::TargetStats>&) {
      d.connection = connection(ConnectionKind::Ethernet);
      // A date that cannot be read in full gives no finding; "2001" would be far past the limit if
      // the year alone were enough.
      d.connection->driver_date = date;
    };
  };
  const auto target = [](TargetRole role, History h) {
    return
        [role, h](NetData&, std::vector<ipc::TargetStats>& t) { t.push_back(target_stats(role, ip(1, 2, 3, 4), h)); };
  };
  // 30 answered probes: 28 at `low` and two at `high` (so p95 is `high`).
  const auto p95_of = [](float low, float high) {
    // For 30 answers p95 is index ceil(28.5) - 1 = 28, the first of the two high values; a single
    // one would sit at index 29 and be missed. Jitter stays under its limit of 5, as one jump is
    // spread over 29 differences: (50.5 - 5) / 29 is about 1.6.
    History h = uniform(28, low);
    h.push_back(high);
    h.push_back(high);
    return h;
  };
  // 30 answered probes alternating base and base + step (so jitter is step).
  const auto jitter_of = [](float base, float step) {
    History h;
    // Half the values are base + step, so p95 is that sum. 15 and 5 put p95 and jitter exactly on
    // their limits, 20 and 5, without a finding; 10 and 5.5 give a p95 of 15.5, so jitter alone
    // causes the warning.
    for (int i = 0; i < 30; ++i) h.push_back(i % 2 == 0 ? base : base + step);
    return h;
  };
  // The rows probe the limits from both sides. For loss, 1 in 120 is 0.8 percent and nothing, 2 in
  // 120 is 1.7 and a warning, 3 in 100 is exactly 3 and already a problem. Stability and loss both
  // need 30 samples, so the rows with 29 expect nothing.
  return {
      {"nothing measured", [](NetData&, auto&) {}, {}},
      {"rssi mean below -75", wifi_with_rssi({-80.F, -72.F}), {F{FindingKind::WeakSignal, Severity::Problem}}},
      {"rssi mean exactly -75", wifi_with_rssi({-75.F}), {F{FindingKind::WeakSignal, Severity::Warning}}},
      {"rssi mean below -67", wifi_with_rssi({-70.F, -66.F}), {F{FindingKind::WeakSignal, Severity::Warning}}},
      {"rssi mean exactly -67", wifi_with_rssi({-67.F}), {}},
      {"signal quality 49 without rssi", signal_only(49.F), {F{FindingKind::WeakSignal, Severity::Warning}}},
      {"signal quality 50 without rssi", signal_only(50.F), {}},
      {"weak signal only on wi-fi",
       [](NetData& d, auto&) {
         d.connection = connection(ConnectionKind::Ethernet);
         push_window(d.rssi_window, -90.F);
       },
       {}},
      {"2.4 GHz with a 5 GHz adapter",
       [](NetData& d, auto&) {
         d.connection = connection(ConnectionKind::WiFi);
         // Both facts are needed: the link is on 2.4 GHz and the adapter could use 5 GHz. The next
         // two rows change one of them each and expect nothing.
         d.connection->wifi = wifi(ipc::Band::Ghz2_4, true);
       },
       {F{FindingKind::Band24, Severity::Warning}}},
      {"2.4 GHz adapter only",
       [](NetData& d, auto&) {
         d.connection = connection(ConnectionKind::WiFi);
         d.connection->wifi = wifi(ipc::Band::Ghz2_4, false);
       },
       {}},
      {"5 GHz",
       [](NetData& d, auto&) {
         d.connection = connection(ConnectionKind::WiFi);
         d.connection->wifi = wifi(ipc::Band::Ghz5, true);
       },
       {}},
      {"usb wi-fi",
       [](NetData& d, auto&) {
         d.connection = connection(ConnectionKind::WiFi);
         d.connection->usb = true;
       },
       {F{FindingKind::UsbAdapter, Severity::Info}}},
      {"usb ethernet",
       [](NetData& d, auto&) {
         d.connection = connection(ConnectionKind::Ethernet);
         d.connection->usb = true;
       },
       {}},
      {"vpn on any kind",
       [](NetData& d, auto&) {
         d.connection = connection(ConnectionKind::Other);
         d.connection->vpn = true;
       },
       {F{FindingKind::VpnActive, Severity::Info}}},
      {"driver 25 months old", driver("2024-11-30"), {F{FindingKind::OldDriver, Severity::Info}}},
      {"driver 24 months old", driver("2024-12-01"), {}},
      {"driver from a later month this year", driver("2026-12-01"), {}},
      {"driver date that does not read", driver("20x4-01-01"), {}},
      {"driver date without month", driver("2001"), {}},
      {"router p95 above 50",
       target(TargetRole::Router, p95_of(5.F, 50.5F)),
       {F{FindingKind::HomeLinkUnstable, Severity::Problem}}},
      {"router p95 exactly 50",
       target(TargetRole::Router, p95_of(5.F, 50.F)),
       {F{FindingKind::HomeLinkUnstable, Severity::Warning}}},
      {"router p95 exactly 20 and jitter exactly 5", target(TargetRole::Router, jitter_of(15.F, 5.F)), {}},
      {"router p95 above 20",
       target(TargetRole::Router, p95_of(20.F, 20.5F)),
       {F{FindingKind::HomeLinkUnstable, Severity::Warning}}},
      {"router jitter above 5",
       target(TargetRole::Router, jitter_of(10.F, 5.5F)),
       {F{FindingKind::HomeLinkUnstable, Severity::Warning}}},
      {"unstable only with 30 samples", target(TargetRole::Router, History(29, Probe(80.F))), {}},
      {"unstable only for the router", target(TargetRole::Internet, uniform(30, 80.F)), {}},
      {"loss 1 in 30 at the router",
       target(TargetRole::Router, uniform(30, 5.F, 1)),
       {F{FindingKind::LossHome, Severity::Problem}}},
      {"loss with 29 samples", target(TargetRole::Router, uniform(29, 5.F, 1)), {}},
      {"loss 1 in 120 at the isp", target(TargetRole::Isp, uniform(120, 5.F, 1)), {}},
      {"loss 2 in 120 at the isp",
       target(TargetRole::Isp, uniform(120, 5.F, 2)),
       {F{FindingKind::LossIsp, Severity::Warning}}},
      {"loss 3 in 100 at the internet",
       target(TargetRole::Internet, uniform(100, 5.F, 3)),
       {F{FindingKind::LossInternet, Severity::Problem}}},
      {"everything, in rule order",
       [](NetData& d, std::vector<ipc::TargetStats>& t) {
         // Sets off nine findings at once to fix the order in which the rules report. Severities
         // are mixed in the expected list because evaluate_findings does not sort.
         d.connection = connection(ConnectionKind::WiFi);
         d.connection->wifi = wifi(ipc::Band::Ghz2_4, true);
         d.connection->usb = true;
         d.connection->vpn = true;
         d.connection->driver_date = "2001-01-01";
         push_window(d.rssi_window, -80.F);
         // 39 answers at 60 ms put p95 above 50, a problem, while 1 lost in 40 is 2.5 percent,
         // still a warning. One history thus causes two findings.
         History router = uniform(40, 60.F, 1);
         t.push_back(target_stats(TargetRole::Router, ip(192, 168, 1, 1), router));
         t.push_back(target_stats(TargetRole::Isp, ip(203, 0, 113, 1), uniform(50, 9.F, 1)));
         t.push_back(target_stats(TargetRole::Internet, ip(1, 1, 1, 1), uniform(100, 9.F, 5)));
       },
       {F{FindingKind::WeakSignal, Severity::Problem}, F{FindingKind::Band24, Severity::Warning},
        F{FindingKind::UsbAdapter, Severity::Info}, F{FindingKind::VpnActive, Severity::Info},
        F{FindingKind::OldDriver, Severity::Info}, F{FindingKind::HomeLinkUnstable, Severity::Problem},
        F{FindingKind::LossHome, Severity::Warning}, F{FindingKind::LossIsp, Severity::Warning},
        F{FindingKind::LossInternet, Severity::Problem}}},
  };
}

TEST(FindingsTest, RulesThresholdsAndOrder) {
  for (const auto& c : finding_cases()) {
    SCOPED_TRACE(c.name);
    NetData data;
    std::vector<ipc::TargetStats> targets;
    c.setup(data, targets);
    EXPECT_EQ(evaluate_findings(data, targets, kYear, kMonth), c.expected);
  }
}

TEST(FindingsTest, SortPutsTheMostSevereFirstAndKeepsRuleOrder) {
  using F = Finding;
  std::vector<F> f{{FindingKind::VpnActive, Severity::Info},
                   {FindingKind::LossInternet, Severity::Warning},
                   {FindingKind::HomeLinkUnstable, Severity::Problem}};
  sort_findings(f);
  EXPECT_EQ(f, (std::vector<F>{{FindingKind::HomeLinkUnstable, Severity::Problem},
                               {FindingKind::LossInternet, Severity::Warning},
                               {FindingKind::VpnActive, Severity::Info}}));
  // Each severity occurs more than once, so this input needs a stable sort: equal ones must come
  // out in the order they went in.
  std::vector<F> g{{FindingKind::UsbAdapter, Severity::Info},     {FindingKind::Band24, Severity::Warning},
                   {FindingKind::VpnActive, Severity::Info},      {FindingKind::LossHome, Severity::Problem},
                   {FindingKind::OldDriver, Severity::Info},      {FindingKind::LossIsp, Severity::Warning},
                   {FindingKind::LossInternet, Severity::Problem}};
  sort_findings(g);
  EXPECT_EQ(g, (std::vector<F>{{FindingKind::LossHome, Severity::Problem},
                               {FindingKind::LossInternet, Severity::Problem},
                               {FindingKind::Band24, Severity::Warning},
                               {FindingKind::LossIsp, Severity::Warning},
                               {FindingKind::UsbAdapter, Severity::Info},
                               {FindingKind::VpnActive, Severity::Info},
                               {FindingKind::OldDriver, Severity::Info}}));
}

class BuildSampleTest : public ::testing::Test {
protected:
  // Must stay declared before diag, whose initializer uses it. The tests keep the pointer to set
  // the clock and read the lock's violation count.
  std::shared_ptr<testing::FakeNetSystem> system = std::make_shared<testing::FakeNetSystem>();
  NetDiag diag{system, ip(127, 0, 0, 2)};
};

// Without a known gateway or provider hop those two targets are left out. The Internet target is
// there from the start because its address was given to the constructor.
TEST_F(BuildSampleTest, FirstSampleHoldsOnlyAnEmptyInternetTarget) {
  const ipc::NetSample s = build_sample(diag);
  EXPECT_FALSE(s.connection.has_value());
  EXPECT_FALSE(s.throughput.has_value());
  EXPECT_TRUE(s.findings.empty());
  ASSERT_EQ(s.targets.size(), 1u);
  const auto& t = s.targets[0];
  EXPECT_EQ(t.role, TargetRole::Internet);
  EXPECT_EQ(t.address, "127.0.0.2");
  EXPECT_EQ(t.samples, 0u);
  EXPECT_EQ(t.loss_percent, 0.F);
  EXPECT_TRUE(t.history.empty());
  EXPECT_FALSE(t.last_ms || t.p50_ms || t.p95_ms || t.jitter_ms);
}

TEST_F(BuildSampleTest, TargetsInRoleOrderFindingsSortedFactsCopied) {
  {
    const DataLock data = diag.lock_data();
    data->route_gateway = ip(192, 168, 1, 1);
    // A known hop is enough for the ISP target to be listed; its history stays empty, so it
    // appears with 0 samples.
    data->isp_hop = IspHop{ip(100, 64, 0, 1), 3};
    data->history(TargetRole::Router) = uniform(30, 60.F);
    data->history(TargetRole::Internet) = uniform(30, 9.F, 1);
    data->connection = connection(ConnectionKind::Ethernet);
    data->connection->vpn = true;
    data->connection->adapter = "TAP";
    data->throughput = ipc::Throughput{1000, 2000};
  }
  const ipc::NetSample s = build_sample(diag);
  ASSERT_EQ(s.targets.size(), 3u);
  EXPECT_EQ(s.targets[0].role, TargetRole::Router);
  EXPECT_EQ(s.targets[0].address, "192.168.1.1");
  EXPECT_EQ(s.targets[1].role, TargetRole::Isp);
  EXPECT_EQ(s.targets[1].address, "100.64.0.1");
  EXPECT_EQ(s.targets[1].samples, 0u);
  EXPECT_EQ(s.targets[2].role, TargetRole::Internet);
  // In rule order the VPN finding would come first; it is last because build_sample sorts by
  // severity. The two problems keep their rule order.
  EXPECT_EQ(s.findings, (std::vector<Finding>{{FindingKind::HomeLinkUnstable, Severity::Problem},
                                              {FindingKind::LossInternet, Severity::Problem},
                                              {FindingKind::VpnActive, Severity::Info}}));
  ASSERT_TRUE(s.connection.has_value());
  EXPECT_EQ(s.connection->adapter, "TAP");
  EXPECT_EQ(s.throughput, (ipc::Throughput{1000, 2000}));
  EXPECT_EQ(system->lock.violations(), 0);
}

TEST_F(BuildSampleTest, OldDriverAgainstTheSystemClock) {
  system->set_unix_seconds(1796083200);  // 2026-12-01 UTC
  {
    const DataLock data = diag.lock_data();
    data->connection = connection(ConnectionKind::Ethernet);
    data->connection->driver_date = "2024-11-30";
  }
  EXPECT_EQ(build_sample(diag).findings, (std::vector<Finding>{{FindingKind::OldDriver, Severity::Info}}));
  // A month earlier the driver is exactly 24 months old and the finding is gone, though the data
  // is unchanged: the age is worked out anew for this sample.
  system->set_unix_seconds(1793491200);  // 2026-11-01 UTC
  EXPECT_TRUE(build_sample(diag).findings.empty());
}

}  // namespace
}  // namespace kc::netdiag
