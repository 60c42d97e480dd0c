/*
 * Exercises stopping, installing, holding and deleting a Windows service against a fake service
 * manager. Each test sets up the fake's registration, timing or an injected error code, calls one
 * or more of the functions, then checks the result together with the fake's journal, elapsed time
 * and open handles. The handle count returns to zero on success and on failure alike wherever it
 * is checked, and a failure names the Windows call or the wait that caused it.
 */
#include "kc/service/service_control.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kc/sys/text.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using kc::service::testing::FakeServiceControl;
using ::testing::ElementsAre;

constexpr std::string_view kName = "KESTALCoreService";
constexpr std::int32_t kTimeout = static_cast<std::int32_t>(0x800705B4);  // ERROR_TIMEOUT
// Win32 codes are expected in HRESULT form: ERROR_ACCESS_DENIED is 5, which becomes 0x80070005.
// The cast is needed because the value does not fit a positive 32-bit signed integer.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005);

TEST(StopService, NothingToStop) {
  // No registration at all counts as success, just like a registered service that is already
  // stopped. Neither case needs a stop request, hence the empty journal.
  FakeServiceControl absent;
  EXPECT_TRUE(kc::service::stop_service(absent, kName));
  FakeServiceControl stopped;
  stopped.service.emplace();
  EXPECT_TRUE(kc::service::stop_service(stopped, kName));
  EXPECT_TRUE(stopped.journal.empty());
  EXPECT_EQ(absent.open_handles() + stopped.open_handles(), 0);
}

TEST(StopService, WaitsForStoppedAndThenForTheProcessToEnd) {
  FakeServiceControl control;
  control.run_service();
  control.process_lingers = 700ms;
  ASSERT_TRUE(kc::service::stop_service(control, kName));
  // The process must be watched before the stop is sent: a stopped service no longer reports a
  // process id, so there would be nothing left to wait on. Waiting for the process matters because
  // its executable stays in use until it ends, even after the service reports stopped.
  EXPECT_THAT(control.journal, ElementsAre("watch process", "stop", "process ended"));
  EXPECT_GE(control.elapsed(), 700ms);
  EXPECT_EQ(control.service->state, static_cast<std::uint32_t>(SERVICE_STOPPED));
  EXPECT_EQ(control.open_handles(), 0);
}

TEST(StopService, AStartInProgressIsWaitedForAndThenStopped) {
  FakeServiceControl control;
  // Windows refuses a stop request while a service is still starting, so the start has to finish
  // first.
  control.start_pending(3);
  ASSERT_TRUE(kc::service::stop_service(control, kName));
  EXPECT_EQ(control.service->state, static_cast<std::uint32_t>(SERVICE_STOPPED));
  EXPECT_THAT(control.journal, ::testing::Contains("stop"));
}

// The wait for the stopped state and the wait for the process share one 10 second budget. In the
// second case the state is reached after a few polls, and the process wait gets just what is left,
// so the total still ends between 10 s and 10.1 s.
TEST(StopService, TimesOutWithinOneBudget) {
  struct Case {
    int stop_polls;
    std::chrono::milliseconds lingers;
  };
  // Never reports stopped; reports stopped but its process lives on.
  for (const Case c : {Case{-1, 0ms}, Case{2, 60s}}) {
    FakeServiceControl control;
    control.run_service();
    control.stop_polls = c.stop_polls;
    control.process_lingers = c.lingers;
    const auto stopped = kc::service::stop_service(control, kName);
    ASSERT_FALSE(stopped);
    // Both waits report the same operation, so the error does not tell which of them ran out of
    // time.
    EXPECT_EQ(stopped.error().operation(), "wait for service state");
    EXPECT_EQ(stopped.error().code(), kTimeout);
    EXPECT_GE(control.elapsed(), 10s);
    EXPECT_LE(control.elapsed(), 10s + 100ms);
    EXPECT_EQ(control.open_handles(), 0);
  }
}

TEST(StopService, RefusalsNameTheirCall) {
  struct Case {
    // A pointer to member lets each row choose which error field of the fake to set.
    std::uint32_t FakeServiceControl::*error;
    const char* operation;
  };
  const Case cases[] = {{&FakeServiceControl::manager_error, "OpenSCManagerW"},
                        {&FakeServiceControl::open_error, "OpenServiceW"},
                        {&FakeServiceControl::control_error, "ControlService"},
                        {&FakeServiceControl::query_error, "QueryServiceStatusEx"}};
  for (const auto& c : cases) {
    FakeServiceControl control;
    control.run_service();
    // One injected error on a fresh fake, so the calls before it succeed and the reported name
    // must belong to the call that failed.
    control.*c.error = ERROR_ACCESS_DENIED;
    const auto stopped = kc::service::stop_service(control, kName);
    ASSERT_FALSE(stopped) << c.operation;
    EXPECT_EQ(stopped.error().operation(), c.operation);
    EXPECT_EQ(stopped.error().code(), kAccessDenied);
    EXPECT_EQ(control.open_handles(), 0);
  }
}

TEST(InstallService, CreatesANewRegistration) {
  FakeServiceControl control;
  ASSERT_TRUE(
      kc::service::install_service(control, kc::service::system_service_config(R"(C:\P\kestal-core-service.exe)")));
  ASSERT_TRUE(control.service);
  // The path is passed in bare and registered in quotes. Without them Windows could split a path
  // at a space and start a different program.
  EXPECT_EQ(control.service->command_line, LR"("C:\P\kestal-core-service.exe")");
  EXPECT_EQ(control.service->display_name, L"KESTAL Core System Service");
  EXPECT_THAT(kc::sys::to_utf8(control.service->description), ::testing::StartsWith("Applies and restores"));
  EXPECT_TRUE(control.service->secured);
  EXPECT_EQ(control.open_handles(), 0);
}

TEST(InstallService, UpdatesAnExistingOneAndKeepsItsStartType) {
  FakeServiceControl control;
  control.service.emplace();
  // Differs from the fake's default of demand start, so an update that wrote a start type of its
  // own would show.
  control.service->start_type = SERVICE_AUTO_START;
  control.service->display_name = L"old";
  ASSERT_TRUE(kc::service::install_service(control, kc::service::system_service_config(R"(C:\New\k.exe)")));
  EXPECT_THAT(control.journal, ElementsAre("change"));
  EXPECT_EQ(control.service->command_line, LR"("C:\New\k.exe")");
  EXPECT_EQ(control.service->display_name, L"KESTAL Core System Service");
  EXPECT_EQ(control.service->start_type, static_cast<std::uint32_t>(SERVICE_AUTO_START));
  EXPECT_TRUE(control.service->secured);
}

TEST(InstallService, RefusalsNameTheirCall) {
  struct Case {
    bool exists;
    std::uint32_t FakeServiceControl::*error;
    const char* operation;
  };
  // The exists flag picks the path that reaches the call: CreateServiceW needs a service that is
  // absent, ChangeServiceConfigW one that is registered.
  const Case cases[] = {{false, &FakeServiceControl::manager_error, "OpenSCManagerW"},
                        {true, &FakeServiceControl::open_error, "OpenServiceW"},
                        {false, &FakeServiceControl::create_error, "CreateServiceW"},
                        {true, &FakeServiceControl::change_error, "ChangeServiceConfigW"},
                        {false, &FakeServiceControl::description_error, "ChangeServiceConfig2W"},
                        {true, &FakeServiceControl::security_error, "SetServiceObjectSecurity"}};
  for (const auto& c : cases) {
    FakeServiceControl control;
    if (c.exists) control.service.emplace();
    control.*c.error = ERROR_ACCESS_DENIED;
    const auto installed = kc::service::install_service(control, kc::service::system_service_config("C:\\k.exe"));
    ASSERT_FALSE(installed) << c.operation;
    EXPECT_EQ(installed.error().operation(), c.operation);
    EXPECT_EQ(installed.error().code(), kAccessDenied);
    EXPECT_EQ(control.open_handles(), 0) << c.operation;
  }
}

TEST(HoldServiceStart, DisablesAndGivesBackThePreviousStartType) {
  FakeServiceControl absent;
  const auto none = kc::service::hold_service_start(absent, kName);
  ASSERT_TRUE(none);
  // Success with an empty optional means there is no service to hold, which is distinct from an
  // error.
  EXPECT_FALSE(*none);

  FakeServiceControl control;
  control.service.emplace();
  const auto held = kc::service::hold_service_start(control, kName);
  // The outer check is for an error, the inner one for a service that exists; the value is read
  // only after both.
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(**held, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
  EXPECT_EQ(control.service->start_type, static_cast<std::uint32_t>(SERVICE_DISABLED));
  ASSERT_TRUE(kc::service::set_start_type(control, kName, **held));
  EXPECT_EQ(control.service->start_type, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
  EXPECT_EQ(control.open_handles(), 0);

  // Left disabled by a set-up that was cut short: nothing else disables it.
  control.service->start_type = SERVICE_DISABLED;
  const auto again = kc::service::hold_service_start(control, kName);
  ASSERT_TRUE(again && *again);
  // A service found disabled gives back demand start and not its current type. Otherwise the
  // caller would restore the disabled state and the service could never start again.
  EXPECT_EQ(**again, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
}

TEST(DeleteService, AbsentIsDoneAndARefusalNamesTheCall) {
  FakeServiceControl absent;
  // An absent service counts as deleted, so a removal can be repeated.
  EXPECT_EQ(kc::service::delete_service(absent, kName), kc::service::Deletion::Gone);
  FakeServiceControl control;
  control.service.emplace();
  control.delete_error = ERROR_ACCESS_DENIED;
  const auto deleted = kc::service::delete_service(control, kName);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().operation(), "DeleteService");
  // With the error cleared the same call succeeds, which shows that the refusal left the
  // registration in place.
  control.delete_error = 0;
  EXPECT_EQ(kc::service::delete_service(control, kName), kc::service::Deletion::Gone);
  EXPECT_FALSE(control.service);
  EXPECT_EQ(control.open_handles(), 0);
}

// Anyone may hold a handle to the service: the deletion then only marks it,
// and it stays registered until that handle is closed. Asked again, it is
// still marked; waited for, it goes when the handle does, or the wait ends
// with the budget and says why.
TEST(DeleteService, AServiceSomeoneElseHoldsIsOnlyMarkedAndGoesWhenTheyLetGo) {
  constexpr std::int32_t kMarked = static_cast<std::int32_t>(0x80070430);  // ERROR_SERVICE_MARKED_FOR_DELETE
  FakeServiceControl control;
  control.service.emplace();
  control.held_elsewhere_until = 1500ms;
  EXPECT_EQ(kc::service::delete_service(control, kName), kc::service::Deletion::Marked);
  EXPECT_EQ(kc::service::delete_service(control, kName), kc::service::Deletion::Marked);
  // Two calls but one entry: the second finds the service already marked and does not mark it
  // again.
  EXPECT_THAT(control.journal, ElementsAre("mark for deletion"));
  ASSERT_TRUE(control.service);
  const auto held = kc::service::hold_service_start(control, kName);
  // A marked service can no longer be reconfigured; marked_for_deletion lets a caller tell this
  // error from other failures.
  ASSERT_FALSE(held);
  EXPECT_TRUE(kc::service::marked_for_deletion(held.error()));

  ASSERT_TRUE(kc::service::wait_until_deleted(control, kName, {.budget = 10s, .poll = 100ms}));
  EXPECT_FALSE(control.service);
  EXPECT_GE(control.elapsed(), 1500ms);
  // With a poll every 100 ms, the release at 1500 ms must be noticed within the next two polls.
  EXPECT_LT(control.elapsed(), 1700ms);

  FakeServiceControl kept;
  kept.service.emplace();
  // Far longer than the 10 s budget, so the wait has to give up.
  kept.held_elsewhere_until = 1h;
  ASSERT_EQ(kc::service::delete_service(kept, kName), kc::service::Deletion::Marked);
  const auto waited = kc::service::wait_until_deleted(kept, kName, {.budget = 10s, .poll = 100ms});
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().operation(), "wait for service deletion");
  // Unlike stop_service, which reports ERROR_TIMEOUT, this wait ends with the marked-for-deletion
  // code, so the caller learns what still blocks it.
  EXPECT_EQ(waited.error().code(), kMarked);
  EXPECT_GE(kept.elapsed(), 10s);
  EXPECT_LE(kept.elapsed(), 10s + 100ms);
  EXPECT_EQ(control.open_handles() + kept.open_handles(), 0);
}

}  // namespace
