/*
 * Drives the request handler from end to end: a request goes in, the engine calls scripted modules
 * and keeps its records in a snapshot file in a temporary folder, and the reply, the log events
 * and the file are checked. The fixture shares its scripts, fake clock and last-request time with
 * the handler, so a test can change what a module reports between two requests. Further tests
 * cover refused requests and clients that arrive at the same time.
 */
#include "kc/service/handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "kc/logging/init.hpp"
#include "kc/sys/handle.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kc::ipc::ProtocolError;
using kc::ipc::Request;
using kc::ipc::Response;
using kc::logging::CapturedEvents;
using kc::module_api::ModuleState;
using kc::service::testing::FakeClock;
using kc::service::testing::read_bytes;
using kc::service::testing::Script;
using kc::service::testing::scripted_modules;
using kc::service::testing::sys_failure;
using kc::service::testing::TempFolder;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class HandlerTest : public ::testing::Test {
protected:
  // The order of the scripts matters: tests index scripts_ and the reply rows by the same
  // position, so 1 is power-throttling in both.
  HandlerTest() {
    for (const char* id : {"gpu-scheduling", "power-throttling", "delivery-optimization"}) {
      scripts_.push_back(std::make_shared<Script>());
      scripts_.back()->id = id;
    }
  }
  // Builds the engine and handler on the first call and returns the same handler afterwards. A
  // test can therefore prepare scripts or the store file before the engine opens the folder. The
  // first call must not come from several threads at once, since nothing guards the check.
  kc::service::ServiceHandler& handler() {
    if (!handler_) {
      engine_ = std::make_shared<kc::service::SharedEngine>(
          kc::engine::open_engine(folder_.path(), scripted_modules(scripts_)));
      handler_.emplace(engine_, last_request_, clock_);
    }
    return *handler_;
  }
  // Asks through a real ListModules request, so it also counts as a request for the handler.
  // std::get throws if the reply is anything but a module list, which fails the test.
  std::vector<ModuleState> states() {
    auto reply = handler().handle_request(Request::ListModules{});
    std::vector<ModuleState> out;
    for (const auto& row : std::get<Response::Modules>(reply).modules) out.push_back(row.state);
    return out;
  }
  fs::path store() const { return folder_.path() / "snapshots.json"; }

  // Declared first so that it is destroyed last: the engine and handler go before the folder they
  // work in.
  TempFolder folder_;
  std::vector<std::shared_ptr<Script>> scripts_;
  FakeClock clock_{1'000'000};
  // Starts at 0, a value the fake clock does not show, so a stored request time can be told from
  // none.
  std::shared_ptr<kc::service::LastRequest> last_request_ = std::make_shared<kc::service::LastRequest>(0);
  std::shared_ptr<kc::service::SharedEngine> engine_;
  std::optional<kc::service::ServiceHandler> handler_;
  CapturedEvents events_;
};

TEST_F(HandlerTest, ListsTheModulesInEngineOrderWithTheirState) {
  scripts_[1]->optimal = true;
  scripts_[2]->supported = false;
  const auto reply = handler().handle_request(Request::ListModules{});
  const auto& rows = std::get<Response::Modules>(reply).modules;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "gpu-scheduling");
  EXPECT_EQ(rows[0].title_key, "modules.scripted.title");
  EXPECT_EQ(rows[0].description_key, "modules.scripted.description");
  EXPECT_EQ(rows[0].descriptor.scope, kc::module_api::Scope::System);
  EXPECT_THAT(states(), ElementsAre(ModuleState::Inactive, ModuleState::AlreadyOptimal, ModuleState::Unsupported));
}

TEST_F(HandlerTest, ApplyRecordsOnceAndReadsActiveRevertRestores) {
  EXPECT_EQ(handler().handle_request(Request::Apply{"power-throttling"}), Response(Response::Done{}));
  EXPECT_THAT(states(), ElementsAre(ModuleState::Inactive, ModuleState::Active, ModuleState::Inactive));
  const auto stored = read_bytes(store());
  // The module now reads optimal, yet the second Apply must rest on the existing record: the apply
  // count stays 1 and the file keeps the same bytes. A new snapshot here would replace the
  // original setting with the applied one, and a revert would restore the wrong value.
  scripts_[1]->optimal = true;  // as the applied setting reads
  EXPECT_EQ(handler().handle_request(Request::Apply{"power-throttling"}), Response(Response::Done{}));
  EXPECT_EQ(scripts_[1]->applies, 1);
  EXPECT_EQ(read_bytes(store()), stored);
  EXPECT_EQ(handler().handle_request(Request::Revert{"power-throttling"}), Response(Response::Done{}));
  EXPECT_EQ(scripts_[1]->reverts, 1);
  // The first Revert used up the record, so this one has nothing to restore and answers Done
  // without calling the module: the count stays 1. RevertAll with nothing recorded is Done as
  // well.
  EXPECT_EQ(handler().handle_request(Request::Revert{"power-throttling"}), Response(Response::Done{}));
  EXPECT_EQ(scripts_[1]->reverts, 1);
  EXPECT_EQ(handler().handle_request(Request::RevertAll{}), Response(Response::Done{}));
  EXPECT_TRUE(events_.with_message("request failed").empty());
}

TEST_F(HandlerTest, ARecordedModuleThatIsNowUnsupportedReadsUnsupported) {
  ASSERT_EQ(handler().handle_request(Request::Apply{"power-throttling"}), Response(Response::Done{}));
  scripts_[1]->supported = false;  // a driver or Windows update took the setting away
  // Unsupported outranks Active in the listing, but the record itself stays, so the engine is
  // asked for it directly below.
  EXPECT_THAT(states(), ElementsAre(ModuleState::Inactive, ModuleState::Unsupported, ModuleState::Inactive));
  EXPECT_TRUE(kc::engine::has_snapshot(engine_->engine, "power-throttling"));
}

TEST_F(HandlerTest, AnIdThatIsNoMachineWideModuleIsUnknown) {
  // The last id differs from a real one just in its capitals, so ids are matched with case.
  for (const std::string id : {"game-mode", "no-such-module", "Power-Throttling"}) {
    for (const Request& request : {Request(Request::Apply{id}), Request(Request::Revert{id})}) {
      EXPECT_EQ(handler().handle_request(request), Response(Response::Error{ProtocolError::UnknownModule{id}}));
    }
  }
  // Three ids times two requests, with one logged failure for each.
  EXPECT_EQ(events_.with_message("request failed").size(), 6u);
}

TEST_F(HandlerTest, AFailedChangeKeepsTheRecordForARevert) {
  scripts_[0]->apply_error = sys_failure("RegSetKeyValueW", ERROR_ACCESS_DENIED);
  const auto reply = handler().handle_request(Request::Apply{"gpu-scheduling"});
  const auto& failed = std::get<ProtocolError::Failed>(std::get<Response::Error>(reply).error);
  EXPECT_EQ(failed.module, "gpu-scheduling");
  EXPECT_THAT(failed.detail, StartsWith("module `gpu-scheduling` failed: RegSetKeyValueW failed: "));
  const auto logged = events_.with_message("request failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "kestal_core_service::handler");
  EXPECT_EQ(*logged[0].field("error"), failed.detail);
  // The failed Apply leaves its record behind, so the module reads Active although its change
  // reported an error. That lets the Revert below undo whatever part of the change took hold.
  EXPECT_EQ(states()[0], ModuleState::Active);
  EXPECT_EQ(handler().handle_request(Request::Revert{"gpu-scheduling"}), Response(Response::Done{}));
}

TEST_F(HandlerTest, AStoreThatCannotBeWrittenFailsWithoutAModule) {
  // The file must exist for OPEN_EXISTING below, and the handler is built before the handle is
  // opened so that the engine has already read the store.
  kc::service::testing::write_bytes(store(), "{}");
  (void)handler();
  // Sharing is for reading alone, so while this handle is open the file can be neither written nor
  // replaced.
  kc::sys::Handle hold(
      ::CreateFileW(store().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(hold);
  const auto reply = handler().handle_request(Request::Apply{"delivery-optimization"});
  const auto& failed = std::get<ProtocolError::Failed>(std::get<Response::Error>(reply).error);
  // The store failed and not a module, so the error names none, although the request did.
  EXPECT_EQ(failed.module, std::nullopt);
  EXPECT_THAT(failed.detail, StartsWith("could not persist snapshots: "));
}

TEST_F(HandlerTest, RequestsOnlyTheAgentAnswersAreRefusedButKeepTheServiceAlive) {
  const Request requests[] = {Request::Snapshot{}, Request::ServiceStatus{}, Request::NetSample{}, Request::Hello{}};
  for (const auto& request : requests) {
    // Moves the clock before each request, so the equal time below can come only from this request
    // and not from the one before it.
    clock_.set(clock_.unix_seconds() + 7);
    EXPECT_EQ(handler().handle_request(request),
              Response(Response::Error{ProtocolError::Failed{std::nullopt, "not supported by the system service"}}));
    EXPECT_EQ(last_request_->load(), clock_.unix_seconds());
  }
  // A refusal is an expected answer and leaves no log event, unlike an unknown id or a failed
  // change.
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(HandlerTest, ClientsAreServedOneRequestAtATime) {
  std::atomic<bool> hold{true};
  std::atomic<int> inside{0}, most_inside{0};
  for (auto& s : scripts_) {
    s->hold_apply = &hold;
    s->inside = &inside;
    s->most_inside = &most_inside;
  }
  // Taken on this thread before the clients start, because the first call to handler() builds the
  // handler without a lock.
  auto& shared = handler();
  std::vector<std::thread> clients;
  for (const char* id : {"gpu-scheduling", "power-throttling", "delivery-optimization"}) {
    clients.emplace_back([&shared, id] { (void)shared.handle_request(Request::Apply{id}); });
  }
  // Every client renews the idle time before it waits for the engine.
  ::Sleep(200);
  EXPECT_EQ(last_request_->load(), clock_.unix_seconds());
  // Must come before the joins, since a client may still be waiting inside its apply.
  hold = false;
  for (auto& c : clients) c.join();
  // The scripts share one counter, so two modules applying at the same time would raise this to 2.
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_THAT(states(), ElementsAre(ModuleState::Active, ModuleState::Active, ModuleState::Active));
}

}  // namespace
