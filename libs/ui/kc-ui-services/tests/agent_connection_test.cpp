// The agent connection over a scripted agent, on the runtime's fake clock and
// manual executor: refresh and storing, the one agent start, the actions and
// the service set-up.
#include "kc/ui-services/agent_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kc/logging/init.hpp"
#include "kc/ui-services/testing/agent_fakes.hpp"

namespace kc::ui_services {
namespace {

using namespace std::chrono_literals;
using ipc::IpcError;
using ipc::ProtocolError;
using module_api::Effect;
using module_api::ModuleState;
using module_api::Tier;
using testing::module_row;
using testing::Reply;
using testing::Request;
using testing::Response;

// The requests of one refresh cycle as the debug text the fake agent records. Tests compare whole
// vectors, so order, repeats and extra requests all count. A cycle that breaks off leaves a prefix
// of this list.
const std::vector<std::string> kCycle = {"Snapshot", "ListModules", "ServiceStatus"};
// The network sample comes last, after the three requests that go out whether or not the network
// page is shown.
const std::vector<std::string> kCycleWithNet = {"Snapshot", "ListModules", "ServiceStatus", "NetSample"};

// A pipe cut off in mid-exchange. It stands for failures where some agent was there, as opposed to
// `not_running()`, which alone leads to a start of the agent.
IpcError transport_error() {
  return IpcError::wire(ipc::WireError::io(ipc::IoError::os(ERROR_BROKEN_PIPE, "The pipe has been ended.")));
}

// Keeps only what was logged under the connection's own target, in order, so that events from
// other parts of the process cannot upset a test that expects an exact list or none at all.
std::vector<std::string> messages(const logging::CapturedEvents& events) {
  std::vector<std::string> out;
  for (const auto& e : events.events()) {
    if (e.target == "kc_ui_services::agent") out.push_back(e.message);
  }
  return out;
}

class AgentConnectionTest : public testing::ConnectionFixture {
protected:
  // Captures for the whole test, over every connection the test makes. Tests that loop over cases
  // and count messages per case open a second capture inside the loop instead.
  logging::CapturedEvents events;
};

TEST_F(AgentConnectionTest, StartsConnectingAndTheFirstCycleRunsAtOnce) {
  make();
  // `make()` only queues the first cycle. Until `settle()` runs it, the connection shows its
  // resting values; `Succeeded` here means that there is no failure to report, not that an
  // operation ran.
  EXPECT_EQ(conn().state(), ConnectionState::Connecting);
  EXPECT_FALSE(conn().snapshot());
  EXPECT_TRUE(conn().modules().empty());
  EXPECT_FALSE(conn().pending());
  EXPECT_EQ(conn().outcome(), OperationOutcome::Succeeded);
  int notified = 0;
  ui_runtime::Subscription watch = h.app.observe(*connection, [&](ui_runtime::App&) { ++notified; });

  settle();
  EXPECT_EQ(agent->take_requests(), kCycle);
  EXPECT_EQ(conn().state(), ConnectionState::Connected);
  EXPECT_EQ(conn().snapshot(), agent->snapshot);
  EXPECT_EQ(conn().modules(), agent->modules);
  EXPECT_EQ(conn().service(), agent->service);
  EXPECT_FALSE(conn().net_sample());
  // The three answers are stored in one step with one notification, so an observer is not called
  // between a new snapshot and the module list that belongs to it.
  EXPECT_EQ(notified, 1);
}

// The pause is counted from the storing of a cycle, not from its start, so a slow agent cannot
// make cycles pile up.
TEST_F(AgentConnectionTest, TheNextCycleStartsOneSecondAfterTheLastWasStored) {
  make();
  // While a cycle is on the pipe no other starts, however long it takes.
  h.advance(5s);
  // The one job is the first cycle, still waiting after five seconds. A timer that repeated each
  // second by itself would have queued more by now.
  EXPECT_EQ(h.executor.jobs.size(), 1u);
  settle();
  agent->take_requests();

  // The limit is tested from both sides: at 999 ms after the store nothing is queued, and the last
  // millisecond queues the next cycle.
  h.advance(999ms);
  EXPECT_TRUE(h.executor.jobs.empty());
  h.advance(1ms);
  settle();
  EXPECT_EQ(agent->take_requests(), kCycle);
}

// A refusal is an answer from a live agent, unlike an exchange that fails. So the state stays
// connected, the other two items are stored, and only the refused one keeps its earlier value.
TEST_F(AgentConnectionTest, ARefusedRequestLeavesOnlyItsItemAsItWas) {
  const struct {
    const char* refused;
    bool snapshot_kept, modules_kept, service_kept;
  } cases[] = {
      {"Snapshot", true, false, false},
      {"ListModules", false, true, false},
      {"ServiceStatus", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // Each case gets a fresh agent and connection, since the changes below would otherwise carry
    // over and the old and new values could no longer be told apart.
    agent = std::make_shared<testing::FakeAgent>();
    make();
    settle();
    const auto before_snapshot = agent->snapshot;
    const auto before_modules = agent->modules;
    const auto before_service = agent->service;
    // All three items change before the second cycle. A stored item then equals the agent's new
    // value and a kept one the copy taken before, so each flag in the table can be checked on its
    // own.
    agent->snapshot.cpu_percent = 99;
    agent->modules.push_back(module_row("power-plan", ModuleState::Active));
    agent->service = {false, std::nullopt};
    // The lambda takes the agent as a raw pointer because the agent itself stores it. A captured
    // `shared_ptr` would make the agent own itself, and it would never be freed.
    agent->answer = [&, a = agent.get()](const Request& r) -> Reply {
      if (ipc::debug_text(r) == c.refused) return Response::Error{ProtocolError::Failed{std::nullopt, "no"}};
      return a->healthy(r);
    };
    tick();
    EXPECT_EQ(conn().state(), ConnectionState::Connected);
    EXPECT_EQ(*conn().snapshot(), c.snapshot_kept ? before_snapshot : agent->snapshot);
    EXPECT_EQ(conn().modules(), c.modules_kept ? before_modules : agent->modules);
    EXPECT_EQ(*conn().service(), c.service_kept ? before_service : agent->service);
    // A refusal within a refresh is not logged. The capture spans the loop, so this also covers
    // the cases before the current one.
    EXPECT_TRUE(messages(events).empty());
    connection.reset();
  }
}

TEST_F(AgentConnectionTest, AFailedExchangeEndsTheCycleAndDiscardsWhatItGathered) {
  const struct {
    const char* name;
    IpcError error;
    // False for the two errors that do not count as a failed request: an agent that is not running
    // is an ordinary condition, and a foreign server has a warning of its own, tested further
    // down.
    bool warned;   // "agent request failed"
    // Only the absence of the pipe leads to a start. With a wrong version, an odd reply, a broken
    // pipe or a timeout, something is already serving it.
    bool started;  // the agent, once
  } cases[] = {
      {"not running", IpcError::not_running(), false, true},
      {"other version", IpcError::version_mismatch(3, 2), true, false},
      {"unexpected hello reply", IpcError::unexpected_reply(), true, false},
      {"transport", transport_error(), true, false},
      {"hung agent", IpcError::wire(ipc::WireError::io(ipc::IoError::os(ERROR_TIMEOUT, "timed out"))), true, false},
      {"another user's server", IpcError::foreign_server(4312), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CapturedEvents log;
    agent = std::make_shared<testing::FakeAgent>();
    // The launcher is replaced along with the connection, so that `starts` counts this case alone.
    launcher = std::make_shared<testing::FakeLauncher>();
    make();
    settle();
    const auto stored_snapshot = agent->snapshot;
    agent->take_requests();
    // The failing cycle does receive this value, because Snapshot is answered before ListModules
    // fails. Finding the earlier snapshot afterwards shows that results are stored only when the
    // whole cycle got through.
    agent->snapshot.cpu_percent = 77;
    agent->answer = [&, a = agent.get()](const Request& r) -> Reply {
      if (std::holds_alternative<Request::ListModules>(r)) return std::unexpected(c.error);
      return a->healthy(r);
    };
    tick();
    // ServiceStatus is missing: the first failed exchange ends the cycle, and no further request
    // is tried on that connection.
    EXPECT_EQ(agent->take_requests(), (std::vector<std::string>{"Snapshot", "ListModules"}));
    EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
    // Losing the agent does not blank the views. The last stored data stays and only the state
    // tells that it is no longer current.
    EXPECT_EQ(*conn().snapshot(), stored_snapshot);
    const auto warnings = log.with_message("agent request failed");
    // An assertion rather than an expectation, because the next lines index the first warning.
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warnings[0].level, logging::Level::Warn);
      EXPECT_EQ(*warnings[0].field("error"), c.error.text());
    }
    EXPECT_EQ(launcher->starts.size(), c.started ? 1u : 0u);
    EXPECT_EQ(conn().agent_start_attempted(), c.started);
    // The loop goes on: the next cycle reconnects.
    agent->answer = [a = agent.get()](const Request& r) { return a->healthy(r); };
    tick();
    EXPECT_EQ(conn().state(), ConnectionState::Connected);
    EXPECT_EQ(*conn().snapshot(), agent->snapshot);
    connection.reset();
  }
}

// Three cycles in a row find no agent, yet one start results: the limit holds for the life of the
// connection, not for each failure. The program is looked up by full path in the interface's own
// folder.
TEST_F(AgentConnectionTest, TheAgentIsStartedOnceInARunFromTheInterfacesFolder) {
  agent->answer = [](const Request&) -> Reply { return std::unexpected(IpcError::not_running()); };
  make();
  settle();
  tick();
  tick();
  ASSERT_EQ(launcher->starts.size(), 1u);
  EXPECT_EQ(launcher->starts[0].program, testing::kProgramFolder / L"kestal-core.exe");
  EXPECT_EQ(launcher->starts[0].arguments, L"--background");
  EXPECT_EQ(conn().state(), ConnectionState::Disconnected);

  // It comes up, and later goes away for good: no second start, no warning.
  agent->answer = [a = agent.get()](const Request& r) { return a->healthy(r); };
  // A successful connection in between does not renew the allowance for a start, which is what the
  // count at the end checks.
  tick();
  EXPECT_EQ(conn().state(), ConnectionState::Connected);
  agent->answer = [](const Request&) -> Reply { return std::unexpected(IpcError::not_running()); };
  tick();
  tick();
  EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
  EXPECT_EQ(launcher->starts.size(), 1u);
  EXPECT_TRUE(messages(events).empty());
}

// A pipe of the agent's name that another user serves, before the agent has
// ever been started: no agent for the views, and no start because of it. The
// one start is for the pipe's absence, once the squatter has gone.
TEST_F(AgentConnectionTest, AForeignServerIsNoAgentIsSaidOncePerProcessAndStartsNothing) {
  // Captured by reference below, so a later assignment changes the process that the following
  // refusals name, without a new answer function.
  DWORD squatter = 4312;
  agent->answer = [&](const Request&) -> Reply { return std::unexpected(IpcError::foreign_server(squatter)); };
  make();
  settle();
  tick();
  EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
  EXPECT_TRUE(conn().pipe_refused());
  EXPECT_FALSE(conn().agent_start_attempted());
  EXPECT_TRUE(launcher->starts.empty());
  // Two cycles were refused by process 4312 and one warning was written. Without that memory the
  // log would gain a line every second for as long as the pipe is held.
  auto refused = events.with_message("agent pipe is not served by this user's agent");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, logging::Level::Warn);
  EXPECT_EQ(*refused[0].field("server_process"), "4312");
  EXPECT_EQ(messages(events), std::vector<std::string>{"agent pipe is not served by this user's agent"});

  // Another process takes the name: said again, for it.
  squatter = 5120;
  tick();
  tick();
  refused = events.with_message("agent pipe is not served by this user's agent");
  // Two more cycles, both refused by 5120, add one warning: it is a change of process that is
  // reported, not a further refusal.
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(*refused[1].field("server_process"), "5120");

  // The name is free: now the agent is started, once.
  agent->answer = [](const Request&) -> Reply { return std::unexpected(IpcError::not_running()); };
  tick();
  // The refusals before did not use up the one start, so it is still available when the pipe is
  // really absent.
  EXPECT_EQ(launcher->starts.size(), 1u);
  EXPECT_TRUE(conn().agent_start_attempted());
  // The flag describes the latest cycle. One that fails for another reason clears it just as a
  // successful one does.
  EXPECT_FALSE(conn().pipe_refused());
  agent->answer = [a = agent.get()](const Request& r) { return a->healthy(r); };
  tick();
  EXPECT_EQ(conn().state(), ConnectionState::Connected);
  EXPECT_FALSE(conn().pipe_refused());

  // Squatted again later: said again, even by the same process as before.
  agent->answer = [&](const Request&) -> Reply { return std::unexpected(IpcError::foreign_server(squatter)); };
  tick();
  EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
  EXPECT_TRUE(conn().pipe_refused());
  // One warning for 4312, one for 5120, and a third for 5120 again. The cycles in between that met
  // no foreign server made the connection forget which process it had reported.
  EXPECT_EQ(events.with_message("agent pipe is not served by this user's agent").size(), 3u);
  EXPECT_EQ(launcher->starts.size(), 1u);
}

// The attempt counts, not its success: a program that cannot be launched is tried once, and the
// second cycle neither tries nor logs again.
TEST_F(AgentConnectionTest, AnAgentThatCannotBeStartedIsLoggedAndNotTriedAgain) {
  agent->answer = [](const Request&) -> Reply { return std::unexpected(IpcError::not_running()); };
  launcher->result = std::unexpected(sys::SysError::from_win32("CreateProcessW", ERROR_FILE_NOT_FOUND));
  make();
  settle();
  tick();
  EXPECT_EQ(launcher->starts.size(), 1u);
  const auto failed = events.with_message("failed to start the agent");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, logging::Level::Error);
  // `rfind` with position 0 tests for a prefix. The rest of the text comes from the system and may
  // differ with its language, so it is not compared.
  EXPECT_EQ(failed[0].field("error")->rfind("CreateProcessW failed: ", 0), 0u);
}

// `agent_start_attempted()` means that the one start is spent, not that a process was launched.
// With no folder to build a path from, the launcher is not called and nothing is logged.
TEST_F(AgentConnectionTest, WithoutAFolderOfItsOwnTheOneStartIsUsedUpSilently) {
  agent->answer = [](const Request&) -> Reply { return std::unexpected(IpcError::not_running()); };
  make(edges(std::nullopt));
  settle();
  EXPECT_TRUE(conn().agent_start_attempted());
  EXPECT_TRUE(launcher->starts.empty());
  EXPECT_TRUE(messages(events).empty());
}

// The flag is read twice. At the start it decides whether NetSample is asked for; at the store it
// decides whether the answer is kept, since a page left meanwhile must not get its cleared sample
// back.
TEST_F(AgentConnectionTest, ANetworkSampleNeedsTheFlagWhenTheCycleStartsAndWhenItIsStored) {
  const struct {
    const char* name;
    bool at_start, at_store;
    bool asked, kept;
  } cases[] = {
      {"page shown throughout", true, true, true, true},
      {"page left during the cycle", true, false, true, false},
      {"page opened during the cycle", false, true, false, false},
      {"page never shown", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent = std::make_shared<testing::FakeAgent>();
    agent->net_sample.targets.push_back({});
    make();
    settle();
    agent->take_requests();
    // Set while no cycle is under way, so this is the value the next cycle starts with.
    update([&](AgentConnection& self, AgentConnection::Context& cx) { self.set_network_page_visible(c.at_start, cx); });
    h.advance(1s);  // the cycle starts, reading the flag
    // The cycle is queued with its requests settled, and `settle()` has not run it yet. In the
    // second case NetSample is therefore still sent and its answer dropped; in the third the page
    // has to wait for the next cycle.
    update([&](AgentConnection& self, AgentConnection::Context& cx) { self.set_network_page_visible(c.at_store, cx); });
    settle();
    EXPECT_EQ(agent->take_requests(), c.asked ? kCycleWithNet : kCycle);
    EXPECT_EQ(conn().net_sample().has_value(), c.kept);
    connection.reset();
  }
}

TEST_F(AgentConnectionTest, LeavingTheNetworkPageClearsTheSampleAndNotifiesOnlyOnAChange) {
  make();
  settle();
  int notified = 0;
  ui_runtime::Subscription watch = h.app.observe(*connection, [&](ui_runtime::App&) { ++notified; });
  auto show = [&](bool visible) {
    update([&](AgentConnection& self, AgentConnection::Context& cx) { self.set_network_page_visible(visible, cx); });
  };
  show(true);
  tick();
  ASSERT_TRUE(conn().net_sample());
  // Showing the page and storing a cycle may have notified already. Counting starts anew so that
  // only the two calls below are measured.
  notified = 0;
  // Setting the flag to the value it has is no change, so observers are not made to redraw for it.
  show(true);
  EXPECT_EQ(notified, 0);
  // The sample goes at once, with no cycle in between, and flag and sample change under a single
  // notification.
  show(false);
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(conn().net_sample());
  EXPECT_FALSE(conn().network_page_visible());
}

TEST_F(AgentConnectionTest, ACycleUnderWayWhenTheEntityGoesIsThrownAwayAndNoOtherFollows) {
  make();
  int notified = 0;
  ui_runtime::Subscription watch = h.app.observe(*connection, [&](ui_runtime::App&) { ++notified; });
  agent->answer = [&, a = agent.get()](const Request& r) {
    // The window closes while the cycle is on the pipe.
    if (std::holds_alternative<Request::ListModules>(r)) connection.reset();
    return a->healthy(r);
  };
  settle();
  // The exchange itself finished.
  EXPECT_EQ(agent->take_requests(), kCycle);
  EXPECT_EQ(notified, 0);
  // With no timer left, the loop has ended for good. The five seconds after it confirm that no
  // request follows.
  EXPECT_FALSE(h.app.next_timer_due());
  h.advance(5s);
  settle();
  EXPECT_TRUE(agent->requests.empty());
}

// An operation's own refresh brings the new states; a loop cycle that read
// the agent before the operation ended carries the old ones, and must never
// be stored over what came after.
class StaleCycleTest : public AgentConnectionTest {
protected:
  // Leaves two jobs waiting in a fixed order: index 0 is the loop's cycle, index 1 the batch. The
  // tests run them in the other order to get a reading that is older than the operation.
  void SetUp() override {
    make();
    settle();
    h.advance(1s);  // the loop's next cycle is queued, not yet on the pipe
    update([](AgentConnection& self, AgentConnection::Context& cx) {
      self.spawn_actions(PendingOperation::single_module("game-mode"), {Request::Apply{"game-mode"}}, cx);
    });
    ASSERT_EQ(h.executor.jobs.size(), 2u);
  }
  // Runs the queued job that came `index`-th.
  void run_job(std::size_t index) {
    // The job is moved out and erased before it runs. It may queue further jobs, which could
    // reallocate the vector under a job still inside it.
    auto job = std::move(h.executor.jobs[index]);
    h.executor.jobs.erase(h.executor.jobs.begin() + static_cast<std::ptrdiff_t>(index));
    job();
  }
  // The loop's cycle, answered as the agent was before the switch.
  void run_stale_loop_cycle() {
    // The normal answers are put back afterwards, so that only this one cycle sees the old world.
    const auto current = agent->answer;
    agent->answer = [a = agent.get()](const Request& r) -> Reply {
      if (std::holds_alternative<Request::ListModules>(r)) {
        return Response::Modules{{module_row("game-mode", ModuleState::Inactive)}};
      }
      if (std::holds_alternative<Request::Snapshot>(r)) return Response::Snapshot{{33, 1, 2, 3}};
      return a->healthy(r);
    };
    // The loop's cycle is still the oldest job, so it is at index 0 however many later ones came
    // and went. The CPU value 33 given above marks its snapshot, and a test that finds it knows
    // the stale result was stored.
    run_job(0);
    agent->answer = current;
  }
};

// The order is batch, end of batch, refresh, and only then the loop's cycle, which still reports
// the module as inactive. Storing by order of arrival would flip the switch back for a second.
TEST_F(StaleCycleTest, AnOlderCycleIsNeverStoredOverTheRefreshOfAnOperation) {
  run_job(1);  // the batch
  agent->modules[0].state = ModuleState::Active;
  h.app.run_posted();  // the batch ends; its refresh starts
  EXPECT_FALSE(conn().pending());
  // Index 1 again: the batch was erased from there, and its refresh was queued behind the loop's
  // cycle, which still holds index 0.
  run_job(1);  // the batch's refresh
  h.app.run_posted();
  ASSERT_EQ(conn().modules()[0].state, ModuleState::Active);
  run_stale_loop_cycle();
  h.app.run_posted();
  EXPECT_EQ(conn().modules()[0].state, ModuleState::Active);
  // The snapshot is checked as well as the modules, because a stale result is dropped whole and
  // not merged item by item.
  EXPECT_NE(conn().snapshot()->cpu_percent, 33);

  // Only that result was dropped: the loop goes on.
  agent->snapshot.cpu_percent = 55;
  // Dropping a result must still schedule the next cycle, or the views would freeze after the
  // first overlap.
  tick();
  EXPECT_EQ(conn().snapshot()->cpu_percent, 55);
}

// Here both results wait to be delivered, the batch's end first. When the loop's reading arrives
// nothing is pending any more, so a check of `pending()` at that moment would let it through; what
// counts is that the cycle began before the operation ended.
TEST_F(StaleCycleTest, ACycleThatStartedBeforeAnOperationEndedIsNotStoredAfterIt) {
  run_job(1);  // the batch
  agent->modules[0].state = ModuleState::Active;
  run_stale_loop_cycle();
  // The batch ends, then the loop's old reading comes back, before the batch's own refresh.
  h.app.run_posted();
  EXPECT_NE(conn().snapshot()->cpu_percent, 33);
  // Now the batch's own refresh runs and brings the active state, which the dropped reading did
  // not have.
  settle();
  EXPECT_EQ(conn().modules()[0].state, ModuleState::Active);
  agent->snapshot.cpu_percent = 66;
  tick();
  EXPECT_EQ(conn().snapshot()->cpu_percent, 66);
}

// Eleven modules, of which three are eligible for performance mode: `power-plan`,
// `background-recording` and `third`. The others are ruled out by their state, by an expert or
// advanced tier, or by an effect that restarts Windows or reconnects the network. A game restart
// does not rule a module out.
class ActionTest : public AgentConnectionTest {
protected:
  void SetUp() override {
    agent->modules = {
        module_row("power-plan", ModuleState::Inactive),
        module_row("game-mode", ModuleState::Active),
        module_row("background-recording", ModuleState::Inactive, Tier::Recommended, Effect::RestartGame),
        module_row("windowed-games", ModuleState::AlreadyOptimal),
        module_row("pointer-precision", ModuleState::Unsupported),
        module_row("gpu-scheduling", ModuleState::Inactive, Tier::Recommended, Effect::RestartWindows),
        module_row("power-throttling", ModuleState::NeedsPermission),
        module_row("delivery-optimization", ModuleState::Inactive, Tier::Recommended, Effect::ReconnectNetwork),
        module_row("expert-one", ModuleState::Inactive, Tier::Expert),
        module_row("advanced-one", ModuleState::Inactive, Tier::Advanced),
        module_row("third", ModuleState::Inactive, Tier::Recommended, Effect::RestartGame),
    };
    make();
    // The first cycle has to be stored before a test begins, because performance mode chooses from
    // the connection's stored list and not from the agent directly.
    settle();
    agent->take_requests();
  }
  void performance_mode(bool on) {
    update([on](AgentConnection& self, AgentConnection::Context& cx) { self.set_performance_mode(on, cx); });
  }
};

TEST_F(ActionTest, PerformanceModeAppliesTheEligibleModulesInListOrderThenRefreshes) {
  performance_mode(true);
  // Pending is set before any job runs, so the views can block a second click at once.
  EXPECT_EQ(conn().pending(), PendingOperation::all_modules());
  settle();
  // The eligible rows are the first, the third and the last of the list, which shows that
  // ineligible rows between them are skipped and do not end the batch.
  std::vector<std::string> expected = {R"(Apply { module: "power-plan" })",
                                       R"(Apply { module: "background-recording" })", R"(Apply { module: "third" })"};
  expected.insert(expected.end(), kCycle.begin(), kCycle.end());
  EXPECT_EQ(agent->take_requests(), expected);
  EXPECT_FALSE(conn().pending());
  EXPECT_EQ(conn().outcome(), OperationOutcome::Succeeded);
}

// `third` is eligible but not sent once `background-recording` is refused. The refresh still runs,
// since `power-plan` was changed before the refusal and the views must show it.
TEST_F(ActionTest, TheFirstRefusalStopsTheBatchAndFailsIt) {
  agent->answer = [a = agent.get()](const Request& r) -> Reply {
    if (r == Request(Request::Apply{"background-recording"})) return Response::Error{ProtocolError::ServiceRequired{}};
    return a->healthy(r);
  };
  performance_mode(true);
  settle();
  std::vector<std::string> expected = {R"(Apply { module: "power-plan" })",
                                       R"(Apply { module: "background-recording" })"};
  expected.insert(expected.end(), kCycle.begin(), kCycle.end());
  EXPECT_EQ(agent->take_requests(), expected);
  EXPECT_EQ(conn().outcome(), OperationOutcome::Failed);
  EXPECT_FALSE(conn().pending());
  const auto rejected = events.with_message("agent rejected request");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].level, logging::Level::Error);
  EXPECT_EQ(*rejected[0].field("e"), "ServiceRequired");
}

TEST_F(ActionTest, WithNothingEligibleTheOperationStillRunsAndRefreshes) {
  for (auto& row : agent->modules) row.state = ModuleState::Active;
  // Brings the changed states into the connection's stored list, without which the three modules
  // would still count as eligible.
  tick();
  agent->take_requests();
  int notified = 0;
  ui_runtime::Subscription watch = h.app.observe(*connection, [&](ui_runtime::App&) { ++notified; });
  performance_mode(true);
  // The start notifies synchronously, before anything has run. The other two notifications come
  // while settling: one when the empty batch ends, one when its refresh is stored.
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(conn().pending());
  settle();
  EXPECT_EQ(agent->take_requests(), kCycle);
  EXPECT_FALSE(conn().pending());
  EXPECT_EQ(conn().outcome(), OperationOutcome::Succeeded);
  EXPECT_EQ(notified, 3);  // started, ended, refreshed
}

// Switching off does not pick modules from the list, so it also works when the list is empty. Only
// the first request is compared, as the refresh follows it.
TEST_F(ActionTest, OffSendsOneRevertAllWhateverTheListHolds) {
  agent->modules.clear();
  tick();
  agent->take_requests();
  performance_mode(false);
  settle();
  EXPECT_EQ(agent->take_requests().front(), "RevertAll");
  EXPECT_EQ(conn().outcome(), OperationOutcome::Succeeded);
}

TEST_F(ActionTest, AnOperationWhileAnotherIsPendingIsDropped) {
  // All three calls are made in one update, with no job run in between. The second and third are
  // dropped because the first has already set the pending operation, and they are not kept for
  // later.
  update([](AgentConnection& self, AgentConnection::Context& cx) {
    self.spawn_actions(PendingOperation::all_modules(), {Request::RevertAll{}}, cx);
    self.spawn_actions(PendingOperation::single_module("power-plan"), {Request::Apply{"power-plan"}}, cx);
    self.run_service_setup(kInstallServiceArgument, PendingOperation::install_service(), cx);
  });
  EXPECT_EQ(conn().pending(), PendingOperation::all_modules());
  settle();
  EXPECT_EQ(agent->take_requests().front(), "RevertAll");
  EXPECT_TRUE(agent->requests.empty());
  EXPECT_TRUE(elevated->runs.empty());

  // And the other way round: a set-up holds back every batch.
  update([](AgentConnection& self, AgentConnection::Context& cx) {
    self.run_service_setup(kInstallServiceArgument, PendingOperation::install_service(), cx);
    self.spawn_actions(PendingOperation::all_modules(), {Request::RevertAll{}}, cx);
  });
  settle();
  EXPECT_EQ(elevated->runs.size(), 1u);
  // The plain cycle is the refresh after the set-up. A RevertAll in front of it would mean that
  // the batch had been let through.
  EXPECT_EQ(agent->take_requests(), kCycle);
}

TEST_F(ActionTest, ABatchAgainstNoAgentFailsAndOnlyTheRefreshStartsTheAgent) {
  agent->answer = [](const Request&) -> Reply { return std::unexpected(IpcError::not_running()); };
  update([](AgentConnection& self, AgentConnection::Context& cx) {
    self.spawn_actions(PendingOperation::single_module("power-plan"),
                       {Request::Apply{"power-plan"}, Request::RevertAll{}}, cx);
  });
  // Runs the job without delivering its result, so the operation has not ended and no refresh has
  // begun. That separates what the batch does from what the refresh does.
  h.executor.run_all();  // the batch alone
  EXPECT_TRUE(launcher->starts.empty());
  settle();
  // Each part stops at its first failed exchange: RevertAll is not sent after the failed Apply,
  // and the refresh gets no further than Snapshot. It is this refresh that finds no agent and uses
  // the one start.
  EXPECT_EQ(agent->take_requests(), (std::vector<std::string>{R"(Apply { module: "power-plan" })", "Snapshot"}));
  EXPECT_EQ(conn().outcome(), OperationOutcome::Failed);
  EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
  EXPECT_EQ(launcher->starts.size(), 1u);
  // That message is for an answer that refuses. Here there was no answer, so the batch fails
  // without it.
  EXPECT_TRUE(events.with_message("agent rejected request").empty());
}

TEST_F(ActionTest, AnOutcomeStaysUntilTheNextOperationStarts) {
  agent->answer = [](const Request&) -> Reply { return Response::Error{ProtocolError::PermissionDeclined{}}; };
  performance_mode(false);
  settle();
  EXPECT_EQ(conn().outcome(), OperationOutcome::Failed);
  // This cycle has its requests refused too, yet a refresh neither clears nor sets an outcome. The
  // failure stays readable until the user acts again.
  tick();
  EXPECT_EQ(conn().outcome(), OperationOutcome::Failed);
  performance_mode(false);
  // Read before the new batch has run: the outcome is reset at the start, so an old error does not
  // stand beside a running operation.
  EXPECT_EQ(conn().outcome(), OperationOutcome::Succeeded);
}

// A revert may fail after it put the setting back (its record could not be
// removed from the disk): the sentence for it must not claim nothing changed.
TEST_F(ActionTest, TheFailedRequestDecidesWhetherAChangeOrARestoreFailed) {
  // The last request of each batch fails: refused, or cut off.
  const struct {
    const char* name;
    std::vector<Request> batch;
    bool transport;
    FailedAction action;
    // Rows that leave the detail out get this ordinary one, without the marker. In the row that is
    // cut off it goes unused, as no answer carries it.
    std::string detail = "could not persist snapshots: disk full";
  } cases[] = {
      {"apply refused", {Request::Apply{"power-plan"}}, false, FailedAction::Change},
      {"revert refused", {Request::Revert{"game-mode"}}, false, FailedAction::Restore},
      {"restore all refused", {Request::RevertAll{}}, false, FailedAction::Restore},
      {"revert cut off", {Request::Revert{"game-mode"}}, true, FailedAction::Restore},
      {"apply after a restore", {Request::RevertAll{}, Request::Apply{"power-plan"}}, false, FailedAction::Change},
      // Trying again does not help: the sentence says where the original may be.
      {"restore all refused for a copy",
       {Request::RevertAll{}},
       false,
       FailedAction::OriginalInCopy,
       std::string(ipc::ORIGINAL_IN_COPY) + "could not persist snapshots: the original of `game-mode` may be only in a "
                                            "damaged or set-aside copy of the store: C:\\copy.json"},
      {"apply refused for a copy",
       {Request::Apply{"power-plan"}},
       false,
       FailedAction::OriginalInCopy,
       std::string(ipc::ORIGINAL_IN_COPY) + "could not persist snapshots: every name for a copy is taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the request equal to the last of the batch fails, so earlier ones succeed and the
    // refresh is answered normally. `back()` requires that no row has an empty batch.
    agent->answer = [a = agent.get(), failing = c.batch.back(), transport = c.transport,
                     detail = c.detail](const Request& r) -> Reply {
      if (r != failing) return a->healthy(r);
      if (transport) return std::unexpected(transport_error());
      return Response::Error{ProtocolError::Failed{std::nullopt, detail}};
    };
    update([&](AgentConnection& self, AgentConnection::Context& cx) {
      self.spawn_actions(PendingOperation::all_modules(), c.batch, cx);
    });
    settle();
    EXPECT_EQ(conn().outcome(), OperationOutcome::Failed);
    EXPECT_EQ(conn().failed_action(), c.action);
    // The next operation starts with nothing to report.
    agent->answer = [a = agent.get()](const Request& r) { return a->healthy(r); };
    // An empty batch is enough to start an operation. `Change` is the resting value, and it is
    // read before settling to show that the reset happens at the start and not at the end.
    update([](AgentConnection& self, AgentConnection::Context& cx) {
      self.spawn_actions(PendingOperation::all_modules(), {}, cx);
    });
    EXPECT_EQ(conn().failed_action(), FailedAction::Change);
    settle();
    agent->take_requests();
  }
  // Each kind of failure has its own text key, so the three cases can be told apart in what the
  // user reads.
  EXPECT_EQ(failure_text_key(FailedAction::Change), "errors.action_failed");
  EXPECT_EQ(failure_text_key(FailedAction::Restore), "errors.restore_failed");
  EXPECT_EQ(failure_text_key(FailedAction::OriginalInCopy), "errors.original_in_copy");
}

// The request is already on its way and still reaches the agent. With the entity gone there is
// nothing to store an outcome in and no refresh, so RevertAll is the only request.
TEST_F(ActionTest, ABatchWhoseEntityIsGoneEndsWithoutATrace) {
  performance_mode(false);
  connection.reset();
  settle();
  EXPECT_EQ(agent->take_requests(), (std::vector<std::string>{"RevertAll"}));
}

class ServiceSetupTest : public AgentConnectionTest {
protected:
  void SetUp() override {
    make();
    settle();
    agent->take_requests();
  }
  void install() {
    update([](AgentConnection& self, AgentConnection::Context& cx) {
      self.run_service_setup(kInstallServiceArgument, PendingOperation::install_service(), cx);
    });
  }
};

// The same connection serves all cases, so each one also shows that the outcome before it was
// replaced. A refused prompt is an outcome of its own and is not logged, because the user chose
// it.
TEST_F(ServiceSetupTest, TheProgramsResultBecomesTheOutcome) {
  const struct {
    const char* name;
    std::expected<sys::ElevatedOutcome, sys::SysError> result;
    OperationOutcome outcome;
    const char* logged;  // nothing when nothing is logged
    const char* field;
    std::string value;
  } cases[] = {
      {"exit 0", sys::ElevatedOutcome::exited(0), OperationOutcome::Succeeded, nullptr, nullptr, ""},
      {"exit 1", sys::ElevatedOutcome::exited(1), OperationOutcome::Failed, "service setup failed", "code", "1"},
      {"exit 10", sys::ElevatedOutcome::exited(10), OperationOutcome::Failed, "service setup failed", "code", "10"},
      {"prompt refused", sys::ElevatedOutcome::declined(), OperationOutcome::Declined, nullptr, nullptr, ""},
      {"cannot run", std::unexpected(sys::SysError("ShellExecuteExW", static_cast<std::int32_t>(0x80070002))),
       OperationOutcome::Failed, "could not run the service setup", "error",
       sys::format_sys_error(sys::SysError("ShellExecuteExW", static_cast<std::int32_t>(0x80070002)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CapturedEvents log;
    // The runner is shared by the cases. Without this the check for exactly one run would fail
    // from the second case on.
    elevated->runs.clear();
    elevated->result = c.result;
    install();
    EXPECT_EQ(conn().pending(), PendingOperation::install_service());
    settle();
    ASSERT_EQ(elevated->runs.size(), 1u);
    EXPECT_EQ(elevated->runs[0].program, testing::kProgramFolder / L"kestal-core-service.exe");
    EXPECT_EQ(elevated->runs[0].parameters, L"--install");
    EXPECT_FALSE(conn().pending());
    EXPECT_EQ(conn().outcome(), c.outcome);
    // A refresh of its own shows the new service status.
    EXPECT_EQ(agent->take_requests(), kCycle);
    const auto logged = messages(log);
    if (c.logged == nullptr) {
      EXPECT_TRUE(logged.empty());
      // Besides having nothing more to check, a row without a message has a null `field`, from
      // which the `std::string` below must not be built.
      continue;
    }
    ASSERT_EQ(logged, std::vector<std::string>{c.logged});
    const auto event = log.with_message(c.logged)[0];
    EXPECT_EQ(event.level, logging::Level::Error);
    EXPECT_EQ(*event.field(c.field), c.value);
    // Only a program that ran and returned a failing code is logged with its arguments checked
    // here; one that could not be run carries `error` instead.
    if (std::string(c.field) == "code") {
      EXPECT_EQ(*event.field("arguments"), "--install");
    }
  }
}

TEST_F(ServiceSetupTest, RemovalRunsTheProgramWithUninstall) {
  update([](AgentConnection& self, AgentConnection::Context& cx) {
    self.run_service_setup(kRemoveServiceArgument, PendingOperation::remove_service(), cx);
  });
  EXPECT_EQ(conn().pending(), PendingOperation::remove_service());
  settle();
  ASSERT_EQ(elevated->runs.size(), 1u);
  EXPECT_EQ(elevated->runs[0].parameters, L"--uninstall");
}

TEST_F(ServiceSetupTest, WithoutAFolderTheProgramCannotBeFound) {
  // The connection from `SetUp` has a folder, so it is replaced by one made without.
  connection.reset();
  make(edges(std::nullopt));
  settle();
  install();
  settle();
  // The failure is found before anything is run, so the user gets no prompt. Unlike the silent
  // agent start, this was asked for, and so it ends as a failed operation with a logged error.
  EXPECT_TRUE(elevated->runs.empty());
  EXPECT_EQ(conn().outcome(), OperationOutcome::Failed);
  const auto failed = events.with_message("could not run the service setup");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field("error"), "cannot locate the service executable");
}

TEST_F(ServiceSetupTest, TheWaitHoldsNoSharedWorkerAndTheRefreshGoesOn) {
  install();
  // The set-up waits on its own thread ...
  EXPECT_EQ(setup_thread->jobs.size(), 1u);
  EXPECT_TRUE(h.executor.jobs.empty());
  // ... while the loop keeps refreshing, also without an agent.
  agent->answer = [](const Request&) -> Reply { return std::unexpected(IpcError::not_running()); };
  for (int k = 0; k < 3; ++k) {
    h.advance(1s);
    // This settles the runtime alone and leaves the set-up thread's job waiting, whereas the
    // fixture's own `settle()`, used in the tests above, also finishes the set-up.
    h.settle();
  }
  // One request for each of the three cycles, as every cycle ends at its first failed exchange.
  // The loop thus keeps its pace while the set-up is still pending.
  EXPECT_EQ(agent->take_requests().size(), 3u);
  EXPECT_EQ(conn().pending(), PendingOperation::install_service());
  setup_thread->run_all();
  h.settle();
  EXPECT_FALSE(conn().pending());
  // The agent is still absent at this point. The outcome comes from the set-up program alone, and
  // the failing refresh after it does not change it.
  EXPECT_EQ(conn().outcome(), OperationOutcome::Succeeded);
}

}  // namespace
}  // namespace kc::ui_services
