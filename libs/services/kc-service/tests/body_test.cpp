#include "kc/service/body.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "kc/ipc/client.hpp"
#include "kc/logging/init.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using kc::ipc::Request;
using kc::ipc::Response;
using kc::logging::CapturedEvents;
using kc::service::idle_seconds;
using kc::service::testing::FakeClock;
using kc::service::testing::Script;
using kc::service::testing::scripted_modules;
using kc::service::testing::TempFolder;

std::string unique_pipe() {
  static std::atomic<unsigned> counter{0};
  return R"(\\.\pipe\kc-service-test-)" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(::GetTickCount64()) + "-" + std::to_string(counter++);
}

TEST(IdleSeconds, CountsFromTheLastRequestAndNeverBelowZero) {
  struct Case {
    std::uint64_t now, last, idle;
  };
  for (const Case c : {Case{100, 40, 60}, Case{100, 100, 0}, Case{100, 41, 59}, Case{40, 100, 0}, Case{0, 0, 0}}) {
    EXPECT_EQ(idle_seconds(c.now, c.last), c.idle) << c.now << " " << c.last;
  }
}

class BodyTest : public ::testing::Test {
protected:
  kc::service::BodyConfig config() {
    return kc::service::BodyConfig{.data_folder = folder_.path(),
                                   .modules = [this] { return scripted_modules({script_}); },
                                   .clock = clock_,
                                   .period = 100ms,
                                   .idle_limit_secs = 3,
                                   .pipe_name = pipe_};
  }
  // Runs the body on its own thread, as the service main does.
  std::future<kc::service::RequestLock> start(kc::service::BodyConfig config) {
    return std::async(std::launch::async, [this, config] { return kc::service::run_service(stop_, config); });
  }
  std::expected<kc::ipc::IpcClient, kc::ipc::IpcError> connect() {
    for (int attempt = 0;; ++attempt) {
      auto client = kc::ipc::open_client(pipe_);
      if (client || attempt == 100) return client;
      std::this_thread::sleep_for(20ms);
    }
  }

  TempFolder folder_;
  std::shared_ptr<Script> script_ = [] {
    auto s = std::make_shared<Script>();
    s->id = "power-throttling";
    return s;
  }();
  FakeClock clock_{5'000};
  std::string pipe_ = unique_pipe();
  kc::service::StopSignal stop_;
  CapturedEvents events_;
};

TEST_F(BodyTest, ServesThePipeAndStopsWhenIdleForTheLimit) {
  auto body = start(config());
  auto client = connect();
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ(client->agent_version(), "0.2.0");
  auto reply = kc::ipc::send_request(*client, Request::Apply{"power-throttling"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Response(Response::Done{}));

  // Two seconds later a request keeps it alive; the limit then counts from there.
  clock_.set(5'002);
  ASSERT_TRUE(kc::ipc::send_request(*client, Request::ListModules{}));
  clock_.set(5'004);
  EXPECT_EQ(body.wait_for(500ms), std::future_status::timeout);
  clock_.set(5'005);
  ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
  EXPECT_NE(body.get(), nullptr);

  EXPECT_EQ(events_.with_message("service starting").size(), 1u);
  EXPECT_EQ(*events_.with_message("service starting")[0].field("version"), "0.2.0");
  const auto idle = events_.with_message("idle, stopping");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].target, "kestal_core_service");
  EXPECT_EQ(*idle[0].field("idle_secs"), "3");
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "snapshots.json"));
}

TEST_F(BodyTest, AStopEndsTheWaitAtOnce) {
  auto body = start(config());
  ASSERT_TRUE(connect());
  const auto asked = std::chrono::steady_clock::now();
  stop_.request_stop();
  ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(events_.with_message("stop requested").size(), 1u);
  EXPECT_TRUE(events_.with_message("idle, stopping").empty());
}

TEST_F(BodyTest, AClockSetBackCountsAsNoIdleTimeUntilItPassesTheLastRequest) {
  auto body = start(config());
  ASSERT_TRUE(connect());
  clock_.set(1'000);
  EXPECT_EQ(body.wait_for(500ms), std::future_status::timeout);
  clock_.set(5'002);
  EXPECT_EQ(body.wait_for(300ms), std::future_status::timeout);
  clock_.set(5'003);
  EXPECT_EQ(body.wait_for(5s), std::future_status::ready);
}

TEST_F(BodyTest, APipeNameAlreadyHeldIsLoggedAndTheServiceRunsOnUntilStopped) {
  // Someone serves the name with its only instance: no other can be made.
  kc::sys::Handle held(
      ::CreateNamedPipeW(kc::sys::to_wide(pipe_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr));
  ASSERT_TRUE(held);
  auto body = start(config());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (events_.with_message("service pipe failed").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const auto failed = events_.with_message("service pipe failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "kestal_core_service");
  EXPECT_THAT(*failed[0].field("error"), ::testing::StartsWith("pipe setup failed: "));
  EXPECT_EQ(body.wait_for(300ms), std::future_status::timeout);
  stop_.request_stop();
  ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(events_.with_message("stop requested").size(), 1u);
}

TEST_F(BodyTest, ADescriptorThatDoesNotConvertEndsTheBodyAtOnce) {
  auto broken = config();
  broken.pipe_sddl = "not a descriptor";
  auto body = start(broken);
  ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(events_.with_message("cannot create the service pipe").size(), 1u);
  EXPECT_FALSE(kc::ipc::open_client(pipe_));
}

}  // namespace
