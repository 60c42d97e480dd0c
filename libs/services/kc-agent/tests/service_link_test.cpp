// The service link with a fake service manager, a fake pipe and a virtual
// clock; then once against a real pipe server under the service's rules.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "kc/agent/service_link.hpp"
#include "kc/ipc/server.hpp"
#include "kc/logging/init.hpp"
#include "kc/sys/text.hpp"

#include <atomic>
#include <filesystem>
#include <thread>

namespace kc::agent {
namespace {

using namespace std::chrono_literals;
using ipc::Request;
using ipc::Response;

class ServiceLinkTest : public ::testing::Test {
protected:
  std::expected<Response, ServiceLinkError> send() { return link_.send_to_service(Request::ListModules{}); }
  std::string failure_text() {
    auto reply = send();
    if (reply) return "no failure";
    return reply.error().text();
  }

  testing::FakeServiceControl control_;
  testing::FakeClock clock_;
  std::shared_ptr<testing::FakeServicePipe::Shared> service_ = std::make_shared<testing::FakeServicePipe::Shared>();
  ServiceLink link_{control_, std::make_unique<testing::FakeServicePipe>(service_), clock_};
};

TEST_F(ServiceLinkTest, NotInstalledIsNotStarted) {
  control_.installed = false;
  const auto reply = send();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ServiceLinkError::Kind::NotInstalled);
  EXPECT_EQ(reply.error().text(), "the system service is not installed");
  EXPECT_EQ(control_.starts, 0);
  EXPECT_EQ(service_->connects, 0);
  EXPECT_FALSE(link_.service_installed());
}

TEST_F(ServiceLinkTest, AFailedStateQueryIsUnreachableAndCountsAsNotInstalled) {
  control_.query_error = ERROR_ACCESS_DENIED;
  EXPECT_TRUE(failure_text().starts_with("the system service is unreachable: QueryServiceStatus failed: "));
  EXPECT_FALSE(link_.service_installed());
}

TEST_F(ServiceLinkTest, StoppedServiceIsStartedAwaitedAndItsConnectionKept) {
  control_.state = SERVICE_STOPPED;
  control_.polls_until_running = 3;
  const auto reply = send();
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, Response{Response::Done{}});
  EXPECT_EQ(control_.starts, 1);
  EXPECT_EQ(control_.polls, 4);
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>(3, 50ms));
  EXPECT_EQ(link_.version(), "0.2.0");

  const int queries = control_.state_queries;
  ASSERT_TRUE(send());
  EXPECT_EQ(control_.state_queries, queries);
  EXPECT_EQ(service_->connects, 1);
  EXPECT_EQ(service_->sends, 2);
}

TEST_F(ServiceLinkTest, AlreadyRunningStartIsTolerated) {
  control_.state = SERVICE_START_PENDING;
  control_.start_error = ERROR_SERVICE_ALREADY_RUNNING;
  control_.polls_until_running = 1;
  ASSERT_TRUE(send());
  EXPECT_EQ(control_.polls, 2);
}

TEST_F(ServiceLinkTest, OtherStartFailuresAreUnreachable) {
  control_.state = SERVICE_STOPPED;
  control_.start_error = ERROR_SERVICE_DISABLED;
  EXPECT_TRUE(failure_text().starts_with("the system service is unreachable: StartServiceW failed: "));
  EXPECT_EQ(service_->connects, 0);
}

TEST_F(ServiceLinkTest, ServiceNotRunningWithinFiveSeconds) {
  control_.state = SERVICE_STOPPED;
  control_.polls_until_running = -1;
  const std::string text = failure_text();
  EXPECT_TRUE(text.starts_with("the system service is unreachable: wait for service state failed: ")) << text;
  EXPECT_NE(text.find("0x800705B4"), std::string::npos) << text;
  EXPECT_EQ(clock_.sleeps().size(), 100u);
  EXPECT_EQ(control_.polls, 101);
  EXPECT_EQ(service_->connects, 0);
}

TEST_F(ServiceLinkTest, ThirtyAttemptsAHundredMillisecondsApart) {
  service_->failing_connects = -1;
  EXPECT_EQ(failure_text(), "the system service is unreachable: agent is not running");
  EXPECT_EQ(service_->connects, 30);
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>(30, 100ms));
}

TEST_F(ServiceLinkTest, APipeThatAppearsLateIsReached) {
  service_->failing_connects = 29;
  ASSERT_TRUE(send());
  EXPECT_EQ(service_->connects, 30);
}

TEST_F(ServiceLinkTest, ProtocolMismatchIsNotRetried) {
  service_->protocol = 3;
  EXPECT_EQ(failure_text(), "the system service is unreachable: agent speaks protocol v3, this build speaks v2");
  EXPECT_EQ(service_->connects, 1);
}

TEST_F(ServiceLinkTest, APipeServedByAnotherProcessIsRefusedAndLogged) {
  logging::CapturedEvents events;
  service_->server_pid = 999;  // someone took the name while the service was stopped
  const std::string text = failure_text();
  EXPECT_TRUE(text.starts_with("the system service is unreachable: transport error: ")) << text;
  EXPECT_EQ(service_->connects, 1);
  EXPECT_EQ(service_->sends, 0);
  EXPECT_EQ(events.with_message("service pipe is not served by the system service").size(), 1u);
}

// The pipe's own access list keeps the agent out: that is what the log says,
// not that someone else serves the name, and retrying cannot help.
TEST_F(ServiceLinkTest, APipeThatRefusesTheOpenIsLoggedAsSuchAndNoSquatter) {
  logging::CapturedEvents events;
  service_->refuses_open = true;
  const std::string text = failure_text();
  EXPECT_TRUE(text.starts_with("the system service is unreachable: transport error: ")) << text;
  EXPECT_EQ(service_->connects, 1);
  EXPECT_TRUE(events.with_message("service pipe is not served by the system service").empty());
  const auto refused = events.with_message("service pipe refused this user");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, logging::Level::Warn);
  EXPECT_EQ("the system service is unreachable: " + *refused[0].field("error"), text);
}

TEST_F(ServiceLinkTest, AServiceStartedAgainDuringTheAttemptsIsNoSquatter) {
  logging::CapturedEvents events;
  control_.earlier_pids = {4100};  // the process that ran it when the first attempt asked
  const auto reply = send();
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(service_->connects, 2);
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>(1, 100ms));
  EXPECT_TRUE(events.with_message("service pipe is not served by the system service").empty());
}

// The service stops itself when idle, which breaks the kept connection; the
// next request starts it again in a new process and reaches it there.
TEST_F(ServiceLinkTest, AnIdleStopIsInvisibleToTheCaller) {
  logging::CapturedEvents events;
  ASSERT_TRUE(send());
  {
    const std::lock_guard lock(control_.mutex);
    control_.state = SERVICE_STOPPED;
    control_.pid = 5150;
    control_.polls_until_running = control_.polls + 2;
  }
  service_->generation++;
  service_->server_pid = 5150;
  const int sends = service_->sends;

  const auto reply = link_.send_to_service(Request::RevertAll{});
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, Response{Response::Done{}});
  EXPECT_EQ(control_.starts, 1);
  EXPECT_EQ(service_->connects, 2);
  EXPECT_EQ(service_->sends, sends + 2);  // once on the dead connection, once on the new one
  ASSERT_FALSE(service_->requests.empty());
  EXPECT_EQ(service_->requests.back(), Request{Request::RevertAll{}});
  EXPECT_EQ(link_.version(), "0.2.0");
  EXPECT_TRUE(events.events().empty());

  // The new connection is kept.
  ASSERT_TRUE(send());
  EXPECT_EQ(service_->connects, 2);
}

TEST_F(ServiceLinkTest, DifferentVersionIsWarnedAndUsed) {
  logging::CapturedEvents events;
  service_->version = "0.1.0";
  ASSERT_TRUE(send());
  const auto warnings = events.with_message("system service is a different version");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "kestal_core::service_link");
  EXPECT_EQ(*warnings[0].field("service"), "\"0.1.0\"");
  EXPECT_EQ(*warnings[0].field("agent"), "\"0.2.0\"");
  EXPECT_EQ(link_.version(), "0.1.0");
  ASSERT_TRUE(send());
  EXPECT_EQ(events.with_message("system service is a different version").size(), 1u);
}

TEST_F(ServiceLinkTest, DeadKeptConnectionIsRetriedOnceSilently) {
  logging::CapturedEvents events;
  ASSERT_TRUE(send());
  // The service stopped itself when idle and was started again.
  service_->generation++;
  const auto reply = send();
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(service_->connects, 2);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ServiceLinkTest, AFailureOnTheNewConnectionIsUnreachableAndNothingIsKept) {
  service_->fail_first_send = true;
  EXPECT_EQ(failure_text(), "the system service is unreachable: transport error: failed to fill whole buffer");
  ASSERT_TRUE(send());
  EXPECT_EQ(service_->connects, 2);
}

// Sends until the link has refused a server as not the service's (a server
// thread started just before may not have made its first instance yet), or
// gives up after five seconds; the last reply.
std::expected<Response, ServiceLinkError> send_until_refused(ServiceLink& link, const logging::CapturedEvents& events) {
  std::expected<Response, ServiceLinkError> reply = std::unexpected(ServiceLinkError::not_installed());
  for (int i = 0; i < 50; ++i) {
    reply = link.send_to_service(Request::ListModules{});
    if (!events.with_message("service pipe is not served by the system service").empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  return reply;
}

// The real client against a real server on the service's pipe, here in this
// process: the link reaches it only while the service manager names this
// process as the service's.
TEST(ServiceLinkPipe, RealServerIsCheckedThenAnswers) {
  class Lister final : public ipc::RequestHandler {
  public:
    [[nodiscard]] Response handle_request(Request request) const override {
      if (std::holds_alternative<Request::ListModules>(request)) return Response::Modules{};
      return Response::Done{};
    }
  };
  auto security = ipc::PipeSecurity::from_sddl(ipc::SERVICE_PIPE_SDDL);
  ASSERT_TRUE(security);
  std::thread([security = std::move(*security)] {
    const auto error = ipc::serve_pipe(ipc::SERVICE_PIPE_NAME, security, std::make_shared<Lister>());
    ADD_FAILURE() << error.text();
  }).detach();

  testing::FakeServiceControl control;
  // Real pauses: the server needs a moment to offer its next instance.
  Clock& clock = steady_clock();
  control.pid = 1;  // not this process: the pipe is refused before anything is sent
  {
    logging::CapturedEvents events;
    ServiceLink link(control, make_service_pipe(std::string(ipc::SERVICE_PIPE_NAME)), clock);
    const auto reply = send_until_refused(link, events);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), ServiceLinkError::Kind::Unreachable);
    EXPECT_FALSE(events.with_message("service pipe is not served by the system service").empty());
    EXPECT_FALSE(link.version());
  }
  control.pid = ::GetCurrentProcessId();
  ServiceLink link(control, make_service_pipe(std::string(ipc::SERVICE_PIPE_NAME)), clock);
  const auto reply = link.send_to_service(Request::ListModules{});
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, Response{Response::Modules{}});
  EXPECT_EQ(link.version(), "0.2.0");
  EXPECT_EQ(link.send_to_service(Request::RevertAll{}), Response{Response::Done{}});
}

// A pipe of the service's rules that SYSTEM does not own, as a user would
// make it while the service is stopped: refused before anything is sent,
// even when the process id it reports is the one the service manager names
// (an id may have passed to the maker's process since the service stopped).
TEST(ServiceLinkPipe, APipeThatSystemDoesNotOwnIsRefusedWhateverProcessServesIt) {
  const std::string name = R"(\\.\pipe\kc-test-service-squatter-)" + std::to_string(::GetCurrentProcessId());
  std::string sddl(ipc::SERVICE_PIPE_SDDL);
  ASSERT_EQ(sddl.rfind("O:SY", 0), 0u);
  sddl.erase(0, 4);  // the owner left to this process's default
  auto security = ipc::PipeSecurity::from_sddl(sddl);
  ASSERT_TRUE(security);
  auto served = std::make_shared<std::atomic<int>>(0);
  class Counting final : public ipc::RequestHandler {
  public:
    explicit Counting(std::shared_ptr<std::atomic<int>> served) : served_(std::move(served)) {}
    [[nodiscard]] Response handle_request(Request) const override {
      ++*served_;
      return Response::Done{};
    }

  private:
    std::shared_ptr<std::atomic<int>> served_;
  };
  std::thread([name, security = std::move(*security), served] {
    const auto error = ipc::serve_pipe(name, security, std::make_shared<Counting>(served));
    ADD_FAILURE() << error.text();
  }).detach();

  testing::FakeServiceControl control;
  control.pid = ::GetCurrentProcessId();
  logging::CapturedEvents events;
  ServiceLink link(control, make_service_pipe(name), steady_clock());
  const auto reply = send_until_refused(link, events);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ServiceLinkError::Kind::Unreachable);
  EXPECT_EQ(events.with_message("service pipe is not served by the system service").size(), 1u);
  EXPECT_FALSE(link.version());
  EXPECT_EQ(served->load(), 0);
}

// The real client's open refused with access denied, as the system refuses a
// pipe whose access list keeps the user out.
TEST(ServiceLinkPipe, AnOpenRefusedByTheSystemIsNoSquatter) {
  // Wine: pipe access lists are not enforced; a folder's name opened as a
  // file is refused with the same error.
  testing::FakeServiceControl control;
  control.pid = ::GetCurrentProcessId();
  logging::CapturedEvents events;
  ServiceLink link(control, make_service_pipe(kc::sys::to_utf8(std::filesystem::temp_directory_path().wstring())),
                   steady_clock());
  const auto reply = link.send_to_service(Request::ListModules{});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text().find("(os error 5)"), std::string::npos) << reply.error().text();
  EXPECT_EQ(events.with_message("service pipe refused this user").size(), 1u);
  EXPECT_TRUE(events.with_message("service pipe is not served by the system service").empty());
}

}  // namespace
}  // namespace kc::agent
