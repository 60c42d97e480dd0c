// What the pipe server gives clients that hold its pipe and send nothing, or
// too little: a server in this process, clients in this process, and the
// threads they cost it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sddl.h>

#include "kc/ipc/client.hpp"
#include "kc/ipc/pipe_stream.hpp"
#include "kc/ipc/server.hpp"
#include "kc/ipc/testing/idle_clients.hpp"
#include "kc/ipc/testing/pipe_names.hpp"
#include "kc/logging/init.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/testing/eventually.hpp"

namespace kc::ipc {
namespace {

using namespace std::chrono_literals;
using sys::testing::eventually;
using testing::length_only;
using testing::open_idle_clients;
using testing::own_thread_count;

// Answers list_modules with more than a pipe buffer holds, everything else with done.
class LongLists final : public RequestHandler {
public:
  Response handle_request(Request request) const override {
    if (!std::holds_alternative<Request::ListModules>(request)) return Response::Done{};
    Response::Modules reply;
    for (int k = 0; k < 400; ++k) {
      reply.modules.push_back({"module-" + std::to_string(k), "modules.x.title", "modules.x.description", {}, {}});
    }
    return reply;
  }
};

// The system's instances until told to stop; then none, which ends the server
// at its next client.
class StoppableInstances final : public PipeInstances {
public:
  std::atomic<bool> stop{false};
  sys::Handle create(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                     SECURITY_ATTRIBUTES& attributes) override {
    if (stop) {
      ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return {};
    }
    return windows_pipe_instances().create(name, open_mode, pipe_mode, attributes);
  }
};

// serve_pipe on a thread of its own under the given limits, ended with the test.
class LimitedServer {
public:
  explicit LimitedServer(ClientLimits limits) : limits_(limits) {
    security_.emplace(*PipeSecurity::from_sddl(own_agent_pipe_sddl().value_or("")));
    served_ = std::async(std::launch::async, [this] {
      return serve_pipe(pipe, *security_, std::make_shared<LongLists>(), nullptr, instances_, limits_);
    });
  }
  ~LimitedServer() {
    instances_.stop = true;
    // Its next client makes it try the next instance.
    while (served_.wait_for(20ms) != std::future_status::ready) {
      sys::Handle nudge(
          ::CreateFileW(sys::to_wide(pipe).c_str(), PIPE_CLIENT_ACCESS, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
  }
  // A client that says hello and then asks as the window does; tries again,
  // for as long as `patience` allows, while no instance is free or the server
  // is full.
  std::expected<IpcClient, IpcError> connect(std::chrono::milliseconds patience = 20s) const {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      auto client = open_client(pipe, ClientOptions{.time_limit = 5s});
      if (client || std::chrono::steady_clock::now() >= until) return client;
      std::this_thread::sleep_for(20ms);
    }
  }

  const std::string pipe = testing::unique_pipe_name("limits");

private:
  ClientLimits limits_;
  std::optional<PipeSecurity> security_;
  StoppableInstances instances_;
  std::future<IpcError> served_;
};

// Whether the server has let go of this end of the pipe.
bool let_go(HANDLE end) {
  DWORD available = 0;
  return !::PeekNamedPipe(end, nullptr, 0, nullptr, &available, nullptr) && ::GetLastError() == ERROR_BROKEN_PIPE;
}

// Long enough for the test's own waits, short enough that a server without
// limits fails it in a reasonable time.
constexpr auto kWait = 20s;

// At the limit a newcomer is let go unanswered at once and costs no thread;
// the clients already connected are served on, and a place that frees up
// serves the next newcomer.
TEST(ClientLimits, AClientBeyondTheLimitIsLetGoAtOnceAndAFreedPlaceServesTheNext) {
  logging::CapturedEvents events;
  LimitedServer server({.max_clients = 3, .frame_time = 60s});
  std::vector<IpcClient> served;
  for (int k = 0; k < 3; ++k) {
    auto client = server.connect();
    ASSERT_TRUE(client) << client.error().text();
    served.push_back(std::move(*client));
  }
  const std::size_t threads = own_thread_count();
  ASSERT_GT(threads, 0u);

  const auto idle = open_idle_clients(server.pipe, 20);
  ASSERT_EQ(idle.size(), 20u);
  EXPECT_TRUE(eventually(
      [&] { return std::ranges::all_of(idle, [](const sys::Handle& end) { return let_go(end.get()); }); }, kWait));
  EXPECT_LE(own_thread_count(), threads + 1);
  // Unanswered: its hello meets a pipe that is closed already, or closes under it.
  auto newcomer = server.connect(/* patience */ 0ms);
  ASSERT_FALSE(newcomer);
  EXPECT_EQ(newcomer.error().kind(), IpcError::Kind::Wire) << newcomer.error().text();
  for (auto& client : served) EXPECT_EQ(send_request(client, Request::Snapshot{}), Response(Response::Done{}));

  const auto said = events.with_message("client limit reached");
  ASSERT_GE(said.size(), 21u);
  EXPECT_EQ(said[0].level, logging::Level::Warn);
  EXPECT_EQ(*said[0].field("clients"), "3");
  for (std::size_t k = 1; k < said.size(); ++k) EXPECT_EQ(said[k].level, logging::Level::Debug);

  served.pop_back();
  auto next = server.connect();
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(send_request(*next, Request::Snapshot{}), Response(Response::Done{}));
}

// Each request frame must be complete within the frame time, counted from the
// connection or from the last reply, and each reply taken within it: a client
// that sends nothing, part of a frame, a frame too slowly, or never reads its
// reply is dropped, whatever it sent before. One that keeps asking is served
// for as long as it likes.
TEST(ClientLimits, AClientThatDoesNotCompleteAFrameInTimeIsDropped) {
  logging::CapturedEvents events;
  LimitedServer server({.max_clients = 8, .frame_time = 500ms});
  auto keeps_asking = server.connect();
  ASSERT_TRUE(keeps_asking) << keeps_asking.error().text();

  const std::string hello = encode_request(Request::Hello{PROTOCOL_VERSION});
  const std::string hello_frame = length_only(static_cast<std::uint32_t>(hello.size())) + hello;
  const std::string list = encode_request(Request::ListModules{});
  auto silent = open_idle_clients(server.pipe, 1);
  auto length = open_idle_clients(server.pipe, 1, length_only(MAX_FRAME_BYTES));
  auto half = open_idle_clients(server.pipe, 1, hello_frame.substr(0, 20));
  // A hello answered, and then nothing.
  auto quiet = server.connect();
  ASSERT_TRUE(quiet) << quiet.error().text();
  // A request whose long reply it never reads.
  auto unread = open_idle_clients(server.pipe, 1, length_only(static_cast<std::uint32_t>(list.size())) + list);
  // A frame a byte at a time, each well within the frame time, the whole not.
  auto trickle = open_idle_clients(server.pipe, 1);
  ASSERT_EQ(silent.size() + length.size() + half.size() + unread.size() + trickle.size(), 5u);
  std::atomic<bool> done{false};
  std::thread trickling([&, end = trickle[0].get()] {
    for (const char c : hello_frame) {
      DWORD written = 0;
      if (done || !::WriteFile(end, &c, 1, &written, nullptr)) return;
      std::this_thread::sleep_for(100ms);
    }
  });

  const auto asks_until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < asks_until) {
    ASSERT_EQ(send_request(*keeps_asking, Request::Snapshot{}), Response(Response::Done{}));
    std::this_thread::sleep_for(100ms);
  }
  // Gone before its own frame time is up: no event.
  keeps_asking = std::unexpected(IpcError::not_running());
  const std::vector<HANDLE> ends = {silent[0].get(), length[0].get(), half[0].get(), quiet->pipe(), trickle[0].get()};
  EXPECT_TRUE(eventually([&] { return std::ranges::all_of(ends, let_go); }, kWait));
  done = true;
  trickling.join();
  EXPECT_TRUE(eventually([&] { return events.with_message("client went away").size() == 1; }, kWait));
  const auto dropped = events.with_message("dropping client that did not complete a frame in time");
  EXPECT_EQ(dropped.size(), 5u);
  for (const auto& e : dropped) EXPECT_EQ(e.level, logging::Level::Debug);
  const auto away = events.with_message("client went away");
  ASSERT_EQ(away.size(), 1u);
  EXPECT_NE(away[0].field("error")->find("(os error 1460)"), std::string::npos) << *away[0].field("error");
  EXPECT_TRUE(events.with_message("dropping client after bad frame").empty());
}

// 300 clients that hold the pipe and send nothing (twenty of them the length
// of the largest frame): the server's threads stay within its limit, and once
// their frame time is up a fresh client is answered.
TEST(ClientLimits, ThreeHundredIdleClientsLeaveRoomForAFreshOneOnceTheirTimeIsUp) {
  LimitedServer server({.max_clients = MAX_PIPE_CLIENTS, .frame_time = 1s});
  {
    auto first = server.connect();
    ASSERT_TRUE(first) << first.error().text();
  }
  const std::size_t threads = own_thread_count();
  ASSERT_GT(threads, 0u);
  auto length = open_idle_clients(server.pipe, 20, length_only(MAX_FRAME_BYTES));
  auto idle = open_idle_clients(server.pipe, 280);
  EXPECT_EQ(length.size() + idle.size(), 300u);
  EXPECT_LE(own_thread_count(), threads + MAX_PIPE_CLIENTS + 2);

  auto fresh = server.connect();
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_EQ(send_request(*fresh, Request::Snapshot{}), Response(Response::Done{}));
  EXPECT_LE(own_thread_count(), threads + MAX_PIPE_CLIENTS + 2);
}

// A reply the client takes late leaves its next frame the whole frame time,
// counted from when the reply was taken, not from when it was offered.
TEST(ClientLimits, EachFrameHasTheWholeFrameTimeFromTheReplyTaken) {
  LimitedServer server({.max_clients = 4, .frame_time = 2s});
  // Once it serves.
  ASSERT_TRUE(server.connect());
  const std::string list = encode_request(Request::ListModules{});
  const std::string list_frame = length_only(static_cast<std::uint32_t>(list.size())) + list;
  auto slow = open_idle_clients(server.pipe, 1, list_frame);
  ASSERT_EQ(slow.size(), 1u);
  // Its reply is longer than the pipe's buffer: the server's write waits for the reading.
  std::this_thread::sleep_for(1500ms);
  PipeStream stream(slow[0].get());
  ASSERT_TRUE(read_frame(stream));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(write_frame(stream, list));
  EXPECT_TRUE(read_frame(stream));
}

// Gives each connection the account the test names before it opens the
// pipe; one named "not told at its connection" is told only when asked again,
// after its first frame, as the system tells a client that did not open the
// pipe for identification.
class NamedAccounts final : public ClientAccounts {
public:
  void next(std::string account, bool told_at_connection = true) {
    std::lock_guard lock(mutex_);
    next_ = {std::move(account), told_at_connection};
  }
  std::expected<std::string, sys::SysError> account_of(HANDLE pipe) const override {
    std::lock_guard lock(mutex_);
    // The accepting thread asks first, at each connection; a client's own thread asks later.
    if (!accepting_) accepting_ = ::GetCurrentThreadId();
    if (*accepting_ == ::GetCurrentThreadId()) given_[pipe] = next_;
    const Given& given = given_[pipe];
    if (*accepting_ == ::GetCurrentThreadId() && !given.told_at_connection) {
      return std::unexpected(sys::SysError::from_win32("ImpersonateNamedPipeClient", ERROR_CANNOT_IMPERSONATE));
    }
    return given.account;
  }

private:
  struct Given {
    std::string account;
    bool told_at_connection = true;
  };
  mutable std::mutex mutex_;
  Given next_;
  mutable std::optional<DWORD> accepting_;
  mutable std::map<HANDLE, Given> given_;
};

// One account that holds its share and asks on cannot keep another account's
// clients out: its clients beyond the share are let go at once, at their
// connection or, when it could not be told then, after their first frame,
// while another account's are served; clients that cannot be told yet share
// places of their own; a place the account gives back serves its next.
TEST(ClientLimits, OneAccountHoldsNoMoreThanItsShareAndCannotKeepAnotherOut) {
  logging::CapturedEvents events;
  // Asked on the clients' threads too, which may outlast the test.
  static NamedAccounts accounts;
  LimitedServer server({.max_clients = 8,
                        .frame_time = 60s,
                        .shares = AccountShares{.per_account = 3, .unidentified = 2, .accounts = &accounts}});
  accounts.next("hostile");
  std::vector<IpcClient> hostile;
  for (int k = 0; k < 3; ++k) {
    auto client = server.connect();
    ASSERT_TRUE(client) << client.error().text();
    hostile.push_back(std::move(*client));
  }
  for (int k = 0; k < 5; ++k) EXPECT_FALSE(server.connect(/* patience */ 0ms));
  const auto hello = encode_request(Request::Hello{PROTOCOL_VERSION});
  const auto hello_frame = length_only(static_cast<std::uint32_t>(hello.size())) + hello;
  // Told only by its first frame, and then let go unanswered.
  accounts.next("hostile", /* told_at_connection */ false);
  auto late = open_idle_clients(server.pipe, 1, hello_frame);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_TRUE(eventually([&] { return let_go(late[0].get()); }, kWait));
  PipeStream unanswered(late[0].get());
  EXPECT_FALSE(read_frame(unanswered));
  // Another account's, told as late, is served.
  accounts.next("newcomer", false);
  auto newcomer = server.connect();
  ASSERT_TRUE(newcomer) << newcomer.error().text();

  // Two clients not told that send nothing hold the places of those; a third goes.
  accounts.next("hostile", false);
  auto untold = open_idle_clients(server.pipe, 3);
  ASSERT_EQ(untold.size(), 3u);
  EXPECT_TRUE(eventually([&] { return let_go(untold[2].get()); }, kWait));
  EXPECT_FALSE(let_go(untold[0].get()) || let_go(untold[1].get()));

  accounts.next("other");
  auto other = server.connect();
  ASSERT_TRUE(other) << other.error().text();
  for (auto& client : hostile) EXPECT_EQ(send_request(client, Request::Snapshot{}), Response(Response::Done{}));
  EXPECT_EQ(send_request(*other, Request::Snapshot{}), Response(Response::Done{}));
  EXPECT_EQ(send_request(*newcomer, Request::Snapshot{}), Response(Response::Done{}));

  const auto over_share = events.with_message("account's client limit reached");
  ASSERT_EQ(over_share.size(), 6u);
  EXPECT_EQ(over_share[0].level, logging::Level::Warn);
  EXPECT_EQ(*over_share[0].field("account"), "hostile");
  EXPECT_EQ(*over_share[0].field("clients"), "3");
  for (std::size_t k = 1; k < over_share.size(); ++k) EXPECT_EQ(over_share[k].level, logging::Level::Debug);
  const auto untold_over = events.with_message("unidentified client limit reached");
  ASSERT_EQ(untold_over.size(), 1u);
  EXPECT_EQ(untold_over[0].level, logging::Level::Warn);
  EXPECT_EQ(*untold_over[0].field("clients"), "2");
  EXPECT_TRUE(events.with_message("client limit reached").empty());

  hostile.pop_back();
  accounts.next("hostile");
  auto next = server.connect();
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(send_request(*next, Request::Snapshot{}), Response(Response::Done{}));
}

// The system's own account lookup, for the one user that Wine has: every
// client of this process is that user's, and its share holds.
TEST(ClientLimits, TheRealAccountOfAClientIsItsTokensUser) {
  logging::CapturedEvents events;
  LimitedServer server({.max_clients = 8, .frame_time = 60s, .shares = AccountShares{.per_account = 2}});
  std::vector<IpcClient> served;
  for (int k = 0; k < 2; ++k) {
    auto client = server.connect();
    ASSERT_TRUE(client) << client.error().text();
    served.push_back(std::move(*client));
  }
  EXPECT_FALSE(server.connect(/* patience */ 0ms));
  const auto own = sys::windows_process_identities().own();
  ASSERT_TRUE(own);
  LPWSTR text = nullptr;
  ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<std::uint8_t*>(own->user.data()), &text));
  const sys::LocalMemory owned(text);
  const auto over_share = events.with_message("account's client limit reached");
  ASSERT_EQ(over_share.size(), 1u);
  EXPECT_EQ(*over_share[0].field("account"), sys::to_utf8(text));
  EXPECT_TRUE(events.with_message("refusing client").empty());
}

}  // namespace
}  // namespace kc::ipc
