/*
 * Checks how a service answers control codes, waits for its stop signal and runs its body between
 * the running and stopped reports. Each test passes kc::service functions a fresh StopSignal and,
 * where status matters, a recorder that keeps the reports in order for exact comparison. The last
 * test adds threads, to show that a request still holding its lock delays the end of the service
 * main.
 */
#include "kc/service/service_main.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

using ::testing::ElementsAre;

struct Report {
  // Only exit_code has a default, so a three-value Report in an expectation also demands exit code
  // 0.
  std::uint32_t state, accepted, wait_hint, exit_code = 0;
  friend bool operator==(const Report&, const Report&) = default;
};

// Refuses each report it records, so these tests also require the service code to carry on when
// reporting fails.
class RecordingStatus final : public kc::service::StatusReporter {
public:
  bool report(std::uint32_t state, std::uint32_t accepted, std::uint32_t wait_hint, std::uint32_t exit_code) override {
    std::lock_guard lock(mutex);
    reports.push_back({state, accepted, wait_hint, exit_code});
    return false;  // a refused report changes nothing
  }
  std::mutex mutex;
  std::vector<Report> reports;
};

TEST(ControlHandler, StopAndShutdownStopEverythingElseIsLeftAlone) {
  struct Case {
    std::uint32_t control;
    std::uint32_t answer;
    bool stops;
  };
  // INTERROGATE is the odd case: it succeeds like a stop, yet must neither set the signal nor send
  // a report.
  const Case cases[] = {{SERVICE_CONTROL_STOP, NO_ERROR, true},
                        {SERVICE_CONTROL_SHUTDOWN, NO_ERROR, true},
                        {SERVICE_CONTROL_INTERROGATE, NO_ERROR, false},
                        {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, false},
                        {SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED, false},
                        {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED, false},
                        {128, ERROR_CALL_NOT_IMPLEMENTED, false}};
  for (const auto& c : cases) {
    RecordingStatus status;
    kc::service::StopSignal stop;
    EXPECT_EQ(kc::service::handle_control(c.control, &status, stop), c.answer) << c.control;
    EXPECT_EQ(stop.stopped(), c.stops) << c.control;
    if (c.stops) {
      // Accepted is 0 here: once a stop is pending, the service takes no further stop or shutdown
      // control.
      EXPECT_THAT(status.reports, ElementsAre(Report{SERVICE_STOP_PENDING, 0, 5000})) << c.control;
    } else {
      EXPECT_TRUE(status.reports.empty()) << c.control;
    }
  }
  // Before the service main registered, a stop still stops.
  kc::service::StopSignal stop;
  EXPECT_EQ(kc::service::handle_control(SERVICE_CONTROL_STOP, nullptr, stop), static_cast<std::uint32_t>(NO_ERROR));
  EXPECT_TRUE(stop.stopped());
}

TEST(StopSignal, WakesAWaiterAtOnce) {
  kc::service::StopSignal stop;
  const auto start = std::chrono::steady_clock::now();
  std::thread controller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  // True means stopped, not timed out. The 30 s deadline lies far beyond the 10 s bound below, so
  // a waiter that slept until its deadline would fail the test.
  EXPECT_TRUE(stop.wait_until(start + std::chrono::seconds(30)));
  controller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Without a request, a deadline already reached gives false.
  EXPECT_FALSE(kc::service::StopSignal().wait_until(std::chrono::steady_clock::now()));
}

TEST(ServiceMain, ReportsRunningRunsTheBodyAndReportsStopped) {
  RecordingStatus status;
  kc::service::StopSignal stop;
  bool ran = false;
  kc::service::run_service_main(status, stop, [&](const kc::service::StopSignal&) {
    // Matching exactly one report inside the body proves that running was reported before the body
    // began.
    EXPECT_THAT(status.reports, ElementsAre(Report{SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0}));
    ran = true;
    return kc::service::BodyEnd{};
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(status.reports.back(), (Report{SERVICE_STOPPED, 0, 0}));
}

// A body that could not run says why with its stop, where the service
// manager shows it: the service-specific exit code.
TEST(ServiceMain, ReportsTheBodysExitCodeWithItsStop) {
  RecordingStatus status;
  kc::service::StopSignal stop;
  kc::service::run_service_main(status, stop,
                                [](const kc::service::StopSignal&) { return kc::service::BodyEnd{.exit_code = 10}; });
  EXPECT_THAT(status.reports, ElementsAre(Report{SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0},
                                          Report{SERVICE_STOPPED, 0, 0, 10}));
}

TEST(ServiceMain, AnUnfinishedRequestEndsBeforeStoppedIsReported) {
  RecordingStatus status;
  kc::service::StopSignal stop;
  auto requests = std::make_shared<std::mutex>();
  std::atomic<bool> request_done{false};
  std::atomic<bool> in_request{false};
  std::thread client([&] {
    std::lock_guard lock(*requests);
    // Set only once the lock is held, so the spin below cannot let the service main start before
    // the request owns the mutex.
    in_request = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set before the guard releases the lock, so whoever takes the mutex next sees true.
    request_done = true;
  });
  while (!in_request) std::this_thread::yield();
  bool done_before_stopped = false;
  std::thread service_main([&] {
    kc::service::run_service_main(
        status, stop, [&](const kc::service::StopSignal&) { return kc::service::BodyEnd{.requests = requests}; });
    // Sampled as soon as run_service_main returns; the join below makes this plain bool readable
    // by the test thread.
    done_before_stopped = request_done;
  });
  service_main.join();
  EXPECT_TRUE(done_before_stopped);
  EXPECT_EQ(status.reports.back().state, static_cast<std::uint32_t>(SERVICE_STOPPED));
  client.join();
  // The lock stays taken: no later request starts before the process ends.
  EXPECT_FALSE(requests->try_lock());
}

}  // namespace
