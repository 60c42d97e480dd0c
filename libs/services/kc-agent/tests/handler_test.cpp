// The request handler with fakes at its seams and a real engine over fake
// modules in a folder of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "fakes.hpp"
#include "kc/agent/handler.hpp"
#include "kc/logging/init.hpp"

namespace kc::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::ProtocolError;
using ipc::Request;
using ipc::Response;
using module_api::ModuleState;
using module_api::Scope;
using testing::FakeModule;
using testing::FakeSetting;

// Answers like a machine without any network, and never runs the threads that the diagnostics ask
// for, so the handler tests need neither hardware nor waiting.
class NoNetwork final : public netdiag::NetSystem {
public:
  std::optional<std::uint32_t> best_interface(netdiag::Ipv4) override { return std::nullopt; }
  std::vector<netdiag::AdapterFacts> adapters() override { return {}; }
  std::optional<netdiag::InterfaceCounters> interface_counters(std::uint32_t) override { return std::nullopt; }
  std::unique_ptr<netdiag::WlanSession> open_wlan() override { return nullptr; }
  netdiag::DriverRegistry& driver_registry() override { return registry_; }
  std::unique_ptr<netdiag::IcmpChannel> open_icmp() override { return nullptr; }
  MonoTime monotonic_now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(MonoTime) override {}
  std::int64_t unix_seconds() override { return 1'800'000'000; }
  std::optional<std::string> start_thread(std::string_view, std::function<void()>) override {
    ++threads;  // nothing runs: the sample is built from the empty data
    return std::nullopt;
  }
  // Atomic because the diagnostics may be started from whichever thread handles the request.
  std::atomic<int> threads{0};

private:
  class NoKeys final : public netdiag::DriverRegistry {
  public:
    std::vector<std::string> subkeys() override { return {}; }
    std::optional<std::string> read_string(std::string_view, std::string_view) override { return std::nullopt; }
  } registry_;
};

// The order is part of the tests: these ids are rows 0 to 4 of the module list.
const char* const kUserIds[] = {"power-plan", "game-mode", "background-recording", "windowed-games",
                                "pointer-precision"};
// Rows 5, 6 and 7 of the list, which several tests address by number, so a change of order here
// moves their expectations.
const char* const kSystemIds[] = {"gpu-scheduling", "power-throttling", "delivery-optimization"};

// Joins the real AgentHandler and ServiceLink to the fakes. A test sets up the fakes, sends
// requests through handle() and checks the reply, the settings in `user_` and `system_`, and what
// reached the service in `service_`.
class HandlerTest : public ::testing::Test {
protected:
  HandlerTest() {
    // The process id and the test name keep tests that run at the same time out of each other's
    // stored originals.
    folder_ = fs::temp_directory_path() / ("kc-agent-handler-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an earlier run could otherwise hand its stored
    // originals to this engine.
    fs::remove_all(folder_);
    // The settings must exist before make_handler, which gives each module its own copy of the
    // shared pointer.
    for (const char* id : kUserIds) user_[id] = std::make_shared<FakeSetting>();
    for (const char* id : kSystemIds) system_[id] = std::make_shared<FakeSetting>();
    service_->respond = [this](const Request& request) { return service_reply(request); };
    make_handler();
  }
  ~HandlerTest() override {
    // The handler is dropped before the folder that its engine was opened on is removed.
    handler_.reset();
    // This overload reports a file that cannot be removed instead of throwing, and an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The modules and the pipe share their state with the fixture, so the tests can steer them after
  // they are handed over. The service control, the load counters and the clock are only borrowed
  // and must outlive the handler. No connection is made here; the link makes one when a request
  // first needs it.
  void make_handler() {
    ModuleList user, system;
    for (const char* id : kUserIds) user.push_back(std::make_unique<FakeModule>(id, Scope::User, user_[id]));
    for (const char* id : kSystemIds) system.push_back(std::make_unique<FakeModule>(id, Scope::System, system_[id]));
    auto link = std::make_unique<ServiceLink>(control_, std::make_unique<testing::FakeServicePipe>(service_), clock_);
    handler_ = std::make_shared<AgentHandler>(
        AgentParts{engine::open_engine(folder_, std::move(user)), std::move(system),
                   std::make_shared<netdiag::NetDiag>(network_, netdiag::Ipv4{}), std::move(link), &load_, &clock_});
  }

  // What the fake service answers: its own module list, done for the rest.
  Response service_reply(const Request& request) {
    // Called through `respond` with the fake service's mutex held, so nothing in here may lock
    // that mutex, service_list_requests() included.
    if (std::holds_alternative<Request::ListModules>(request)) {
      std::vector<ipc::ModuleInfo> rows;
      for (const char* id : kSystemIds) {
        ipc::ModuleInfo info;
        info.id = id;
        // Only `service_active_` decides the state. The fake service does not look at the settings
        // in `system_`, and a forwarded apply changes neither of them.
        info.state = service_active_.contains(id) ? ModuleState::Active : ModuleState::Inactive;
        rows.push_back(info);
      }
      return Response::Modules{rows};
    }
    return Response::Done{};
  }

  Response handle(Request request) { return handler_->handle_request(std::move(request)); }

  // The first exchange with the service stops inside it until `released` is
  // ready; the returned future is ready once it has got there.
  std::future<void> hold_first_service_reply(std::shared_future<void> released) {
    // Shared because std::function needs a copyable target and a promise cannot be copied.
    auto entered = std::make_shared<std::promise<void>>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    service_->before_reply = [entered, first, released] {
      // Only the first reply is held up. Later ones pass straight through, and a second set_value
      // on the same promise would throw.
      if (first->exchange(false)) {
        entered->set_value();
        released.wait();
      }
    };
    return entered->get_future();
  }

  // Each call is a full list request, so it may contact the service and refresh the handler's
  // cached set; tests that count requests depend on how often this is called. A reply of another
  // kind is recorded as a test failure and gives an empty list.
  std::vector<ipc::ModuleInfo> modules() {
    Response reply = handle(Request::ListModules{});
    const auto* list = std::get_if<Response::Modules>(&reply);
    if (list == nullptr) {
      ADD_FAILURE() << ipc::debug_text(reply);
      return {};
    }
    return list->modules;
  }
  // Also sends a whole list request. A missing row is recorded as a failure, so the value returned
  // for it cannot make a test that expects Unsupported pass.
  ModuleState state_of(std::string_view id) {
    for (const auto& row : modules()) {
      if (row.id == id) return row.state;
    }
    ADD_FAILURE() << "no row " << id;
    return ModuleState::Unsupported;
  }
  // Tells how often the handler refreshed its set from the service. Requests that broke on a stale
  // connection are not counted, as the fake does not record them.
  int service_list_requests() {
    const std::lock_guard lock(service_->mutex);
    int count = 0;
    for (const auto& r : service_->requests) count += std::holds_alternative<Request::ListModules>(r) ? 1 : 0;
    return count;
  }
  static std::optional<ProtocolError> error_of(const Response& reply) {
    if (const auto* e = std::get_if<Response::Error>(&reply)) return e->error;
    return std::nullopt;
  }

  fs::path folder_;
  std::map<std::string, std::shared_ptr<FakeSetting>> user_, system_;
  // Read when a list request reaches the fake service, so a test fills it before the list that
  // should show it.
  std::set<std::string> service_active_;
  testing::FakeClock clock_;
  testing::FakeSystemLoad load_;
  testing::FakeServiceControl control_;
  std::shared_ptr<testing::FakeServicePipe::Shared> service_ = std::make_shared<testing::FakeServicePipe::Shared>();
  std::shared_ptr<NoNetwork> network_ = std::make_shared<NoNetwork>();
  // Declared last and so destroyed first, while the fakes it points to still exist.
  std::shared_ptr<AgentHandler> handler_;
};

TEST_F(HandlerTest, HelloThatReachesTheHandlerIsDone) {
  EXPECT_EQ(handle(Request::Hello{}), Response{Response::Done{}});
}

// The load covers the time between two snapshot requests, so the first one has nothing to compare
// with and reports 0. Used memory is the total less the available part, here 8000 - 3000 = 5000.
TEST_F(HandlerTest, SnapshotProcessorLoadBetweenRequests) {
  load_.times = {1000, 1500, 500};  // total 2000
  auto first = std::get<Response::Snapshot>(handle(Request::Snapshot{})).snapshot;
  EXPECT_EQ(first.cpu_percent, 0.0F);
  EXPECT_EQ(first.memory_total, 8000u);
  EXPECT_EQ(first.memory_used, 5000u);
  EXPECT_EQ(first.agent_memory, 1234u);

  load_.times = {1250, 2500, 500};  // +1000 total, +250 idle
  EXPECT_EQ(std::get<Response::Snapshot>(handle(Request::Snapshot{})).snapshot.cpu_percent, 75.0F);
  // The total did not grow.
  EXPECT_EQ(std::get<Response::Snapshot>(handle(Request::Snapshot{})).snapshot.cpu_percent, 0.0F);
}

// The processor sample must be kept even when another reading fails. The failed request leaves
// total 1000 and idle 0; the next has total 2000 and idle 500, so 500 of 1000 ticks were busy,
// which is 50. Had the first sample been lost, the result would be 0.
TEST_F(HandlerTest, SnapshotFailuresAreFailedRepliesAndTheSampleStillAdvances) {
  logging::CapturedEvents events;
  load_.times = {0, 1000, 0};
  load_.working_set_error = sys::SysError::from_win32("GetProcessMemoryInfo", ERROR_ACCESS_DENIED);
  auto reply = error_of(handle(Request::Snapshot{}));
  ASSERT_TRUE(reply);
  const auto& failed = std::get<ProtocolError::Failed>(*reply);
  // A failed system counter belongs to no module, so the reply names none.
  EXPECT_FALSE(failed.module);
  EXPECT_TRUE(failed.detail.starts_with("GetProcessMemoryInfo failed: ")) << failed.detail;
  EXPECT_EQ(events.with_message("request failed").size(), 1u);

  load_.working_set_error.reset();
  load_.times = {500, 2000, 0};
  EXPECT_EQ(std::get<Response::Snapshot>(handle(Request::Snapshot{})).snapshot.cpu_percent, 50.0F);

  // Each error is cleared at the end of its pass, so the detail in the next pass can come only
  // from the reading it set to fail.
  for (auto* which : {&load_.memory_error, &load_.times_error}) {
    *which = sys::SysError::from_win32(which == &load_.memory_error ? "GlobalMemoryStatusEx" : "GetSystemTimes", 5);
    auto e = error_of(handle(Request::Snapshot{}));
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::get<ProtocolError::Failed>(*e).detail.starts_with(which->value().operation()));
    which->reset();
  }
}

TEST_F(HandlerTest, ListHasEveryModuleInOrderWithItsKeys) {
  const auto rows = modules();
  ASSERT_EQ(rows.size(), 8u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(rows[i].id, kUserIds[i]);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[5 + i].id, kSystemIds[i]);
  // The text keys use the module key, in which the dash of the id has become an underscore.
  EXPECT_EQ(rows[1].title_key, "modules.game_mode.title");
  EXPECT_EQ(rows[1].description_key, "modules.game_mode.description");
  EXPECT_EQ(rows[5].descriptor.scope, Scope::System);
}

// Covers how a row's state is chosen. Being unsupported comes first, and a probe that fails reads
// the same way. A module that is optimal counts as Active only if the agent applied it and holds
// its original; one that was optimal on its own is AlreadyOptimal.
TEST_F(HandlerTest, UserModuleStates) {
  user_["power-plan"]->supported = false;
  user_["game-mode"]->optimal = true;
  user_["windowed-games"]->probe_fails = true;
  ASSERT_EQ(handle(Request::Apply{"background-recording"}), Response{Response::Done{}});
  EXPECT_EQ(state_of("power-plan"), ModuleState::Unsupported);
  EXPECT_EQ(state_of("game-mode"), ModuleState::AlreadyOptimal);
  EXPECT_EQ(state_of("background-recording"), ModuleState::Active);
  EXPECT_EQ(state_of("windowed-games"), ModuleState::Unsupported);
  EXPECT_EQ(state_of("pointer-precision"), ModuleState::Inactive);

  // A stored module that is no longer supported reads as unsupported.
  user_["background-recording"]->supported = false;
  EXPECT_EQ(state_of("background-recording"), ModuleState::Unsupported);
}

TEST_F(HandlerTest, ApplyAndRevertOfUserModulesAndTheirErrors) {
  logging::CapturedEvents events;
  EXPECT_EQ(handle(Request::Apply{"game-mode"}), Response{Response::Done{}});
  EXPECT_TRUE(user_["game-mode"]->optimal);
  // Already stored but no longer optimized (a revert whose save failed, another
  // program): done means optimized again, and the stored original stays.
  user_["game-mode"]->optimal = false;
  EXPECT_EQ(handle(Request::Apply{"game-mode"}), Response{Response::Done{}});
  EXPECT_TRUE(user_["game-mode"]->optimal);
  EXPECT_EQ(handle(Request::Revert{"game-mode"}), Response{Response::Done{}});
  EXPECT_FALSE(user_["game-mode"]->optimal);
  // A second revert finds nothing stored; that is still Done and logs no failure.
  EXPECT_EQ(handle(Request::Revert{"game-mode"}), Response{Response::Done{}});
  EXPECT_TRUE(events.with_message("request failed").empty());

  EXPECT_EQ(error_of(handle(Request::Apply{"no-such-module"})),
            ProtocolError{ProtocolError::UnknownModule{"no-such-module"}});
  ASSERT_EQ(events.with_message("request failed").size(), 1u);
  EXPECT_EQ(*events.with_message("request failed")[0].field("error"), "unknown module `no-such-module`");
  EXPECT_EQ(events.with_message("request failed")[0].target, "kestal_core::handler");

  user_["pointer-precision"]->apply_fails = true;
  const auto failed = error_of(handle(Request::Apply{"pointer-precision"}));
  ASSERT_TRUE(failed);
  const auto& f = std::get<ProtocolError::Failed>(*failed);
  EXPECT_EQ(f.module, "pointer-precision");
  EXPECT_TRUE(f.detail.starts_with("module `pointer-precision` failed: RegSetKeyValueW failed: ")) << f.detail;
  // Neither the per-user modules nor the unknown id caused an attempt to reach the service.
  EXPECT_EQ(service_->connects, 0);
}

// The window tells this refusal apart by the start of its detail, and the
// rest says where the copy is.
TEST_F(HandlerTest, ARefusalForAnOriginalThatMayBeOnlyInACopySaysSo) {
  // The handler has already opened its engine on this folder, so the damaged copy is found while
  // the request is handled and not when the engine is opened.
  fs::create_directories(folder_);
  std::ofstream(folder_ / "snapshots.corrupt.json") << "damaged";
  // The module is optimal but no original is stored for it. Without the copy this revert would be
  // a plain Done, as for any module with nothing stored.
  user_["game-mode"]->optimal = true;
  const auto refused = error_of(handle(Request::Revert{"game-mode"}));
  ASSERT_TRUE(refused);
  const auto& failed = std::get<ProtocolError::Failed>(*refused);
  EXPECT_TRUE(failed.detail.starts_with(ipc::ORIGINAL_IN_COPY)) << failed.detail;
  EXPECT_NE(failed.detail.find((folder_ / "snapshots.corrupt.json").string()), std::string::npos) << failed.detail;
  EXPECT_TRUE(user_["game-mode"]->optimal);
}

// With no service installed, the list falls back to probing the system modules in the agent.
// NeedsPermission is left for a module that is supported and not yet optimal; the other two keep
// the state that their probe gives.
TEST_F(HandlerTest, SystemModuleWithoutServiceIsServiceRequiredAndTheListProbesLocally) {
  control_.installed = false;
  system_["power-throttling"]->optimal = true;
  system_["delivery-optimization"]->supported = false;
  for (Request request : {Request{Request::Apply{"gpu-scheduling"}}, Request{Request::Revert{"gpu-scheduling"}}}) {
    EXPECT_EQ(error_of(handle(request)), ProtocolError{ProtocolError::ServiceRequired{}});
  }
  EXPECT_EQ(state_of("gpu-scheduling"), ModuleState::NeedsPermission);
  EXPECT_EQ(state_of("power-throttling"), ModuleState::AlreadyOptimal);
  EXPECT_EQ(state_of("delivery-optimization"), ModuleState::Unsupported);
  EXPECT_EQ(service_->connects, 0);
  // The agent did not apply the system module by itself in place of the service.
  EXPECT_FALSE(system_["gpu-scheduling"]->optimal);
}

TEST_F(HandlerTest, ServiceActiveSetDecidesSystemRows) {
  service_active_ = {"gpu-scheduling"};
  system_["gpu-scheduling"]->supported = false;  // the service's word wins over the local probe
  const auto rows = modules();
  EXPECT_EQ(rows[5].state, ModuleState::Active);
  EXPECT_EQ(rows[6].state, ModuleState::Inactive);  // with a set, no needs_permission
}

// The first list fetches the set, and an hour of virtual time does not age it, unlike the 15
// seconds that apply to a service of another version. A forwarded request drops it whether it
// succeeds or fails, so the count goes from 1 to 2 to 3.
TEST_F(HandlerTest, SameVersionSetIsKeptUntilAForwardedRequest) {
  modules();
  clock_.advance(3600s);
  modules();
  EXPECT_EQ(service_list_requests(), 1);
  EXPECT_EQ(handle(Request::Apply{"gpu-scheduling"}), Response{Response::Done{}});
  modules();
  EXPECT_EQ(service_list_requests(), 2);
  // A failed forward clears it too.
  service_->respond = [](const Request&) { return Response{Response::Error{ProtocolError::Failed{"x", "y"}}}; };
  EXPECT_EQ(error_of(handle(Request::Revert{"gpu-scheduling"})), (ProtocolError{ProtocolError::Failed{"x", "y"}}));
  service_->respond = [this](const Request& r) { return service_reply(r); };
  modules();
  EXPECT_EQ(service_list_requests(), 3);
}

// The failure is remembered as well. At 14 seconds the list is answered without a connection
// attempt; at 15 the handler goes through a whole new round of attempts.
TEST_F(HandlerTest, UnreachableServiceIsAskedAgainAfterFifteenSeconds) {
  logging::CapturedEvents events;
  service_->failing_connects = -1;
  EXPECT_EQ(state_of("gpu-scheduling"), ModuleState::NeedsPermission);
  const int connects = service_->connects;
  EXPECT_EQ(connects, kServicePipeAttempts);
  clock_.advance(14s);
  EXPECT_EQ(state_of("gpu-scheduling"), ModuleState::NeedsPermission);
  EXPECT_EQ(service_->connects, connects);
  clock_.advance(1s);
  modules();
  EXPECT_EQ(service_->connects, 2 * connects);
  const auto warnings = events.with_message("system service unavailable");
  // Three lists but two warnings: one for each round of attempts, none for the list answered from
  // the remembered failure.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(*warnings[0].field("error"), "the system service is unreachable: agent is not running");
}

// ServiceLink logs the difference in version but keeps the connection, so the set is used. At 10
// seconds it still serves the list; the further 5 reach the limit and cause the second request.
TEST_F(HandlerTest, OtherVersionSetIsUsedAndRefreshedEveryFifteenSeconds) {
  service_->version = "0.1.9";
  service_active_ = {"power-throttling"};
  EXPECT_EQ(state_of("power-throttling"), ModuleState::Active);
  clock_.advance(10s);
  EXPECT_EQ(state_of("power-throttling"), ModuleState::Active);
  EXPECT_EQ(service_list_requests(), 1);
  clock_.advance(5s);
  modules();
  EXPECT_EQ(service_list_requests(), 2);
}

// Done is a valid reply, but not to a list request. The handler then has no set and falls back to
// its own probe, which gives NeedsPermission for a supported module that is not optimal.
TEST_F(HandlerTest, UnexpectedServiceReplyGivesNoSet) {
  logging::CapturedEvents events;
  service_->respond = [](const Request&) { return Response{Response::Done{}}; };
  EXPECT_EQ(state_of("gpu-scheduling"), ModuleState::NeedsPermission);
  const auto warnings = events.with_message("unexpected service reply");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("other"), "Done");
}

// The set must not survive the service's absence. It has no age limit for a service of the same
// version, so if it were kept, the last list would reuse it and the count would stay at 1.
TEST_F(HandlerTest, ServiceDisappearingEmptiesTheCache) {
  modules();
  control_.installed = false;
  EXPECT_EQ(state_of("gpu-scheduling"), ModuleState::NeedsPermission);
  control_.installed = true;
  modules();
  EXPECT_EQ(service_list_requests(), 2);
}

// A service that is not installed is no error here: the per-user modules are restored, the reply
// is Done and no connection is tried.
TEST_F(HandlerTest, RevertAllWithoutService) {
  control_.installed = false;
  ASSERT_EQ(handle(Request::Apply{"game-mode"}), Response{Response::Done{}});
  ASSERT_EQ(handle(Request::Apply{"pointer-precision"}), Response{Response::Done{}});
  EXPECT_EQ(handle(Request::RevertAll{}), Response{Response::Done{}});
  EXPECT_FALSE(user_["game-mode"]->optimal);
  EXPECT_FALSE(user_["pointer-precision"]->optimal);
  EXPECT_EQ(service_->connects, 0);

  // A local failure decides the reply: the first failed module.
  ASSERT_EQ(handle(Request::Apply{"game-mode"}), Response{Response::Done{}});
  // Only game-mode has a stored original at this point, so it is the one module that can fail.
  user_["game-mode"]->revert_fails = true;
  const auto e = error_of(handle(Request::RevertAll{}));
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<ProtocolError::Failed>(*e).module, "game-mode");
}

TEST_F(HandlerTest, RevertAllWithServiceForwardsAndItsErrorWins) {
  logging::CapturedEvents events;
  ASSERT_EQ(handle(Request::Apply{"game-mode"}), Response{Response::Done{}});
  EXPECT_EQ(handle(Request::RevertAll{}), Response{Response::Done{}});
  // The last request to reach the service is the forwarded one, although the per-user modules were
  // restored by the agent itself.
  EXPECT_TRUE(std::holds_alternative<Request::RevertAll>(service_->requests.back()));

  // Both changes are needed. The link would go on using its kept connection if only new ones
  // failed; the raised generation breaks it, and the one retry then finds no service.
  service_->failing_connects = -1;
  service_->generation++;  // the kept connection is gone
  ASSERT_EQ(handle(Request::Apply{"game-mode"}), Response{Response::Done{}});
  // Both sides fail now. The reply carries the service's error, which names no module, and not the
  // failure of game-mode.
  user_["game-mode"]->revert_fails = true;
  const auto e = error_of(handle(Request::RevertAll{}));
  ASSERT_TRUE(e);
  const auto& failed = std::get<ProtocolError::Failed>(*e);
  EXPECT_FALSE(failed.module);
  EXPECT_EQ(failed.detail, "the system service is unreachable: agent is not running");
  const auto logged = events.with_message("system service could not restore everything");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field("e"),
            R"(Failed { module: None, detail: "the system service is unreachable: agent is not running" })");
}

// Asking for the status does not connect: in the second step the service is installed, yet its
// version is unknown.
TEST_F(HandlerTest, ServiceStatus) {
  control_.installed = false;
  EXPECT_EQ(handle(Request::ServiceStatus{}), (Response{Response::Service{ipc::ServiceStatus{false, std::nullopt}}}));
  control_.installed = true;
  EXPECT_EQ(handle(Request::ServiceStatus{}), (Response{Response::Service{ipc::ServiceStatus{true, std::nullopt}}}));
  service_->version = "0.3.0";
  // The list makes the first connection, and that is where the link learns the version.
  modules();
  EXPECT_EQ(handle(Request::ServiceStatus{}), (Response{Response::Service{ipc::ServiceStatus{true, "0.3.0"}}}));
  // Hidden, not forgotten, while the service is absent.
  control_.installed = false;
  EXPECT_EQ(handle(Request::ServiceStatus{}), (Response{Response::Service{ipc::ServiceStatus{false, std::nullopt}}}));
}

TEST_F(HandlerTest, NetSampleStartsTheDiagnostics) {
  const Response reply = handle(Request::NetSample{});
  EXPECT_TRUE(std::holds_alternative<Response::Net>(reply));
  // Counts the threads asked for; none of them has run.
  EXPECT_EQ(network_->threads.load(), 4);
}

// The handler must hold no lock that a snapshot or a per-user apply needs while it waits for the
// service. If it did, this test would hang instead of failing, because the service is released
// only after both have answered.
TEST_F(HandlerTest, ASlowServiceDoesNotDelaySnapshotOrUserModules) {
  std::promise<void> release;
  std::future<void> entered = hold_first_service_reply(release.get_future().share());
  auto listing = std::async(std::launch::async, [&] { return modules(); });
  // Without this wait the requests below could finish before the list gets to the service, and the
  // test would prove nothing.
  entered.wait();
  // The list is stuck inside the service exchange; the per-user side answers.
  EXPECT_TRUE(std::holds_alternative<Response::Snapshot>(handle(Request::Snapshot{})));
  EXPECT_EQ(handle(Request::Apply{"game-mode"}), Response{Response::Done{}});
  release.set_value();
  EXPECT_EQ(listing.get().size(), 8u);
}

TEST_F(HandlerTest, ConcurrentListsWaitForOneRefreshAndShareIt) {
  std::promise<void> release;
  std::future<void> entered = hold_first_service_reply(release.get_future().share());
  // Set before the threads start, as the fake service reads it from one of them without the
  // fixture's help.
  service_active_ = {"delivery-optimization"};
  auto one = std::async(std::launch::async, [&] { return modules(); });
  entered.wait();
  auto two = std::async(std::launch::async, [&] { return modules(); });
  // Gives the second list time to reach the refresh in progress. If it arrives later it finds the
  // finished set, so the count of 1 holds either way.
  std::this_thread::sleep_for(100ms);
  release.set_value();
  EXPECT_EQ(one.get()[7].state, ModuleState::Active);
  EXPECT_EQ(two.get()[7].state, ModuleState::Active);
  EXPECT_EQ(service_list_requests(), 1);
}

}  // namespace
}  // namespace kc::agent
