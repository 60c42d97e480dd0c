/*
 * Tests the logging library in two ways. Formatting, cutting, the size limit and capturing are
 * checked within the test process. What affects a whole process, such as the installed subscriber,
 * the filter from the environment and a panic, runs in a child: the same executable started with
 * --child, a scenario name and a base folder. The child plays its scenario in run_child, and the
 * parent waits for it and then reads logs/agent.log under that folder.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/logging/peer_log.hpp"

namespace fs = std::filesystem;
using kc::logging::CapturedEvents;
using kc::logging::Field;
using kc::logging::Level;

// ---- child side -------------------------------------------------------------

int run_child(int argc, char** argv) {
  // The scenario is argv[2] and the base folder argv[3]. 98 stands for missing arguments and 99
  // for an unknown scenario, both apart from the 3 of a panic.
  if (argc < 4) return 98;
  const std::string scenario = argv[2];
  const fs::path base = argv[3];
  // Reports no failure: without a usable folder the scenario still runs, only without a log.
  kc::logging::init_logging("agent", base);
  if (scenario == "levels") {
    kc::logging::debug("kc_engine", "debug event");
    kc::logging::info("kc_engine", "info event");
    kc::logging::warn("kc_engine", "warn event");
    kc::logging::info("kestal_core::handler", "handler info");
    kc::logging::warn("kestal_core::handler", "handler warn");
    kc::logging::error("kestal_core::handler", "handler error");
    return 0;
  }
  if (scenario == "message") {
    // The text is one argument more than the other scenarios take, so callers pass three strings.
    kc::logging::info("kc_engine", argv[4]);
    return 0;
  }
  if (scenario == "long-ids") {
    // As a handler logs a peer's requests for a module id as long as a frame.
    const std::string id(1'000'000, 'x');
    // The parent counts these fifty events as fifty lines.
    for (int k = 0; k < 50; ++k) {
      kc::logging::error("kestal_core::handler", "request failed",
                         {kc::logging::display("error", "unknown module `" + id + "`")});
    }
    return 0;
  }
  if (scenario == "fill") {
    kc::logging::info("kc_engine", "first event");
    const std::string filler(900, 'f');
    // Counts only the filler's 900 bytes per event and goes 1 MiB past the limit.
    for (std::uint64_t k = 0; k * 900 < kc::logging::kMaxLogFileBytes + (1u << 20); ++k) {
      kc::logging::info("kc_engine", "filler", {kc::logging::display("k", k), kc::logging::display("text", filler)});
    }
    return 0;
  }
  if (scenario == "hold") {
    // Keeps the file open until the parent sets the named event.
    kc::logging::info("kc_engine", "first run");
    // The parent must have created this event under the same name before it starts the child;
    // otherwise the child does not wait at all.
    HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, L"Local\\kc-logging-test-hold");
    // Four minutes, longer than the two for which the parent looks for the first line, so the file
    // is still held open when the second process starts.
    if (go != nullptr) ::WaitForSingleObject(go, 240000);
    kc::logging::info("kc_engine", "first run again");
    return 0;
  }
  if (scenario == "panic-thread") {
    std::thread([] {
      // An exception that leaves a thread's function calls std::terminate on that same thread, so
      // the handler finds this name. The return below is not reached.
      kc::logging::set_thread_name("ipc-client");
      throw std::runtime_error("handler exploded");
    }).join();
    return 0;
  }
  if (scenario == "panic-call") {
    kc::logging::panic("invariant broken");
  }
  if (scenario == "peer-flood") {
    // A server's own start, then its peers as hard as they can: one account
    // connection after connection, then many accounts, each request a failure
    // with a long error; then its own stop, and a panic while a spent peer is served.
    kc::logging::info("kestal_core_service", "service starting");
    // One object for all connections: the byte budgets have to outlast the single scopes, or a
    // client could start afresh by reconnecting.
    auto shares = std::make_shared<kc::logging::PeerShares>();
    const std::string error(900, 'e');
    const auto connection = [&](const std::string& account) {
      std::thread([&] {
        // Made inside the thread, because a scope applies to the thread that constructs it.
        const kc::logging::PeerScope scope(shares, account);
        // Ten rounds of twelve texts make 120 events per connection; the repeats are what the
        // limit per message holds back.
        for (int k = 0; k < 10; ++k) {
          for (const char* message :
               {"request failed", "dropping client after bad frame", "state probe failed", "could not encode response",
                "client went away", "refusing client", "revert failed", "could not restore", "a", "b", "c", "d"}) {
            kc::logging::error("kestal_core_service::handler", message, {kc::logging::display("error", error)});
          }
        }
      }).join();
    };
    for (int k = 0; k < 100; ++k) connection("S-1-5-21-1-2-3-1001");
    // Twenty accounts with 262144 bytes each could take 5242880, more than the 4194304 for all
    // clients together, so the common share has to run out.
    for (int account = 0; account < 20; ++account) {
      for (int k = 0; k < 6; ++k) connection("S-1-5-21-9-" + std::to_string(account));
    }
    // The main thread has no scope, so this event is not charged to the clients.
    kc::logging::info("kestal_core_service", "idle, stopping", {kc::logging::display("idle_secs", 60)});
    std::thread([&] {
      // This account's share is long used up, yet the panic must still be written, because
      // log_panic goes past the scope.
      const kc::logging::PeerScope scope(shares, "S-1-5-21-1-2-3-1001");
      kc::logging::set_thread_name("ipc-client");
      throw std::runtime_error("handler exploded");
    }).join();
    return 0;
  }
  return 99;
}

// ---- parent side ------------------------------------------------------------

namespace {

fs::path self_path() {
  wchar_t buffer[MAX_PATH];
  ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return buffer;
}

// The process id keeps test runs at the same time apart, and the counter the folders within one
// run.
struct TempFolder {
  TempFolder() {
    static int counter = 0;
    path = fs::temp_directory_path() /
           ("kc-logging-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw for a file that cannot be removed, which
    // matters in a destructor.
    fs::remove_all(path, ec);
  }
  fs::path path;
};

struct Child {
  PROCESS_INFORMATION info{};
  // Call it once only, as it closes both handles. A child that has not ended within two minutes,
  // or never started, gives 0xFFFFFFFF.
  DWORD wait() {
    DWORD code = 0xFFFFFFFF;
    if (::WaitForSingleObject(info.hProcess, 120'000) == WAIT_OBJECT_0) ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(info.hThread);
    return code;
  }
};

// Arguments are put in quotes as they stand, so none may hold a quote or end in a backslash.
Child start_child(const std::vector<std::wstring>& args) {
  std::wstring command = L"\"" + self_path().wstring() + L"\" --child";
  for (const auto& a : args) command += L" \"" + a + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  Child child;
  // A start that a loaded machine refuses is tried again: what these tests
  // show is how the log is shared, not how processes start.
  DWORD error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // CreateProcessW may write to the command line, hence the modifiable buffer. The null
    // environment hands the child the parent's own, which is how ScopedEnv reaches it.
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &child.info)) {
      return child;
    }
    // Read before Sleep, which could change the last error.
    error = ::GetLastError();
    ::Sleep(200);
  }
  // The child returned here has a null process handle, which callers can test for.
  ADD_FAILURE() << "CreateProcessW failed with " << error;
  return child;
}

DWORD run_child_process(const std::vector<std::wstring>& args) { return start_child(args).wait(); }

// A file that does not exist yet reads as empty, so a caller may poll for its content. Binary mode
// keeps the line ends as written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> messages_of(const std::string& log) {
  // Each line: time, level (5 wide), message ...
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // The time takes 27 characters, then a space, five for the level and another space: the
    // message starts at 34.
    if (line.size() > 34) out.push_back(line.substr(34));
  }
  return out;
}

// Sets a variable for its lifetime; a null value unsets it. The destructor removes the variable
// and does not bring back an earlier value. Only the name's pointer is kept, so it must outlive
// the object.
class ScopedEnv {
public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) { ::SetEnvironmentVariableW(name, value); }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_, nullptr); }

private:
  const wchar_t* name_;
};

TEST(LogLineTest, FormatIsExact) {
  const std::vector<Field> fields = {
      kc::logging::display("module", "game-mode"), kc::logging::quoted("version", "0.2.0"),
      kc::logging::debug_form("error", "Failed { module: None }"), kc::logging::display("count", 42)};
  const kc::logging::Event event{Level::Info, "kc_engine", "applied", fields};
  // 2026-03-01T08:15:30.123456Z
  EXPECT_EQ(kc::logging::format_line(event, 1772352930123456),
            "2026-03-01T08:15:30.123456Z  INFO applied module=game-mode version=\"0.2.0\" "
            "error=Failed { module: None } count=42\n");

  // Time 0 is the epoch itself. The two spaces before WARN are the separator and the padding of
  // the level.
  const kc::logging::Event warn{Level::Warn, "t", "w", {}};
  EXPECT_EQ(kc::logging::format_line(warn, 0), "1970-01-01T00:00:00.000000Z  WARN w\n");
  const kc::logging::Event err{Level::Error, "t", "e", {}};
  // 2000 is a leap year although it ends a century, and 29 February is the last day of the
  // March-based year that the date conversion uses.
  EXPECT_EQ(kc::logging::format_line(err, 951782400000001), "2000-02-29T00:00:00.000001Z ERROR e\n");
  const kc::logging::Event dbg{Level::Debug, "t", "d", {}};
  // The last microsecond of a year: one step of wrong rounding in any part would show.
  EXPECT_EQ(kc::logging::format_line(dbg, 4102444799999999), "2099-12-31T23:59:59.999999Z DEBUG d\n");
}

// A text value from a peer can neither start a line of its own nor pass for
// further fields: one that could be misread is quoted, with its control
// characters, C1 controls and line separators escaped; every other value
// stands as it is, as the log has always written it.
TEST(LogLineTest, DisplayValuesThatCouldBeMisreadAreQuoted) {
  const struct {
    const char* name;
    // A std::string, because one case holds a null byte and needs its length of 10 given.
    std::string value;
    // Literals are split after a hex escape where the next letter would otherwise be read as
    // another hex digit.
    std::string written;
  } cases[] = {
      {"a module id", "game-mode", "game-mode"},
      {"an error text", "module `power-plan` failed: RegSetKeyValueW failed: Access is denied. (0x80070005)",
       "module `power-plan` failed: RegSetKeyValueW failed: Access is denied. (0x80070005)"},
      {"a path", "C:\\Program Files\\KESTAL Core", "C:\\Program Files\\KESTAL Core"},
      {"an equals sign without a space before it", "a=b", "a=b"},
      {"Arabic", "\xD8\xB9 \xD8\xB9", "\xD8\xB9 \xD8\xB9"},
      {"a further field", "x module=forged", "\"x module=forged\""},
      {"a quote that would end it early", "x\" ok=\"y", "\"x\\\" ok=\\\"y\""},
      {"a leading quote", "\"x", "\"\\\"x\""},
      {"nothing", "", "\"\""},
      {"a forged line", "x\n2026-03-01T08:15:30.000000Z ERROR forged",
       "\"x\\n2026-03-01T08:15:30.000000Z ERROR forged\""},
      {"C0 controls and a backslash", std::string("a\rb\tc\0d\x1b\x7f\\", 10), "\"a\\rb\\tc\\0d\\u{1b}\\u{7f}\\\\\""},
      {"a C1 control",
       "a\xC2\x85"
       "b",
       "\"a\\u{85}b\""},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\\u{2028}b\\u{2029}\""},
      {"bytes that are not UTF-8",
       "a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kc::logging::format_message("m", {kc::logging::display("v", c.value)}), "m v=" + c.written);
  }
  // Rendered values stand as rendered, their control characters escaped all the same.
  const std::vector<Field> rendered{kc::logging::quoted("q", "q\n"),
                                    kc::logging::debug_form("e", "A { b: \"\xC2\x85\" }"),
                                    Field{"raw", "x\ny", kc::logging::FieldForm::Rendered}};
  // The last field is built by hand, with a raw line break: format_message must escape it by
  // itself and not rely on the functions that make fields.
  EXPECT_EQ(kc::logging::format_message("m", rendered), "m q=\"q\\n\" e=A { b: \"\\u{85}\" } raw=x\\ny");
}

// What a peer sends may be as long as a frame: the line holds its start only.
TEST(LogLineTest, LongValuesAndMessagesAreCut) {
  // The ellipsis takes three bytes of the maximum: at 5, "abcdefgh" keeps two letters. In the
  // third case two bytes would split the Arabic letter, so only "a" stays; in the fourth the cut
  // falls between two letters and both bytes of the first are kept.
  const struct {
    std::string text;
    std::size_t max;
    std::string cut;
  } cases[] = {
      {"abcdefgh", 5, "ab\xE2\x80\xA6"},
      {"abcde", 5, "abcde"},
      {"a\xD9\x85\xD8\xB1x", 5, "a\xE2\x80\xA6"},
      {"ab\xD9\x85\xD8\xB1xy", 7, "ab\xD9\x85\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(kc::logging::cut_text(c.text, c.max), c.cut) << c.text;

  const std::string huge(1'000'000, 'x');
  const Field field = kc::logging::display("module", huge);
  // Exactly the maximum, since in plain ASCII the cut never has to move back.
  EXPECT_EQ(field.value.size(), kc::logging::kMaxFieldBytes);
  EXPECT_TRUE(field.value.ends_with("x\xE2\x80\xA6"));
  // The two bytes more are the quotes around the value.
  EXPECT_LE(kc::logging::quoted("q", huge).value.size(), kc::logging::kMaxFieldBytes + 2);
  EXPECT_LE(kc::logging::debug_form("d", huge).value.size(), kc::logging::kMaxFieldBytes);
  // However a field was made, and whatever the message.
  const std::vector<Field> made{{"a", huge}, {"b", huge, kc::logging::FieldForm::Rendered}};
  const kc::logging::Event event{Level::Error, "t", huge, made};
  // One plain field counts once and a rendered one up to eight times, which makes nine. The frame
  // of 35 bytes and the two names with their space and equals sign, 6 bytes, fit within the 64.
  EXPECT_LT(kc::logging::format_line(event, 0).size(),
            kc::logging::kMaxMessageBytes + 9 * kc::logging::kMaxFieldBytes + 64);
}

TEST(LogLineTest, QuotedEscapes) {
  EXPECT_EQ(kc::logging::quote("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  // The length is given because the literal starts with a null byte, where a plain C string would
  // end.
  EXPECT_EQ(kc::logging::quote(std::string("\0\x01\x7f", 3)), R"("\0\u{1}\u{7f}")");
  EXPECT_EQ(kc::logging::quote("\xD8\xB9"), "\"\xD8\xB9\"");
  // A C1 control and a line separator are escaped, while 0xFE, which is not valid UTF-8, becomes
  // the replacement character.
  EXPECT_EQ(kc::logging::quote("\xC2\x9B\xE2\x80\xA8\xFE"), "\"\\u{9b}\\u{2028}\xEF\xBF\xBD\"");
}

// A sink in memory.
class MemorySink final : public kc::logging::LogSink {
public:
  explicit MemorySink(std::string& out) : out_(out) {}
  void write(std::string_view line) override { out_ += line; }

private:
  // A reference, so the test can still read the text after the sink has been moved into the
  // limiter. The string must outlive the sink.
  std::string& out_;
};

TEST(LogLineTest, ALimitedSinkKeepsItsBeginningAndSaysWhereItStopped) {
  std::string written;
  auto sink = kc::logging::size_limited(std::make_unique<MemorySink>(written), 400);
  for (int k = 0; k < 20; ++k) sink->write(fmt::format("line {:02} {}\n", k, std::string(20, 'x')));
  EXPECT_LE(written.size(), 400u);
  EXPECT_TRUE(written.starts_with("line 00 "));
  EXPECT_THAT(written, ::testing::EndsWith(" WARN log size limit reached; later events are not written "
                                           "limit_bytes=400\n"));
  // Every line up to the notice, then none: the notice has room of its own.
  const auto lines = std::count(written.begin(), written.end(), '\n');
  ASSERT_GE(lines, 2);
  EXPECT_NE(written.find(fmt::format("line {:02} ", lines - 2)), std::string::npos);
  EXPECT_EQ(written.find(fmt::format("line {:02} ", lines - 1)), std::string::npos);
}

// Without a payload the text ends at the column, with no colon or line break after it.
TEST(LogLineTest, PanicInfo) {
  EXPECT_EQ(kc::logging::format_panic_info("src/a.cpp", 3, 7, "boom"), "panicked at src/a.cpp:3:7:\nboom");
  EXPECT_EQ(kc::logging::format_panic_info("src/a.cpp", 3, 7, ""), "panicked at src/a.cpp:3:7");
}

TEST(CapturedEventsTest, CapturesFromAnyThreadWhateverTheLevel) {
  CapturedEvents captured;
  // No level is too low here: while a capture is alive it gets the event before any installed
  // subscriber or filter is asked.
  kc::logging::debug("kc_ipc::server", "client went away");
  std::thread([] {
    // The thread is joined before events() is called, so this is surely the second event.
    kc::logging::warn("kc_ipc::server", "dropping client after bad frame", {kc::logging::display("error", "x")});
  }).join();
  const auto events = captured.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Debug);
  EXPECT_EQ(events[1].target, "kc_ipc::server");
  // ASSERT, because the next line would dereference a null pointer.
  ASSERT_NE(events[1].field("error"), nullptr);
  EXPECT_EQ(*events[1].field("error"), "x");
}

TEST(LogFileTest, FilterFromEnvironment) {
  const struct {
    const wchar_t* value;  // null: unset
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, {"info event", "warn event", "handler info", "handler warn", "handler error"}},
      {L"debug", {"debug event", "info event", "warn event", "handler info", "handler warn", "handler error"}},
      {L"debug,kc_engine=loud", {"info event", "warn event", "handler info", "handler warn", "handler error"}},
      {L"warn,kestal_core::handler=error", {"warn event", "handler error"}},
  };
  for (const auto& c : cases) {
    TempFolder base;
    ScopedEnv env(L"KESTAL_LOG", c.value);
    // Must run while env is in scope: the child takes over the environment as it is at its start.
    ASSERT_EQ(run_child_process({L"levels", base.path.wstring()}), 0u);
    EXPECT_EQ(messages_of(read_file(base.path / "logs" / "agent.log")), c.expected)
        << (c.value ? fs::path(c.value).string() : "unset");
  }
}

TEST(LogFileTest, SecondStartTruncatesAndSharesTheFile) {
  TempFolder base;
  const fs::path log = base.path / "logs" / "agent.log";
  // Manual reset and not yet set, and created before the child starts, so the child finds it and
  // waits.
  HANDLE hold = ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\kc-logging-test-hold");
  ASSERT_NE(hold, nullptr);
  Child first = start_child({L"hold", base.path.wstring()});
  ASSERT_NE(first.info.hProcess, nullptr);
  // Until the first process has written, with a deadline on the clock that a
  // start on a loaded machine stays well within.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       read_file(log).find("first run") == std::string::npos && std::chrono::steady_clock::now() < until;) {
    ::Sleep(50);
  }
  ASSERT_NE(read_file(log).find("first run"), std::string::npos);

  // The first process still has the file open: the second must open and empty it all the same.
  ASSERT_EQ(run_child_process({L"message", base.path.wstring(), L"second run"}), 0u);
  // The first process is still waiting and has not written again, so its line can only be gone
  // because the second start emptied the file.
  const std::string after_second = read_file(log);
  EXPECT_EQ(after_second.find("first run"), std::string::npos);
  EXPECT_NE(after_second.find("second run"), std::string::npos);

  ::SetEvent(hold);
  EXPECT_EQ(first.wait(), 0u);
  ::CloseHandle(hold);
  // Escape followed by a bracket starts a terminal colour sequence; the file must hold plain text.
  EXPECT_EQ(read_file(log).find("\x1b["), std::string::npos);
}

// However much a peer makes a program log, its file stays bounded: each
// value is cut, and the file stops at its limit, keeping how the run began.
TEST(LogFileTest, WhatAPeerSendsNeverFillsTheDisk) {
  {
    // A block of its own, so this folder is removed before the large file is written.
    TempFolder base;
    ASSERT_EQ(run_child_process({L"long-ids", base.path.wstring()}), 0u);
    const std::string log = read_file(base.path / "logs" / "agent.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 50);
    // The frame, the message and the field's name take 56 bytes, so 100 per line beside the value
    // is enough.
    EXPECT_LT(log.size(), 50 * (kc::logging::kMaxFieldBytes + 100));
  }
  TempFolder base;
  ASSERT_EQ(run_child_process({L"fill", base.path.wstring()}), 0u);
  const std::string log = read_file(base.path / "logs" / "agent.log");
  EXPECT_LE(log.size(), kc::logging::kMaxLogFileBytes);
  // The file falls short of its limit by less than the one line that did not fit, here under 1000
  // bytes.
  EXPECT_GT(log.size(), kc::logging::kMaxLogFileBytes - 2048);
  EXPECT_THAT(log.substr(0, 60), ::testing::HasSubstr(" INFO first event\n"));
  EXPECT_THAT(log, ::testing::EndsWith(fmt::format(" WARN log size limit reached; later events are not written "
                                                   "limit_bytes={}\n",
                                                   kc::logging::kMaxLogFileBytes)));
}

// The peers of a server cannot fill its log: what remains of the limit takes
// the program's own events, and a panic while a peer is served, whatever
// the peers made it log before.
TEST(LogFileTest, APeersFloodLeavesRoomForTheProgramsOwnEvents) {
  TempFolder base;
  // The scenario ends in an uncaught exception; 0 would mean that the exception did not end the
  // process.
  EXPECT_NE(run_child_process({L"peer-flood", base.path.wstring()}), 0u);
  const std::string log = read_file(base.path / "logs" / "agent.log");
  // Looked for, not compared: the file is megabytes long.
  const auto holds = [&](std::string_view text) { return log.find(text) != std::string::npos; };
  // The 64 KiB on top leave room for what is not charged to the clients: the notices, the
  // program's own events and the panic.
  EXPECT_LT(log.size(), kc::logging::PeerLogLimits{}.all_bytes + 64 * 1024);
  // The clients' share has to run out before the limit of the whole file does, or the program's
  // own events would be lost.
  EXPECT_FALSE(holds("log size limit reached"));
  const std::string first_line = log.substr(0, log.find('\n') + 1);
  EXPECT_TRUE(first_line.ends_with(" INFO service starting\n")) << first_line;
  EXPECT_TRUE(holds(" INFO idle, stopping idle_secs=60\n"));
  EXPECT_TRUE(holds(":\nhandler exploded thread=\"ipc-client\"\n"));
  EXPECT_TRUE(
      holds(" WARN log share of a client account used up; its later events are not written "
            "account=S-1-5-21-1-2-3-1001 limit_bytes=262144\n"));
  EXPECT_TRUE(
      holds(" WARN log share of the clients used up; their later events are not written "
            "limit_bytes=4194304\n"));
}

TEST(LogFileTest, UnwritableBaseFolderRunsWithoutLog) {
  TempFolder base;
  const fs::path blocker = base.path / "file";
  // A plain file in place of a folder makes create_directories fail. The temporary stream closes
  // it at the end of the statement.
  std::ofstream(blocker) << "not a folder";
  // A log that cannot be opened must not change how the program ends.
  EXPECT_EQ(run_child_process({L"message", (blocker / "below").wstring(), L"nowhere"}), 0u);
  EXPECT_FALSE(fs::exists(blocker / "below"));
}

TEST(LogFileTest, PanicOnNamedThreadIsLogged) {
  TempFolder base;
  ScopedEnv colour(L"NO_COLOR", L"1");
  EXPECT_NE(run_child_process({L"panic-thread", base.path.wstring()}), 0u);
  const std::string log = read_file(base.path / "logs" / "agent.log");
  EXPECT_THAT(log, ::testing::HasSubstr("Z ERROR panic: panicked at "));
  // The fields follow the whole message, so the thread's name stands at the end of the payload's
  // line.
  EXPECT_THAT(log, ::testing::HasSubstr(":\nhandler exploded thread=\"ipc-client\"\n"));
}

TEST(LogFileTest, ExplicitPanicNamesItsLocationAndMainThread) {
  TempFolder base;
  EXPECT_NE(run_child_process({L"panic-call", base.path.wstring()}), 0u);
  const std::string log = read_file(base.path / "logs" / "agent.log");
  // The place is that of the call to panic() in run_child, not one inside the library.
  EXPECT_THAT(log, ::testing::ContainsRegex("ERROR panic: panicked at .*log_test\\.cpp:\\d+:\\d+:"));
  // The child's main thread was given no name, so thread_name() falls back to "main".
  EXPECT_THAT(log, ::testing::HasSubstr("\ninvariant broken thread=\"main\"\n"));
}

}  // namespace
