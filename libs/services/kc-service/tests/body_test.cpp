#include "kc/service/body.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "kc/ipc/client.hpp"
#include "kc/ipc/testing/idle_clients.hpp"
#include "kc/logging/init.hpp"
#include "kc/service/data_folder.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/testing/eventually.hpp"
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

// A body over `folder` with the one module of `script`, quick to stop.
kc::service::BodyConfig config_over(const std::filesystem::path& folder, const std::shared_ptr<Script>& script,
                                    const FakeClock& clock, const std::string& pipe,
                                    kc::service::FolderSecurity& security, kc::service::EventLog& event_log) {
  return kc::service::BodyConfig{.data_folder = folder,
                                 .modules = [script] { return scripted_modules({script}); },
                                 .clock = clock,
                                 .period = 100ms,
                                 .pipe_name = pipe,
                                 .security = security,
                                 .event_log = event_log};
}

// Runs the body on its own thread, as the service main does.
std::future<kc::service::BodyEnd> run_in_background(kc::service::StopSignal& stop, kc::service::BodyConfig config) {
  return std::async(std::launch::async, [&stop, config] { return kc::service::run_service(stop, config); });
}

// A client of the body's pipe, once it serves it.
std::expected<kc::ipc::IpcClient, kc::ipc::IpcError> connect_to(const std::string& pipe) {
  for (int attempt = 0;; ++attempt) {
    auto client = kc::ipc::open_client(pipe);
    if (client || attempt == 100) return client;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(IdleSeconds, CountsFromTheLastRequestAndNeverBelowZero) {
  struct Case {
    std::uint64_t now, last, idle;
  };
  for (const Case c : {Case{100, 40, 60}, Case{100, 100, 0}, Case{100, 41, 59}, Case{40, 100, 0}, Case{0, 0, 0}}) {
    EXPECT_EQ(idle_seconds(c.now, c.last), c.idle) << c.now << " " << c.last;
  }
}

// Owners and access lists as a test says; a lock-down changes nothing.
class BodySecurity : public kc::service::FolderSecurity {
public:
  std::set<std::filesystem::path> users_own, users_may_change;
  bool refuse = false;
  std::expected<bool, kc::sys::SysError> trusted_owner(HANDLE, const std::filesystem::path& path) override {
    return !users_own.contains(path);
  }
  std::expected<bool, kc::sys::SysError> trusted_access_list(HANDLE, const std::filesystem::path& path) override {
    return !users_may_change.contains(path);
  }
  std::expected<void, kc::sys::SysError> lock_down(HANDLE, const std::filesystem::path&) override {
    if (refuse) return std::unexpected(kc::sys::SysError::from_win32("SetKernelObjectSecurity", ERROR_ACCESS_DENIED));
    return {};
  }
  bool refuse_record = false;  // the record of what was set aside cannot be written
  std::expected<void, kc::sys::SysError> append_line(HANDLE folder, std::wstring_view name, std::string_view line,
                                                     const std::filesystem::path& path) override {
    if (refuse_record) return std::unexpected(kc::sys::SysError::from_win32("WriteFile", ERROR_DISK_FULL));
    return FolderSecurity::append_line(folder, name, line, path);
  }
  kc::service::testing::AsideOwners owners;
  std::expected<bool, kc::sys::SysError> made_by_trusted(HANDLE object, const std::filesystem::path& path) override {
    if (auto judged = owners.judge(path)) return *judged;
    return FolderSecurity::made_by_trusted(object, path);
  }
};

// Held as the service holds it: nobody can rename or delete it meanwhile,
// and a folder that its path no longer names is not held at all.
TEST(ServiceDataFolder, IsHeldSoThatItsPathNamesTheFolderChecked) {
  namespace fs = std::filesystem;
  TempFolder root;
  const fs::path folder = root.path() / "KESTAL Core";
  BodySecurity security;
  {
    auto held = kc::service::hold_data_folder(folder, security);
    ASSERT_TRUE(held) << kc::sys::format_sys_error(held.error().error);
    const fs::path moved = root.path() / "moved";
    EXPECT_FALSE(::MoveFileExW(folder.c_str(), moved.c_str(), 0));
    EXPECT_FALSE(::RemoveDirectoryW(folder.c_str()));
    EXPECT_TRUE(fs::is_directory(folder));
  }
  // Another folder under its name between the check and the hold.
  class Swapping final : public BodySecurity {
  public:
    explicit Swapping(fs::path other) : other_(std::move(other)) {}
    kc::sys::Handle open_entry(const fs::path& path) override {
      return FolderSecurity::open_entry(++opens_ > 1 ? other_ : path);
    }

  private:
    fs::path other_;
    int opens_ = 0;
  };
  fs::create_directories(root.path() / "other");
  Swapping swapping(root.path() / "other");
  const auto swapped = kc::service::hold_data_folder(folder, swapping);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().error.operation(), "hold the machine data folder");
}

// The log is reached through the folder's handle, each step the entry itself:
// a link where it should be is refused and what it leads to is left alone. A
// log of its own from an earlier start is kept as the previous one, in place
// of an older one, and the new log starts empty.
TEST(ServiceDataFolder, TheLogIsOpenedThroughTheFolderAndNeverThroughALink) {
  namespace fs = std::filesystem;
  using kc::service::testing::read_bytes;
  using kc::service::testing::write_bytes;
  const auto earlier = [](const fs::path& folder) {
    fs::create_directories(folder / "logs");
    write_bytes(folder / "logs" / "service.log", "an earlier start");
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& theirs)> arrange;
    bool opens;
    std::optional<std::string> previous;  // what service.previous.log holds then; none: it is not there
    bool previous_lost = false;
  };
  const Case cases[] = {
      {"nothing there yet", [](const fs::path&, const fs::path&) {}, true, std::nullopt},
      {"an earlier start's log", [&](const fs::path& folder, const fs::path&) { earlier(folder); }, true,
       "an earlier start"},
      {"an earlier start's log and an older one",
       [&](const fs::path& folder, const fs::path&) {
         earlier(folder);
         write_bytes(folder / "logs" / "service.previous.log", "the start before");
       },
       true, "an earlier start"},
      {"the previous log a second name of someone's file",
       [&](const fs::path& folder, const fs::path& theirs) {
         earlier(folder);
         ASSERT_TRUE(::CreateHardLinkW((folder / "logs" / "service.previous.log").c_str(), theirs.c_str(), nullptr));
       },
       true, "an earlier start"},
      {"a folder under the previous log's name",
       [&](const fs::path& folder, const fs::path&) {
         earlier(folder);
         fs::create_directories(folder / "logs" / "service.previous.log");
       },
       true, std::nullopt, true},
      {"the log a second name of someone's file",
       [](const fs::path& folder, const fs::path& theirs) {
         fs::create_directories(folder / "logs");
         ASSERT_TRUE(::CreateHardLinkW((folder / "logs" / "service.log").c_str(), theirs.c_str(), nullptr));
       },
       false, std::nullopt},
      {"the log folder a file", [](const fs::path& folder, const fs::path&) { write_bytes(folder / "logs", "x"); },
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path folder = root.path() / "KESTAL Core";
    const fs::path theirs = root.path() / "theirs.txt";
    write_bytes(theirs, "theirs");
    fs::create_directories(folder);
    c.arrange(folder, theirs);
    kc::sys::Handle opened = kc::service::windows_folder_security().open_entry(folder);
    ASSERT_TRUE(opened);
    auto log = kc::service::open_log_file(opened.get(), L"service.log", folder);
    EXPECT_EQ(log.has_value(), c.opens);
    EXPECT_EQ(read_bytes(theirs), "theirs");
    const fs::path previous = folder / "logs" / "service.previous.log";
    if (c.previous) {
      EXPECT_EQ(read_bytes(previous), *c.previous);
    } else if (!c.previous_lost) {
      EXPECT_FALSE(fs::exists(previous));
    }
    if (!log) continue;
    EXPECT_EQ(log->previous_lost.has_value(), c.previous_lost);
    EXPECT_EQ(fs::file_size(folder / "logs" / "service.log"), 0u);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(log->file.get(), "line\n", 5, &written, nullptr));
    EXPECT_EQ(read_bytes(folder / "logs" / "service.log"), "line\n");
  }
  // A log folder that is a link (here one described so) is not entered.
  class LinkedLogs final : public BodySecurity {
  public:
    std::expected<kc::service::EntryInfo, kc::sys::SysError> describe(HANDLE entry, const fs::path& path) override {
      if (path.filename() == "logs") return kc::service::EntryInfo{.folder = true, .link = true};
      return FolderSecurity::describe(entry, path);
    }
  } linked;
  TempFolder root;
  const fs::path folder = root.path() / "KESTAL Core";
  fs::create_directories(folder / "logs");
  kc::sys::Handle opened = linked.open_entry(folder);
  ASSERT_TRUE(opened);
  const auto log = kc::service::open_log_file(opened.get(), L"service.log", folder, linked);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().operation(), "open logs");
  EXPECT_FALSE(fs::exists(folder / "logs" / "service.log"));
}

class BodyTest : public ::testing::Test {
protected:
  kc::service::BodyConfig config() {
    return kc::service::BodyConfig{.data_folder = folder_.path(),
                                   .modules = [this] { return scripted_modules({script_}); },
                                   .clock = clock_,
                                   .period = 100ms,
                                   .idle_limit_secs = 3,
                                   .pipe_name = pipe_,
                                   .security = security_};
  }
  std::future<kc::service::BodyEnd> start(kc::service::BodyConfig config) { return run_in_background(stop_, config); }
  std::expected<kc::ipc::IpcClient, kc::ipc::IpcError> connect() { return connect_to(pipe_); }

  TempFolder folder_;
  BodySecurity security_;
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
  EXPECT_NE(body.get().requests, nullptr);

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

// Said in the new log: what it replaced is gone.
TEST_F(BodyTest, AnEarlierLogThatCannotBeKeptIsSaidInTheNewOne) {
  std::filesystem::create_directories(folder_.path() / "logs" / "service.previous.log");
  kc::service::testing::write_bytes(folder_.path() / "logs" / "service.log", "an earlier start");
  auto body = start(config());
  ASSERT_TRUE(connect());
  stop_.request_stop();
  ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
  const auto lost = events_.with_message("the log of the start before could not be kept");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].level, kc::logging::Level::Warn);
  EXPECT_THAT(*lost[0].field("error"), ::testing::StartsWith("NtSetInformationFile failed: "));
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

// A service that can serve its pipe no more stops, rather than run on for the
// clients it still has, with an exit code of its own for the service manager.
TEST_F(BodyTest, APipeThatCanBeServedNoMoreStopsTheServiceWithItsOwnExitCode) {
  // Someone serves the name with its only instance: no other can be made.
  kc::sys::Handle held(
      ::CreateNamedPipeW(kc::sys::to_wide(pipe_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr));
  ASSERT_TRUE(held);
  auto body = start(config());
  ASSERT_EQ(body.wait_for(30s), std::future_status::ready);
  const kc::service::BodyEnd end = body.get();
  EXPECT_EQ(end.exit_code, kc::service::EXIT_PIPE_FAILED);
  EXPECT_EQ(end.exit_code, 11u);
  EXPECT_NE(end.requests, nullptr);
  const auto failed = events_.with_message("service pipe failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "kestal_core_service");
  EXPECT_THAT(*failed[0].field("error"), ::testing::StartsWith("pipe setup failed: "));
  EXPECT_TRUE(events_.with_message("stop requested").empty());
  EXPECT_TRUE(events_.with_message("idle, stopping").empty());
}

// The service's own pipe, with its real server, under 300 clients that hold
// it and send nothing (twenty of them the length of the largest frame): its
// threads stay within the server's limit, a fresh client is answered once
// their frame time is up, and the connections held do not keep it from its
// idle stop, which counts requests alone.
TEST_F(BodyTest, ThreeHundredIdleClientsNeitherHoldUpAFreshOneNorKeepTheServiceRunning) {
  using kc::ipc::testing::open_idle_clients;
  using kc::ipc::testing::own_thread_count;
  auto limited = config();
  limited.client_limits.frame_time = 1s;
  auto body = start(limited);
  {
    auto first = connect();
    ASSERT_TRUE(first) << first.error().text();
  }
  const std::size_t threads = own_thread_count();
  ASSERT_GT(threads, 0u);
  const auto length = open_idle_clients(pipe_, 20, kc::ipc::testing::length_only(kc::ipc::MAX_FRAME_BYTES));
  const auto idle = open_idle_clients(pipe_, 280);
  EXPECT_EQ(length.size() + idle.size(), 300u);
  EXPECT_LE(own_thread_count(), threads + kc::ipc::MAX_PIPE_CLIENTS + 2);

  std::expected<kc::ipc::IpcClient, kc::ipc::IpcError> fresh = std::unexpected(kc::ipc::IpcError::not_running());
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!fresh && std::chrono::steady_clock::now() < until) {
    fresh = kc::ipc::open_client(pipe_, kc::ipc::ClientOptions{.time_limit = 5s});
    if (!fresh) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_EQ(fresh->agent_version(), "0.2.0");
  EXPECT_EQ(kc::ipc::send_request(*fresh, Request::Apply{"power-throttling"}), Response(Response::Done{}));
  EXPECT_LE(own_thread_count(), threads + kc::ipc::MAX_PIPE_CLIENTS + 2);

  // The last request was at 5'000; every connection is still held, and the
  // fresh one says hello again later: no request.
  clock_.set(5'002);
  EXPECT_EQ(kc::ipc::send_request(*fresh, Request::Hello{kc::ipc::PROTOCOL_VERSION}),
            Response(Response::Hello{kc::ipc::PROTOCOL_VERSION, "0.2.0"}));
  clock_.set(5'003);
  ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(body.get().exit_code, 0u);
  EXPECT_EQ(events_.with_message("idle, stopping").size(), 1u);
}

// A user whose requests fail as fast as they can be sent, on connection
// after connection, fills no more of the service's log than their account's
// share: the first lines of each kind a connection, then a count, and nothing
// more once the share is spent; the service's own stop is written after it.
TEST_F(BodyTest, OneUsersFailedRequestsCannotFillTheServicesLog) {
  auto limited = config();
  limited.client_limits.shares->log.account_bytes = 8 * 1024;
  auto body = start(limited);
  // A failed expectation below still ends the body, before its future is waited for.
  const std::unique_ptr<kc::service::StopSignal, void (*)(kc::service::StopSignal*)> stop_at_end(
      &stop_, [](kc::service::StopSignal* stop) { stop->request_stop(); });
  constexpr int kConnections = 30, kRequests = 30;
  for (int c = 0; c < kConnections; ++c) {
    auto client = connect();
    ASSERT_TRUE(client) << client.error().text();
    for (int k = 0; k < kRequests; ++k) {
      const auto reply = kc::ipc::send_request(*client, Request::Apply{"no-such-module"});
      ASSERT_TRUE(reply && std::holds_alternative<Response::Error>(*reply));
    }
  }
  const auto spent = [&] {
    return events_.with_message("log share of a client account used up; its later events are not written");
  };
  ASSERT_TRUE(kc::sys::testing::eventually([&] { return !spent().empty(); }, 20s));
  EXPECT_EQ(spent().size(), 1u);
  EXPECT_THAT(*spent()[0].field("account"), ::testing::StartsWith("S-1-5-"));
  EXPECT_EQ(*spent()[0].field("limit_bytes"), "8192");
  const auto failed = events_.with_message("request failed");
  EXPECT_LT(failed.size(), static_cast<std::size_t>(kConnections * 5));
  const auto counted = events_.with_message("events of a client not written");
  ASSERT_FALSE(counted.empty());
  EXPECT_EQ(*counted[0].field("count"), std::to_string(kRequests - 5));
  EXPECT_EQ(*counted[0].field("message"), "request failed");

  clock_.set(5'003);
  ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(events_.with_message("idle, stopping").size(), 1u);
}

// A service that cannot serve its pipe at all stops at once, with the exit
// code of one whose pipe can be served no more, and says why.
TEST_F(BodyTest, APipeThatCannotBeServedAtAllEndsTheBodyAtOnceWithItsOwnExitCode) {
  struct Case {
    const char* name;
    std::function<void(kc::service::BodyConfig&)> break_it;
    const char* message;
    const char* error;
  };
  const Case cases[] = {
      {"a descriptor that does not convert",
       [](kc::service::BodyConfig& broken) { broken.pipe_sddl = "not a descriptor"; }, "cannot create the service pipe",
       "pipe setup failed: "},
      {"a thread that cannot be started",
       [](kc::service::BodyConfig& broken) {
         broken.start_thread = [](LPTHREAD_START_ROUTINE, void*) {
           ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
           return kc::sys::Handle();
         };
       },
       "cannot start the pipe thread", "CreateThread failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedEvents events;
    auto broken = config();
    c.break_it(broken);
    auto body = start(broken);
    ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
    const kc::service::BodyEnd end = body.get();
    EXPECT_EQ(end.exit_code, kc::service::EXIT_PIPE_FAILED);
    const auto failed = events.with_message(c.message);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, kc::logging::Level::Error);
    EXPECT_THAT(*failed[0].field("error"), ::testing::StartsWith(c.error));
    EXPECT_TRUE(events.with_message("idle, stopping").empty());
    EXPECT_FALSE(kc::ipc::open_client(pipe_));
  }
}

// Before the service logs or opens its store, its data folder is made its
// own as the set-up makes it: made protected when missing, set aside with all
// it holds when a user made it or could change it, links inside removed; a
// store users could have changed is never restored from, nor is anything
// written through a link. A folder that cannot be made its own gets nothing
// written to it and is not served: the body ends at once with exit code 10.
TEST(ServiceDataFolder, IsMadeTheServicesOwnBeforeAnythingIsWrittenThere) {
  namespace fs = std::filesystem;
  constexpr std::string_view kPlanted = R"({"power-throttling":{"planted":1}})";
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere, BodySecurity&)> arrange;
    bool set_aside = false;
    bool served = true;
    bool made_anew = true;
    const char* error = "SetKernelObjectSecurity failed: ";  // why it is not served
  };
  // A folder with a store that records an original of the module.
  const auto with_store = [&](const fs::path& folder) {
    fs::create_directories(folder / "logs");
    kc::service::testing::write_bytes(folder / "snapshots.json", kPlanted);
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&, BodySecurity&) {}},
      {"made by a user",
       [&](const fs::path& folder, const fs::path&, BodySecurity& security) {
         with_store(folder);
         security.users_own.insert(folder);
       },
       true},
      {"made with the list its parent hands down",
       [&](const fs::path& folder, const fs::path&, BodySecurity& security) {
         with_store(folder);
         security.users_may_change.insert(folder);
       },
       true},
      {"holding links to files elsewhere",
       [&](const fs::path& folder, const fs::path& elsewhere, BodySecurity&) {
         fs::create_directories(folder / "logs");
         ASSERT_TRUE(
             ::CreateHardLinkW((folder / "logs" / "service.log").c_str(), (elsewhere / "theirs.log").c_str(), nullptr));
         ASSERT_TRUE(
             ::CreateHardLinkW((folder / "snapshots.json").c_str(), (elsewhere / "theirs.json").c_str(), nullptr));
       },
       false, true, false},
      {"that cannot be made its own",
       [&](const fs::path& folder, const fs::path&, BodySecurity& security) {
         fs::create_directories(folder);
         security.refuse = true;
       },
       false, false, false},
      // No later run would know where the store went.
      {"made by a user, where the store's going aside cannot be recorded",
       [&](const fs::path& folder, const fs::path&, BodySecurity& security) {
         with_store(folder);
         security.users_own.insert(folder);
         security.refuse_record = true;
       },
       true, false, true, "WriteFile failed: "},
  };
  // A case's failed assertion ends that case alone.
  const auto check = [&](const Case& c) {
    TempFolder root;
    const fs::path folder = root.path() / "KESTAL Core";
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    kc::service::testing::write_bytes(elsewhere / "theirs.log", "theirs");
    kc::service::testing::write_bytes(elsewhere / "theirs.json", kPlanted);
    auto script = std::make_shared<Script>();
    script->id = "power-throttling";
    BodySecurity security;
    FakeClock clock(5'000);
    c.arrange(folder, elsewhere, security);
    CapturedEvents events;
    kc::service::testing::RecordedEventLog event_log;
    kc::service::StopSignal stop;
    const std::string pipe = unique_pipe();
    auto body = run_in_background(stop, config_over(folder, script, clock, pipe, security, event_log));

    if (!c.served) {
      ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
      const kc::service::BodyEnd end = body.get();
      EXPECT_EQ(end.exit_code, 10u);
      EXPECT_EQ(end.requests, nullptr);
      std::error_code code;
      EXPECT_TRUE(fs::is_empty(folder, code)) << code.message();
      EXPECT_TRUE(events.events().empty());
      EXPECT_FALSE(kc::ipc::open_client(pipe));
      // Where an administrator finds it: which folder, and why.
      ASSERT_EQ(event_log.texts.size(), 1u);
      EXPECT_THAT(event_log.texts[0],
                  ::testing::StartsWith("the machine data folder could not be made its own role=service folder=" +
                                        kc::sys::to_utf8(folder.wstring()) + " error=" + c.error));
      if (c.set_aside) {
        EXPECT_THAT(event_log.texts[0],
                    ::testing::HasSubstr(" aside=" + kc::sys::to_utf8(folder.wstring()) + ".untrusted-"));
      }
      return;
    }
    EXPECT_TRUE(event_log.texts.empty());
    auto client = connect_to(pipe);
    ASSERT_TRUE(client) << client.error().text();
    // No record of the module here: nothing is restored from what a user planted.
    const auto reverted = kc::ipc::send_request(*client, Request::Revert{"power-throttling"});
    ASSERT_TRUE(reverted);
    EXPECT_EQ(*reverted, Response(Response::Done{}));
    EXPECT_EQ(script->reverts, 0);
    stop.request_stop();
    ASSERT_EQ(body.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(body.get().exit_code, 0u);

    EXPECT_EQ(kc::service::testing::read_bytes(elsewhere / "theirs.log"), "theirs");
    EXPECT_EQ(kc::service::testing::read_bytes(elsewhere / "theirs.json"), kPlanted);
    // With error codes: a log that is missing fails this case, not the table.
    std::error_code code;
    EXPECT_TRUE(fs::is_regular_file(folder / "logs" / "service.log", code)) << code.message();
    EXPECT_EQ(fs::hard_link_count(folder / "logs" / "service.log", code), 1u) << code.message();
    EXPECT_EQ(events.with_message("service starting").size(), 1u);
    if (c.made_anew) {
      // Protected from its creation: the real judgement trusts its list.
      auto& real = kc::service::windows_folder_security();
      kc::sys::Handle made = real.open_entry(folder);
      ASSERT_TRUE(made);
      const auto list = real.trusted_access_list(made.get(), folder);
      ASSERT_TRUE(list) << kc::sys::format_sys_error(list.error());
      EXPECT_TRUE(*list);
    }
    const auto aside = events.with_message("machine data folder set aside");
    ASSERT_EQ(aside.size(), c.set_aside ? 1u : 0u);
    if (c.set_aside) {
      EXPECT_EQ(*aside[0].field("store"), "true");
      EXPECT_EQ(
          kc::service::testing::read_bytes(fs::path(kc::sys::to_wide(*aside[0].field("aside"))) / "snapshots.json"),
          kPlanted);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// One start of the service over `folder`, as any user may cause: a revert of
// the module, then an apply, each answered, then the stop.
struct RevertThenApply {
  std::expected<Response, kc::ipc::IpcError> reverted = std::unexpected(kc::ipc::IpcError::not_running());
  std::expected<Response, kc::ipc::IpcError> applied = std::unexpected(kc::ipc::IpcError::not_running());
};
RevertThenApply revert_then_apply(const std::filesystem::path& folder, const std::shared_ptr<Script>& script,
                                  const FakeClock& clock, BodySecurity& security, kc::service::EventLog& event_log) {
  kc::service::StopSignal stop;
  const std::string pipe = unique_pipe();
  auto body = run_in_background(stop, config_over(folder, script, clock, pipe, security, event_log));
  RevertThenApply answers;
  auto client = connect_to(pipe);
  EXPECT_TRUE(client) << client.error().text();
  if (client) {
    answers.reverted = kc::ipc::send_request(*client, Request::Revert{"power-throttling"});
    answers.applied = kc::ipc::send_request(*client, Request::Apply{"power-throttling"});
  }
  stop.request_stop();
  EXPECT_EQ(body.wait_for(5s), std::future_status::ready);
  return answers;
}

// A data folder that a standard user made while it was missing, with a store
// and a record of their own: the service sets it aside, and what they made
// there keeps nobody's optimized setting from being restored, in this run or
// a later one.
TEST(ServiceDataFolder, AFolderAUserPlantedHoldsNoStoreForTheService) {
  namespace fs = std::filesystem;
  TempFolder root;
  const fs::path folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  BodySecurity security;
  for (const char* name : {"snapshots.json", "set-aside.txt"}) {
    kc::service::testing::write_bytes(folder / name, R"({"power-throttling":{"value":0}})");
    security.owners.names[name] = std::string(kc::service::testing::kUserSid);
  }
  security.owners.folder = std::string(kc::service::testing::kUserSid);
  security.users_own.insert(folder);
  auto script = std::make_shared<Script>();
  script->id = "power-throttling";
  script->optimal = true;
  FakeClock clock(5'000);
  kc::service::testing::RecordedEventLog event_log;
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the run that sets it aside" : "a later run");
    CapturedEvents events;
    const auto answers = revert_then_apply(folder, script, clock, security, event_log);
    security.users_own.clear();
    EXPECT_EQ(answers.reverted, Response(Response::Done{}));
    EXPECT_EQ(answers.applied, Response(Response::Done{}));
    EXPECT_TRUE(events.with_message("recorded originals may be only in a folder set aside").empty());
    const auto aside = events.with_message("machine data folder set aside");
    ASSERT_EQ(aside.size(), first ? 1u : 0u);
    if (first) {
      EXPECT_EQ(*aside[0].field("store"), "false");
    }
  }
}

// A store set aside with its folder may hold the only originals: the service
// over the fresh folder neither reports a setting restored for nothing nor
// records an optimized value as its original, in this run or a later one.
TEST(ServiceDataFolder, AStoreSetAsideKeepsTheServiceFromTakingAnOptimizedSettingForItsOriginal) {
  namespace fs = std::filesystem;
  TempFolder root;
  const fs::path folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  kc::service::testing::write_bytes(folder / "snapshots.json", R"({"power-throttling":{"value":0}})");
  BodySecurity security;
  security.users_may_change.insert(folder);
  auto script = std::make_shared<Script>();
  script->id = "power-throttling";
  script->optimal = true;
  FakeClock clock(5'000);
  kc::service::testing::RecordedEventLog event_log;

  for (const char* run : {"the run that sets it aside", "a later run"}) {
    SCOPED_TRACE(run);
    CapturedEvents events;
    const auto [reverted, applied] = revert_then_apply(folder, script, clock, security, event_log);
    security.users_may_change.clear();

    ASSERT_TRUE(reverted && applied);
    const auto* refused = std::get_if<Response::Error>(&*reverted);
    ASSERT_NE(refused, nullptr);
    const auto* failed = std::get_if<kc::ipc::ProtocolError::Failed>(&refused->error);
    ASSERT_NE(failed, nullptr);
    EXPECT_THAT(failed->detail, ::testing::StartsWith(std::string(kc::ipc::ORIGINAL_IN_COPY)));
    const auto warned = events.with_message("recorded originals may be only in a folder set aside");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_THAT(failed->detail, ::testing::HasSubstr(*warned[0].field("aside")));
    EXPECT_EQ(*applied, Response(Response::Done{}));
    EXPECT_EQ(script->reverts, 0);
    EXPECT_EQ(script->applies, 0);
    EXPECT_FALSE(fs::exists(folder / "snapshots.json"));
    EXPECT_EQ(
        kc::service::testing::read_bytes(fs::path(kc::sys::to_wide(*warned[0].field("aside"))) / "snapshots.json"),
        R"({"power-throttling":{"value":0}})");
  }
}

}  // namespace
