/*
 * Checks how the diagnostics start, share work and stop, by running their real thread code against
 * a fake system. A virtual clock in Unix seconds decides when they count as idle, while the waits
 * of the tests run on real time. Echoes go to a responder that imitates a short network path and
 * records what was sent. Results come back through histories and the connection read under the
 * data lock, and through captured log events. Each fixture test must end with no thread alive,
 * because the responder uses the fixture's members.
 */
#include <algorithm>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "kc/logging/init.hpp"
#include "kc/netdiag/net_diag.hpp"
#include "kc/netdiag/testing/fake_net_system.hpp"

namespace kc::netdiag {
namespace {

using ipc::TargetRole;
using namespace std::chrono_literals;
using testing::EchoCall;
using testing::ip;

// Start of the virtual clock. Expiry times below are offsets from it, so kT + 11 is eleven seconds
// after a request made at kT.
constexpr std::int64_t kT = 1'800'000'000;
const Ipv4 kInternet = ip(127, 0, 0, 2);
const Ipv4 kRouter = ip(127, 0, 0, 3);

// Polls in real time; the threads under test run on the virtual clock.
template <typename Predicate>
bool eventually(Predicate p, std::chrono::milliseconds limit = 10s) {
  // The steady clock is used because the virtual one moves only when a test sets it. The predicate
  // is tested before the limit, so it runs at least once.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The limit itself is still alive: 1010 - 1000 = 10 does not expire, 1011 - 1000 = 11 does. The
// subtraction mixes an unsigned and a signed time, so a clock behind the last request must not
// wrap into a huge age.
TEST(IdleTest, StopsOnceMoreThanTenSecondsPassed) {
  const struct {
    std::uint64_t last;
    std::int64_t now;
    bool expired;
  } cases[] = {
      {1000, 1000, false}, {1000, 1010, false}, {1000, 1011, true},
      {1000, 5000, true},  {1000, 900, false},  // clock set back: counts as 0
      {1000, -5, false},                        // before 1970
      {0, 11, true},       {0, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_expired(c.last, c.now), c.expired) << c.last << " " << c.now;
}

TEST(ThreadStartTest, SystemThreadsAreDetachedAndCarryTheirNames) {
  testing::FakeNetSystem system;
  auto name = std::make_shared<std::promise<std::string>>();
  auto future = name->get_future();
  // The qualified name skips the fake's override and starts a real system thread. The promise is
  // shared with the thread, so it stays valid even if the wait below fails and the test leaves
  // first.
  EXPECT_FALSE(system.NetSystem::start_thread("net-probe", [name] { name->set_value(logging::thread_name()); }));
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), "net-probe");
  // A detached thread cannot be joined; let it finish before the process ends.
  std::this_thread::sleep_for(100ms);
}

class LifecycleTest : public ::testing::Test {
protected:
  // The path has the router at time-to-live 1, a public hop from 2 to 63 and the destination from
  // 64. Ordinary probes to the router or the internet use 64 and so get a reply; a trace climbing
  // from 1 needs two steps to reach the public address.
  LifecycleTest() {
    system->set_unix_seconds(kT);
    system->set_adapters({testing::ethernet_adapter(kRouter)});
    system->set_route(4);
    system->set_responder([this](const EchoCall& c) {
      {
        // Several probe threads call the responder at once, so the list needs its own mutex. It is
        // released before the answer is built.
        std::lock_guard g(calls_mutex);
        calls.push_back(c);
      }
      if (c.ttl == 1) return testing::expired(1.F, kRouter);
      if (c.ttl < 64) return testing::expired(reply_ms.load(), ip(198, 51, 100, 1));
      return testing::reply(reply_ms.load(), c.destination);
    });
  }
  // The jump is far past the idle limit whatever request time a test left behind. Waiting must
  // happen here, in the destructor body, since the responder reads members that are destroyed
  // right after it.
  ~LifecycleTest() override {
    // Nothing may outlive the test: end every thread, then check the lock rule.
    system->set_unix_seconds(kT + 1'000'000);
    EXPECT_TRUE(system->wait_for_threads());
    EXPECT_EQ(system->lock.violations(), 0);
  }

  // Moves the clock 11 seconds on from its present value, which expires any request made at or
  // before that value. The clock stays there, so a later start takes the new time as its request
  // time.
  void stop_and_wait() {
    system->set_unix_seconds(system->unix_seconds() + 11);
    ASSERT_TRUE(system->wait_for_threads());
    ASSERT_FALSE(diag->running.load());
  }
  // Tells trace echoes from ordinary probes by their timeout: 800 ms for a trace step, 1000 ms for
  // a probe.
  std::size_t trace_steps() {
    std::lock_guard g(calls_mutex);
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [](const EchoCall& c) { return c.timeout == 800ms; }));
  }
  // Returns a copy. The temporary lock lasts until the copy is made, so callers can examine the
  // result while the probe threads go on writing.
  History history(TargetRole role) { return diag->lock_data()->history(role); }

  logging::CapturedEvents events;
  // Must stay above diag, whose initializer uses it: members are initialized in the order of
  // declaration.
  std::shared_ptr<testing::FakeNetSystem> system = std::make_shared<testing::FakeNetSystem>();
  std::shared_ptr<NetDiag> diag = std::make_shared<NetDiag>(system, kInternet);
  std::atomic<float> reply_ms{1.F};
  std::mutex calls_mutex;
  std::vector<EchoCall> calls;
};

TEST_F(LifecycleTest, ConcurrentCallersStartOneSetOfNamedThreads) {
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([this] { start_diagnostics(diag); });
  for (auto& c : callers) c.join();
  EXPECT_TRUE(diag->running.load());
  EXPECT_EQ(diag->generation.load(), 1u);
  // The list is read after the callers have joined, so it is complete. It also fixes the order:
  // the collector first, then one probe thread for each of the three targets.
  EXPECT_EQ(system->started_threads(), (std::vector<std::string>{"net-info", "net-probe", "net-probe", "net-probe"}));
  const auto started = events.with_message("network diagnostics started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].level, logging::Level::Info);
  EXPECT_EQ(started[0].target, "kc_netdiag");
  EXPECT_EQ(diag->last_request.load(), static_cast<std::uint64_t>(kT));
}

TEST_F(LifecycleTest, RunsAtTenSecondsAndStopsAtEleven) {
  start_diagnostics(diag);
  ASSERT_TRUE(eventually([&] { return !history(TargetRole::Internet).empty(); }));
  system->set_unix_seconds(kT + 10);
  const std::size_t before = history(TargetRole::Internet).size();
  // More than three new entries cannot come from a cycle that was already under way, so the loop
  // is still turning at exactly ten seconds.
  ASSERT_TRUE(eventually([&] { return history(TargetRole::Internet).size() > before + 3; }));
  EXPECT_TRUE(diag->running.load());
  EXPECT_TRUE(events.with_message("network diagnostics stopped (idle)").empty());

  system->set_unix_seconds(kT + 11);
  ASSERT_TRUE(system->wait_for_threads());
  EXPECT_FALSE(diag->running.load());
  const auto stopped = events.with_message("network diagnostics stopped (idle)");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].level, logging::Level::Info);
  EXPECT_EQ(stopped[0].target, "kc_netdiag");
}

TEST_F(LifecycleTest, RequestWhileRunningOnlyRefreshesTheRequestTime) {
  start_diagnostics(diag);
  system->set_unix_seconds(kT + 8);
  start_diagnostics(diag);
  EXPECT_EQ(diag->last_request.load(), static_cast<std::uint64_t>(kT + 8));
  // Counted from the first request this would be 15 seconds and the threads would stop; they go on
  // because the age is taken from the second.
  system->set_unix_seconds(kT + 15);  // 7 seconds after the second request
  const std::size_t before = history(TargetRole::Internet).size();
  ASSERT_TRUE(eventually([&] { return history(TargetRole::Internet).size() > before + 3; }));
  EXPECT_TRUE(diag->running.load());
  EXPECT_EQ(system->started_threads().size(), 4u);
  EXPECT_EQ(diag->generation.load(), 1u);
}

TEST_F(LifecycleTest, ClockSetBackCountsAsNoTimePassed) {
  start_diagnostics(diag);
  system->set_unix_seconds(kT - 3600);
  const std::size_t before = history(TargetRole::Internet).size();
  ASSERT_TRUE(eventually([&] { return history(TargetRole::Internet).size() > before + 3; }));
  EXPECT_TRUE(diag->running.load());
  // The step back did not move the request time, which is still kT, so the age is now 11 and the
  // threads end.
  system->set_unix_seconds(kT + 11);
  EXPECT_TRUE(system->wait_for_threads());
  EXPECT_FALSE(diag->running.load());
}

TEST_F(LifecycleTest, HistoriesAndHopSurviveARestart) {
  start_diagnostics(diag);
  ASSERT_TRUE(
      eventually([&] { return history(TargetRole::Isp).size() >= 2 && history(TargetRole::Router).size() >= 2; }));
  stop_and_wait();
  const History router_before = history(TargetRole::Router);
  const std::size_t traced = trace_steps();
  EXPECT_EQ(traced, 2u);  // gateway at 1, the hop at 2

  // The second run answers in 2 ms instead of 1, so each entry shows which run wrote it.
  reply_ms.store(2.F);
  start_diagnostics(diag);
  EXPECT_EQ(diag->generation.load(), 2u);
  ASSERT_TRUE(eventually([&] {
    const History h = history(TargetRole::Router);
    return std::find(h.begin(), h.end(), Probe(2.F)) != h.end();
  }));
  stop_and_wait();
  const History after = history(TargetRole::Router);
  EXPECT_NE(std::find(after.begin(), after.end(), Probe(1.F)), after.end());
  // A full history cannot grow. With 5 entries before, more than 5 are required; with 120 before,
  // the bound is 119 and 120 passes.
  EXPECT_GT(after.size(), std::min<std::size_t>(router_before.size(), 119));
  EXPECT_EQ(trace_steps(), traced);  // the hop was not looked for again
  EXPECT_EQ(diag->lock_data()->isp_hop, (IspHop{ip(198, 51, 100, 1), 2}));
}

TEST_F(LifecycleTest, NetInfoThatCannotStartLetsTheNextRequestTryAgain) {
  system->refuse_thread("net-info");
  start_diagnostics(diag);
  EXPECT_FALSE(diag->running.load());
  // The start took generation 1 and its failure moved on to 2, so the next successful start gets
  // 3.
  EXPECT_EQ(diag->generation.load(), 2u);  // the failed start's generation is retired
  EXPECT_TRUE(system->started_threads().empty());
  const auto failed = events.with_message("cannot start net-info");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, logging::Level::Error);
  EXPECT_EQ(failed[0].target, "kc_netdiag");
  EXPECT_NE(failed[0].field("error"), nullptr);

  system->allow_thread("net-info");
  start_diagnostics(diag);
  EXPECT_TRUE(diag->running.load());
  EXPECT_EQ(diag->generation.load(), 3u);
  EXPECT_EQ(system->started_threads().size(), 4u);
  EXPECT_TRUE(eventually([&] { return !history(TargetRole::Internet).empty(); }));
}

TEST_F(LifecycleTest, ProbeThreadThatCannotStartLeavesTheOthersRunning) {
  system->refuse_thread("net-probe");
  start_diagnostics(diag);
  EXPECT_TRUE(diag->running.load());
  EXPECT_EQ(system->started_threads(), (std::vector<std::string>{"net-info"}));
  // Each of the three probe threads is tried and reported separately; one refusal does not end the
  // attempts.
  EXPECT_EQ(events.with_message("cannot start net-probe").size(), 3u);
  EXPECT_TRUE(eventually([&] { return diag->lock_data()->connection.has_value(); }));
  stop_and_wait();
}

TEST_F(LifecycleTest, WithoutIcmpTheProbesEndAndTheCollectorGoesOn) {
  system->set_icmp_available(false);
  start_diagnostics(diag);
  ASSERT_TRUE(eventually([&] { return events.with_message("cannot open an ICMP handle").size() == 3; }));
  // The three probe threads leave for good and the one still alive is the collector, which needs
  // no ICMP handle to fill in the connection.
  EXPECT_TRUE(eventually([&] { return system->live_threads() == 1; }));
  EXPECT_TRUE(diag->running.load());
  EXPECT_TRUE(eventually([&] { return diag->lock_data()->connection.has_value(); }));
  for (const auto& e : events.with_message("cannot open an ICMP handle")) EXPECT_EQ(e.level, logging::Level::Error);
}

}  // namespace
}  // namespace kc::netdiag
