/*
 * Checks how a service's state and presence are read from the service manager, with a fake manager
 * for states, access rights and failures and the real one for registrations that come and go.
 * Results have two layers: the outer one tells whether the question could be answered, the inner
 * one whether the service is installed. ServicePresence keeps its answer until the watched
 * registry key changes, so its tests count the questions that reach the manager as well as
 * checking the answers. The tests on the real manager register services of their own under unique
 * names and are skipped where that is refused.
 */
#include "kc/sys/service.hpp"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kc/sys/testing/fake_service_manager.hpp"
#include "kc/sys/testing/test_key.hpp"
#include "kc/sys/text.hpp"

namespace {

using kc::sys::query_service_state;
using kc::sys::RegKey;
using kc::sys::ServiceHandle;
using kc::sys::ServicePresence;
using kc::sys::ServiceState;
using kc::sys::testing::FakeServiceManager;
using kc::sys::testing::TestKey;

// The fake is keyed by this wide name while the queries pass the same name as narrow text, so a
// hit depends on the conversion too.
constexpr const wchar_t* kName = L"KESTALCoreService";

// Stopped is also the answer for paused states, for a pending continue or pause, and for numbers
// that are no state at all, such as 0 and 99. Code that reads Stopped therefore cannot conclude
// that the process is gone.
TEST(ServiceStateTest, CurrentStatesFoldIntoFour) {
  const struct {
    std::uint32_t current;
    ServiceState expected;
  } cases[] = {
      {SERVICE_STOPPED, ServiceState::Stopped},
      {SERVICE_START_PENDING, ServiceState::StartPending},
      {SERVICE_STOP_PENDING, ServiceState::StopPending},
      {SERVICE_RUNNING, ServiceState::Running},
      {SERVICE_CONTINUE_PENDING, ServiceState::Stopped},
      {SERVICE_PAUSE_PENDING, ServiceState::Stopped},
      {SERVICE_PAUSED, ServiceState::Stopped},
      {0, ServiceState::Stopped},
      {99, ServiceState::Stopped},
  };
  for (const auto& c : cases) {
    FakeServiceManager scm;
    scm.services[kName].current_state = c.current;
    auto state = query_service_state(scm, "KESTALCoreService");
    // The outer check must pass before the inner one is looked at, and both before the double
    // dereference below.
    ASSERT_TRUE(state.has_value()) << c.current << ": " << kc::sys::format_sys_error(state.error());
    ASSERT_TRUE(state->has_value()) << c.current;
    EXPECT_EQ(**state, c.expected) << c.current;
    // No handle may remain open once the query has returned.
    EXPECT_EQ(scm.open_handles(), 0) << c.current;
  }
}

// The lists are compared whole, so this also fixes the number of opens: one of the manager and one
// of the service. Asking for wider rights would make the query fail for users who hold only these.
TEST(ServiceStateTest, AsksOnlyForConnectAndQueryRights) {
  FakeServiceManager scm;
  scm.services[kName].current_state = SERVICE_RUNNING;
  ASSERT_TRUE(query_service_state(scm, "KESTALCoreService").has_value());
  EXPECT_EQ(scm.manager_access, std::vector<std::uint32_t>{SC_MANAGER_CONNECT});
  EXPECT_EQ(scm.service_access, std::vector<std::uint32_t>{SERVICE_QUERY_STATUS});
}

// Another service is registered, so the manager is reachable and not empty; a missing name is then
// a successful answer without a state, not an error.
TEST(ServiceStateTest, NotInstalledIsNothing) {
  FakeServiceManager scm;
  scm.services[L"OtherService"].current_state = SERVICE_RUNNING;
  auto state = query_service_state(scm, "KESTALCoreService");
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->has_value());
  EXPECT_EQ(scm.open_handles(), 0);
}

// Each close overwrites the last error (the fake's close_error), so these also
// show that the failing call's code is read before any handle is closed.
TEST(ServiceStateTest, RefusalsAreErrorsNamingTheCall) {
  // Each row makes one call fail, with the calls before it succeeding. The expected code is the
  // Win32 error placed in an HRESULT: access denied is 5 and becomes 0x80070005, and 1072, marked
  // for deletion, is 0x430 and becomes 0x80070430.
  const struct {
    const char* label;
    std::uint32_t manager_error, open_error, query_error;
    const char* operation;
    std::uint32_t code;
  } cases[] = {
      {"no right to connect", ERROR_ACCESS_DENIED, 0, 0, "OpenSCManagerW", 0x80070005},
      {"manager unavailable", RPC_S_SERVER_UNAVAILABLE, 0, 0, "OpenSCManagerW", 0x800706BA},
      {"no right to the service", 0, ERROR_ACCESS_DENIED, 0, "OpenServiceW", 0x80070005},
      {"service marked for deletion", 0, ERROR_SERVICE_MARKED_FOR_DELETE, 0, "OpenServiceW", 0x80070430},
      {"query refused", 0, 0, ERROR_ACCESS_DENIED, "QueryServiceStatus", 0x80070005},
  };
  for (const auto& c : cases) {
    FakeServiceManager scm;
    scm.manager_error = c.manager_error;
    // The service is registered and running in every row, so only the injected error can decide
    // the result.
    scm.services[kName] = {SERVICE_RUNNING, c.open_error, c.query_error};
    auto state = query_service_state(scm, "KESTALCoreService");
    ASSERT_FALSE(state.has_value()) << c.label;
    EXPECT_EQ(state.error().operation(), c.operation) << c.label;
    EXPECT_EQ(static_cast<std::uint32_t>(state.error().code()), c.code) << c.label;
    EXPECT_EQ(state.error().error_info(), nullptr) << c.label;
    // The later a call fails, the more handles are open by then: a refused query has to give back
    // both the service and the manager.
    EXPECT_EQ(scm.open_handles(), 0) << c.label;
  }
}

// Runs against the system's own manager and needs a machine on which the product's service is not
// installed. Absence must read the same for strong rights, for weak ones and for none.
TEST(ServiceQueryTest, SystemServiceNotInstalledIsNothingForAnyAccess) {
  // The explicit type gives the list one element type, which its deduction needs even if the
  // constants differ in theirs.
  for (std::uint32_t access : {std::uint32_t{SERVICE_QUERY_STATUS}, std::uint32_t{SERVICE_START | SERVICE_QUERY_STATUS},
                               std::uint32_t{SERVICE_STOP}, std::uint32_t{SERVICE_ALL_ACCESS}, std::uint32_t{0}}) {
    auto service = kc::sys::open_service(access);
    ASSERT_TRUE(service.has_value()) << access << ": " << kc::sys::format_sys_error(service.error());
    EXPECT_FALSE(service->has_value()) << access;
  }
  auto state = query_service_state();
  ASSERT_TRUE(state.has_value()) << kc::sys::format_sys_error(state.error());
  EXPECT_FALSE(state->has_value());
}

// A demand-start registration of the test's own, never started, deleted again.
class Registration {
public:
  // Does not throw or assert when registering fails: the object is then without a service and
  // error() holds the code, so the test can choose between skipping and failing.
  explicit Registration(std::string name) : name_(std::move(name)) {
    // Creating services is a right on the manager itself, so a process without elevation is
    // normally refused here, before any registration is tried.
    ServiceHandle scm(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!scm) {
      error_ = ::GetLastError();
      return;
    }
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring wide = kc::sys::to_wide(name_);
    service_.reset(::CreateServiceW(scm.get(), wide.c_str(), wide.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, exe,
                                    /* group */ nullptr, /* tag */ nullptr, /* dependencies */ nullptr,
                                    /* account: LocalSystem */ nullptr, /* password */ nullptr));
    // Read while the manager handle is still open; it closes as the constructor returns, and that
    // could replace the last error.
    if (!service_) error_ = ::GetLastError();
  }
  // Harmless after an explicit remove(), which leaves the handle empty.
  ~Registration() { remove(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  [[nodiscard]] bool created() const { return service_.valid(); }
  [[nodiscard]] DWORD error() const { return error_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  // The registration goes once its last handle is closed.
  void remove() {
    // Deleting needs the open handle and only marks the service, so it has to come before the
    // reset.
    if (service_) ::DeleteService(service_.get());
    service_.reset();
  }

private:
  std::string name_;
  ServiceHandle service_;
  // Stays 0 as long as nothing has failed.
  DWORD error_ = 0;
};

// Follows one registration through the real manager: installed but never started reads Stopped,
// and deleted reads as not installed.
TEST(ServiceQueryTest, RegisteredServiceReadsStoppedUntilDeleted) {
  Registration registration("kc-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                            std::to_string(::GetTickCount64()));
  // Wine: every process may register services; on Windows only an elevated one.
  if (registration.error() == ERROR_ACCESS_DENIED) GTEST_SKIP() << "registering a service needs elevation";
  ASSERT_TRUE(registration.created()) << registration.error();

  auto state = query_service_state(kc::sys::windows_service_manager(), registration.name());
  ASSERT_TRUE(state.has_value()) << kc::sys::format_sys_error(state.error());
  ASSERT_TRUE(state->has_value());
  EXPECT_EQ(**state, ServiceState::Stopped);

  // The service disappears only with its last handle, so a handle leaked by the query above would
  // keep it registered and fail the check below.
  registration.remove();
  state = query_service_state(kc::sys::windows_service_manager(), registration.name());
  ASSERT_TRUE(state.has_value()) << kc::sys::format_sys_error(state.error());
  EXPECT_FALSE(state->has_value());
}

// The fake's registrations beside a test key that stands for the service
// database: a subkey made or removed there is the change the registry reports.
class ServicePresenceTest : public ::testing::Test {
protected:
  // The key has to exist before a watch is set on it; otherwise the tests would run in the mode
  // without a key, where each question asks the manager.
  ServicePresenceTest() {
    RegKey created;
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kc::sys::to_wide(key_.path()).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      created.put(), nullptr);
  }
  // The watch works on the fixture's fake, so what a test changes there afterwards counts for the
  // next question that reaches the manager.
  ServicePresence presence(const std::string& watched) {
    return ServicePresence(scm_, "KESTALCoreService", HKEY_CURRENT_USER, kc::sys::to_wide(watched));
  }
  // A failed assertion here returns from this helper only; the calling test goes on.
  void add_subkey(std::string_view name) {
    RegKey created;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kc::sys::to_wide(key_.sub(name)).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, created.put(), nullptr),
              ERROR_SUCCESS);
  }
  void remove_subkey(std::string_view name) {
    // RegDeleteKeyW removes only keys without subkeys, which is enough for the ones add_subkey
    // makes.
    ASSERT_EQ(::RegDeleteKeyW(HKEY_CURRENT_USER, kc::sys::to_wide(key_.sub(name)).c_str()), ERROR_SUCCESS);
  }
  // Questions that reached the manager so far.
  std::size_t questions() const { return scm_.manager_access.size(); }

  FakeServiceManager scm_;
  TestKey key_;
};

TEST_F(ServicePresenceTest, AsksTheManagerAgainOnlyAfterTheRegistrationsChange) {
  ServicePresence watch = presence(key_.path());
  // The first question has no kept answer and must reach the manager. "Not installed" is kept just
  // like "installed".
  EXPECT_EQ(watch.installed(), false);
  EXPECT_EQ(questions(), 1u);
  // Registered, but the database has not changed yet: nothing is asked.
  scm_.services[kName].current_state = SERVICE_RUNNING;
  // The answer is out of date on purpose: the fake has the service, but no change in the key has
  // said so.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(watch.installed(), false);
  EXPECT_EQ(questions(), 1u);

  add_subkey("KESTALCoreService");
  EXPECT_EQ(watch.installed(), true);
  // The change is used up by the call before, so this one is answered from what was kept and the
  // count stays at two.
  EXPECT_EQ(watch.installed(), true);
  EXPECT_EQ(questions(), 2u);

  // Any service's change is a cue; the answer is the manager's.
  add_subkey("OtherService");
  EXPECT_EQ(watch.installed(), true);
  // The answer is the same as before, but it was asked for again.
  EXPECT_EQ(questions(), 3u);

  scm_.services.erase(kName);
  remove_subkey("KESTALCoreService");
  EXPECT_EQ(watch.installed(), false);
  EXPECT_EQ(watch.installed(), false);
  EXPECT_EQ(questions(), 4u);
  EXPECT_EQ(scm_.open_handles(), 0);
}

// Starting and stopping a service changes its state, not the registrations:
// every state still reads installed, without a question of its own, and a
// deletion right after a stop is seen by the next question.
TEST_F(ServicePresenceTest, AServiceStartedOrStoppedStaysInstalledUntilDeleted) {
  // Added before the watch exists, so it does not count as a change and the single question below
  // is the first one.
  add_subkey("KESTALCoreService");
  scm_.services[kName].current_state = SERVICE_STOPPED;
  ServicePresence watch = presence(key_.path());
  EXPECT_EQ(watch.installed(), true);
  for (std::uint32_t state : {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED,
                              SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_STOPPED}) {
    scm_.services[kName].current_state = state;
    // Answered from the first result; a watch that asked the manager here would show in the count
    // after the loop.
    EXPECT_EQ(watch.installed(), true) << state;
  }
  EXPECT_EQ(questions(), 1u);

  scm_.services.erase(kName);
  remove_subkey("KESTALCoreService");
  EXPECT_EQ(watch.installed(), false);
  EXPECT_EQ(questions(), 2u);
  EXPECT_EQ(scm_.open_handles(), 0);
}

// An error is handed to the caller and then forgotten. Keeping it would leave the watch failing
// after the manager has recovered, since nothing in the registry changes at that point.
TEST_F(ServicePresenceTest, AFailedQuestionIsNotKept) {
  ServicePresence watch = presence(key_.path());
  scm_.manager_error = RPC_S_SERVER_UNAVAILABLE;
  auto failed = watch.installed();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().operation(), "OpenSCManagerW");
  ASSERT_FALSE(watch.installed().has_value());
  // Refused attempts count as questions too, so two calls make two. The first success makes three,
  // and the call after it is answered from what was kept.
  EXPECT_EQ(questions(), 2u);

  scm_.manager_error = 0;
  scm_.services[kName].current_state = SERVICE_STOPPED;
  EXPECT_EQ(watch.installed(), true);
  EXPECT_EQ(watch.installed(), true);
  EXPECT_EQ(questions(), 3u);
}

// Without a key nothing can report a change, so a kept answer could never be known to be out of
// date. The price is one question per call: three calls, three questions.
TEST_F(ServicePresenceTest, WithoutAKeyToWatchEveryQuestionAsks) {
  ServicePresence watch = presence(key_.sub("missing"));
  scm_.services[kName].current_state = SERVICE_RUNNING;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(watch.installed(), true);
  EXPECT_EQ(questions(), 3u);
}

// The real service database: a registration made or deleted between two
// questions is seen by the second, also when the watch was renewed on a thread
// that has ended since.
TEST(ServicePresenceRealTest, ARegistrationMadeOrDeletedIsSeenByTheNextQuestion) {
  const std::string name =
      "kc-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()) + "-presence";
  ServicePresence watch(kc::sys::windows_service_manager(), name);
  EXPECT_EQ(watch.installed(), false);
  // The second round registers the same name again, so the watch has to notice changes repeatedly
  // and not just once.
  for (int round = 0; round < 2; ++round) {
    Registration registration(name);
    if (registration.error() == ERROR_ACCESS_DENIED) GTEST_SKIP() << "registering a service needs elevation";
    ASSERT_TRUE(registration.created()) << registration.error();
    // This thread is the first to ask after the change, so the watch is renewed on it. Windows can
    // tie a registry notification to the thread that requested it, and the questions after the
    // join would then go wrong.
    std::thread([&] { EXPECT_EQ(watch.installed(), true) << "round " << round; }).join();
    EXPECT_EQ(watch.installed(), true) << "round " << round;
    registration.remove();
    // Asked twice: the first call sees the deletion, the second must give the same answer with no
    // further change.
    EXPECT_EQ(watch.installed(), false) << "round " << round;
    EXPECT_EQ(watch.installed(), false) << "round " << round;
  }
}

}  // namespace
