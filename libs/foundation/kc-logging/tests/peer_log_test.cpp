// What the peers of a server may make it log, seen through a capture: each
// connection's repeats counted, each account's share and all peers' bounded
// over the run, and what the program's other threads log left alone.
#include "kc/logging/peer_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kc/logging/init.hpp"

namespace kc::logging {
namespace {

using namespace std::chrono_literals;

// A handler's complaint about one bad request, as a peer makes it.
void request_failed(int k) { error("kestal_core_service::handler", "request failed", {display("error", k)}); }

// One connection on a thread of its own, as a server serves it.
void connection(const std::shared_ptr<PeerShares>& shares, const std::string& account, int failures,
                const std::function<void()>& meanwhile = {}) {
  std::thread([&] {
    const PeerScope scope(shares, account);
    for (int k = 0; k < failures; ++k) request_failed(k);
    if (meanwhile) meanwhile();
  }).join();
}

// The bytes a captured event takes in the file.
std::uint64_t line_bytes(const CapturedEvents::Captured& e) {
  return format_line(Event{e.level, e.target, e.message, e.fields}, 0).size();
}

// The bytes of the peers' lines in the file: their events and counts, not the
// notices of a share spent.
std::uint64_t peer_bytes(const std::vector<CapturedEvents::Captured>& events) {
  std::uint64_t bytes = 0;
  for (const auto& e : events) {
    if (e.target != "kc_logging" || e.message == "events of a client not written") bytes += line_bytes(e);
  }
  return bytes;
}

// The first lines of each message, then a count at the connection's end; an
// event the filter drops is neither written nor counted.
TEST(PeerLog, AConnectionsRepeatsAreCountedAndTheCountsWrittenAtItsEnd) {
  CapturedEvents captured;
  auto shares = std::make_shared<PeerShares>(PeerLogLimits{.lines_per_message = 3});
  connection(shares, "S-1-5-21-1-2-3-1001", 20,
             [] { warn("kc_ipc::server", "dropping client after bad frame", {display("error", "x")}); });
  const auto events = captured.events();
  ASSERT_EQ(events.size(), 5u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(events[k].message, "request failed");
    EXPECT_EQ(*events[k].field("error"), std::to_string(k));
  }
  EXPECT_EQ(events[3].message, "dropping client after bad frame");
  EXPECT_EQ(events[4].message, "events of a client not written");
  EXPECT_EQ(events[4].level, Level::Warn);
  EXPECT_EQ(events[4].target, "kc_logging");
  EXPECT_EQ(*events[4].field("account"), "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(*events[4].field("count"), "17");
  EXPECT_EQ(*events[4].field("message"), "request failed");
  // Outside a connection, nothing is held back.
  for (int k = 0; k < 10; ++k) request_failed(k);
  EXPECT_EQ(captured.with_message("request failed").size(), 13u);
}

// A connection that lasts says its counts every so often, not only at its end.
TEST(PeerLog, WhileAConnectionLastsItsCountsAreWrittenEverySoOften) {
  CapturedEvents captured;
  auto shares = std::make_shared<PeerShares>(PeerLogLimits{.lines_per_message = 1, .counts_every = 300ms});
  std::size_t counted_meanwhile = 0;
  connection(shares, "S-1-5-21-1-2-3-1001", 5, [&] {
    std::this_thread::sleep_for(400ms);
    request_failed(5);
    counted_meanwhile = captured.with_message("events of a client not written").size();
    request_failed(6);
  });
  EXPECT_EQ(counted_meanwhile, 1u);
  const auto counts = captured.with_message("events of a client not written");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(*counts[0].field("count"), "5");
  EXPECT_EQ(*counts[1].field("count"), "1");
  EXPECT_EQ(captured.with_message("request failed").size(), 1u);
}

// An account that opens connection after connection stays within its share
// of the run, said once; another account's connections are written all the
// same, until all peers' share is spent; the program's own events are never
// held back.
TEST(PeerLog, AnAccountsConnectionsOneAfterAnotherKeepToItsShareAndLeaveOthersTheirs) {
  CapturedEvents captured;
  const PeerLogLimits limits{.lines_per_message = 2, .account_bytes = 3000, .all_bytes = 12000};
  auto shares = std::make_shared<PeerShares>(limits);
  const std::string hostile = "S-1-5-21-1-2-3-1001", other = "S-1-5-21-1-2-3-1002";
  for (int k = 0; k < 50; ++k) connection(shares, hostile, 10);
  const std::uint64_t hostile_bytes = peer_bytes(captured.events());
  EXPECT_LE(hostile_bytes, limits.account_bytes);
  EXPECT_GT(hostile_bytes, limits.account_bytes - 200);
  const auto spent = captured.with_message("log share of a client account used up; its later events are not written");
  ASSERT_EQ(spent.size(), 1u);
  EXPECT_EQ(*spent[0].field("account"), hostile);
  EXPECT_EQ(*spent[0].field("limit_bytes"), "3000");

  connection(shares, other, 10);
  const auto others = captured.with_message("events of a client not written");
  ASSERT_FALSE(others.empty());
  EXPECT_EQ(*others.back().field("account"), other);
  EXPECT_EQ(*others.back().field("count"), "8");

  for (int account = 0; account < 8; ++account) {
    for (int k = 0; k < 5; ++k) connection(shares, "S-1-5-21-9-" + std::to_string(account), 10);
  }
  const auto all = captured.with_message("log share of the clients used up; their later events are not written");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(*all[0].field("limit_bytes"), "12000");
  EXPECT_LE(peer_bytes(captured.events()), limits.all_bytes);

  const std::size_t before = captured.events().size();
  info("kestal_core_service", "idle, stopping", {display("idle_secs", 60)});
  connection(shares, "S-1-5-21-1-2-3-1003", 1);
  const auto last = captured.events();
  ASSERT_EQ(last.size(), before + 1);
  EXPECT_EQ(last.back().message, "idle, stopping");
}

}  // namespace
}  // namespace kc::logging
