#include "kc/hooks/hooks.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "kc/engine/engine.hpp"
#include "kc/i18n/catalog.hpp"
#include "kc/logging/init.hpp"
#include "kc/modules/modules.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/fake_service_manager.hpp"
#include "kc/sys/testing/test_key.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using kc::hooks::UninstallerOutcome;
using kc::hooks::testing::FakeElevatedRunner;
using kc::hooks::testing::FakeProcessTable;
using kc::logging::CapturedEvents;
using kc::sys::SysError;
using ::testing::UnorderedElementsAre;

std::vector<std::string> messages(const CapturedEvents& events) {
  std::vector<std::string> out;
  for (const auto& e : events.events()) out.push_back(e.message);
  return out;
}

// An install folder with the running agent (10), the uninstaller that started
// it (5, from the same folder) and Explorer above both.
FakeProcessTable install_folder_table() {
  FakeProcessTable table;
  table.self = 10;
  table.table = {
      {1, {0, "c:\\windows\\explorer.exe"}},
      {5, {1, "c:\\app\\uninstall.exe"}},
      {10, {5, "c:\\app\\kestal-core.exe"}},
  };
  return table;
}

// The install folder may be one the user chose, with programs of their own in
// it, below it or beside it: only the product's own are ended.
TEST(StopRunningCopies, EndsOnlyTheProductsProgramsInTheFolderButNeitherItselfNorItsAncestors) {
  struct Case {
    std::uint32_t id;
    FakeProcessTable::Process process;
    bool ended;
  };
  const Case cases[] = {
      {20, {1, "c:\\app\\kestal-ui.exe"}, true},
      {21, {1, "c:\\app\\kestal-core.exe"}, true},           // another agent
      {22, {1, "c:\\app\\uninstall.exe"}, true},             // an uninstaller that is no ancestor
      {23, {10, "c:\\app\\kestal-core-service.exe"}, true},  // a child is no ancestor
      {30, {1, "c:\\app\\somegame\\game.exe"}, false},       // the user's, below the folder
      {31, {1, "c:\\app\\somegame\\kestal-ui.exe"}, false},  // a product's name, below the folder
      {32, {1, "c:\\app\\game.exe"}, false},                 // the user's, in the folder itself
      {33, {1, "c:\\app\\kestal-ui.exe.old"}, false},
      {34, {1, "c:\\apple.exe"}, false},  // shares the folder's name, not the folder
      {35, {1, "c:\\other\\kestal-ui.exe"}, false},
      {36, {1, "c:\\app\\kestal-ui.exe", /* can_open */ false}, false},
      {37, {1, std::nullopt}, false},
      {38, {1, "c:\\app\\kestal-ui.exe", true, /* can_terminate */ false}, false},
  };
  // The folder as a caller may name it: in other letters, with a separator at its end, with steps between.
  for (const wchar_t* folder : {L"c:\\app", L"C:\\App\\", L"C:/APP", L"c:\\other\\..\\app\\."}) {
    SCOPED_TRACE(kc::sys::to_utf8(folder));
    FakeProcessTable table = install_folder_table();
    std::vector<std::uint32_t> ended;
    for (const Case& c : cases) {
      table.table[c.id] = c.process;
      if (c.ended) ended.push_back(c.id);
    }

    CapturedEvents events;
    EXPECT_EQ(kc::hooks::stop_running_copies(table, folder), ended.size());
    EXPECT_THAT(table.terminated, ::testing::UnorderedElementsAreArray(ended));
    const auto done = events.with_message("stopped running copies");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].target, "kestal_core::lifecycle");
    EXPECT_EQ(*done[0].field("stopped"), std::to_string(ended.size()));
  }
}

// The programs of a drive's root folder are in it, those of its folders are not.
TEST(StopRunningCopies, AtTheRootOfADriveEndsOnlyWhatIsRightThere) {
  FakeProcessTable table = install_folder_table();
  table.table[20] = {1, "c:\\kestal-ui.exe"};
  CapturedEvents events;
  EXPECT_EQ(kc::hooks::stop_running_copies(table, L"C:\\"), 1u);
  EXPECT_THAT(table.terminated, UnorderedElementsAre(20u));
}

TEST(StopRunningCopies, NothingElseRunningReportsZero) {
  FakeProcessTable table = install_folder_table();
  CapturedEvents events;
  EXPECT_EQ(kc::hooks::stop_running_copies(table, L"c:\\app"), 0u);
  EXPECT_TRUE(table.terminated.empty());
  ASSERT_EQ(events.with_message("stopped running copies").size(), 1u);
  EXPECT_EQ(*events.with_message("stopped running copies")[0].field("stopped"), "0");
}

// Only a full path names a folder: a relative one would be taken against
// whatever the working folder is.
TEST(StopRunningCopies, AFolderThatIsNoFullPathOrNoListOfProcessesEndsNothing) {
  struct Case {
    const wchar_t* folder;
    bool snapshot_fails;
    std::string error;
  };
  const Case cases[] = {
      {L"", false, " is not a full path"},
      {L"app", false, "app is not a full path"},
      {L"C:app", false, "C:app is not a full path"},
      {L"\\app", false, "\\app is not a full path"},
      {L"c:\\app", true, "CreateToolhelp32Snapshot failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kc::sys::to_utf8(c.folder));
    FakeProcessTable table = install_folder_table();
    table.table[20] = {1, "c:\\app\\kestal-ui.exe"};
    if (c.snapshot_fails) {
      table.snapshot_error = SysError::from_win32("CreateToolhelp32Snapshot", ERROR_NOT_ENOUGH_MEMORY);
    }
    CapturedEvents events;
    EXPECT_EQ(kc::hooks::stop_running_copies(table, c.folder), std::nullopt);
    EXPECT_TRUE(table.terminated.empty());
    const auto failed = events.with_message("could not stop running copies");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(*failed[0].field("error"), ::testing::StartsWith(c.error));
    EXPECT_TRUE(events.with_message("stopped running copies").empty());
  }
}

// The setup's own agent names the install folder: exactly one full path.
TEST(StopCopiesSwitch, EndsTheProductsProgramsInTheFolderNamedAndRefusesAnyOtherArguments) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  };
  const Case cases[] = {
      {{"C:\\App"}, 0},
      {{}, kc::hooks::kNotStoppedExitCode},
      {{""}, kc::hooks::kNotStoppedExitCode},
      {{"KESTAL Core"}, kc::hooks::kNotStoppedExitCode},
      {{"C:app"}, kc::hooks::kNotStoppedExitCode},
      {{"C:\\App", "C:\\Other"}, kc::hooks::kNotStoppedExitCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "no folder" : c.arguments.front());
    FakeProcessTable table = install_folder_table();
    table.table[20] = {1, "c:\\app\\kestal-ui.exe"};
    CapturedEvents events;
    EXPECT_EQ(kc::hooks::stop_copies(c.arguments, table), c.exit_code);
    const bool stopped = c.exit_code == 0;
    EXPECT_EQ(table.terminated, stopped ? std::vector<std::uint32_t>{20} : std::vector<std::uint32_t>{});
    EXPECT_EQ(events.with_message("stopped running copies").size(), stopped ? 1u : 0u);
    EXPECT_EQ(events.with_message("could not stop running copies").size(), stopped ? 0u : 1u);
  }
  EXPECT_EQ(kc::hooks::handle_stop_copies_switch(std::vector<std::string>{"--kc-prepare-folder", "C:\\App"}),
            std::nullopt);
  EXPECT_EQ(kc::hooks::handle_stop_copies_switch(std::vector<std::string>{}), std::nullopt);
}

TEST(Ancestors, FollowParentsUntilTheSnapshotEndsOrTheChainLoops) {
  const std::vector<kc::hooks::ProcessEntry> looped = {{10, 7}, {7, 8}, {8, 10}, {3, 0}};
  EXPECT_THAT(kc::hooks::ancestors_of(10, looped), UnorderedElementsAre(7u, 8u));
  const std::vector<kc::hooks::ProcessEntry> orphan = {{10, 7}, {7, 99}};
  EXPECT_THAT(kc::hooks::ancestors_of(10, orphan), UnorderedElementsAre(7u, 99u));
  EXPECT_TRUE(kc::hooks::ancestors_of(42, orphan).empty());
}

// The before-uninstall hook over fakes, a registry key and a data folder of its own.
class BeforeUninstall : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    data_ = fs::path(temp) / (L"kc-hooks-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter_++));
    fs::create_directories(data_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(data_, ignored);
  }

  kc::hooks::HookEnvironment env() {
    return kc::hooks::HookEnvironment{processes_, runner_, services_, exe_, data_, key_.path()};
  }
  void install_service() { services_.services[L"KESTALCoreService"].current_state = SERVICE_STOPPED; }
  // The store's bytes as given; an empty text: no store.
  void write_store(const std::string& bytes) {
    std::error_code ignored;
    fs::remove(data_ / "snapshots.json", ignored);
    if (!bytes.empty()) write_file(data_ / "snapshots.json", bytes);
  }
  static void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string store_text() const { return file_text(data_ / "snapshots.json"); }
  void write_run_value() {
    ASSERT_TRUE(kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, key_.path(), "KESTAL Core", REG_SZ,
                                            kc::sys::utf16le_bytes_nul("x"))
                    .has_value());
  }
  bool run_value_present() {
    return kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, key_.path(), "KESTAL Core")->has_value();
  }

public:
  static inline int counter_ = 0;
  fs::path data_;
  static inline const fs::path kAgent = L"C:\\Users\\Some One\\AppData\\Local\\Programs\\KESTAL Core\\kestal-core.exe";
  fs::path exe_ = kAgent;
  kc::sys::testing::TestKey key_;
  FakeProcessTable processes_ = install_folder_table();
  FakeElevatedRunner runner_;
  kc::sys::testing::FakeServiceManager services_;
};

using kc::hooks::UninstallVerdict;

bool plain_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// A hook ends its own install's programs: those beside the running agent,
// whose path the image path query gives as it gives every other's.
using BeforeUpdate = BeforeUninstall;
TEST_F(BeforeUpdate, EndsTheProgramsBesideTheRunningAgentOrLogsWhyNot) {
  struct Case {
    const char* name;
    std::string own_path;  // empty: it cannot be read
    std::vector<std::uint32_t> ended;
    std::string message;
    std::string field;
  };
  const Case cases[] = {
      {"in a folder", "c:\\app\\kestal-core.exe", {20}, "stopped running copies", "1"},
      {"at a drive's root", "c:\\kestal-core.exe", {21}, "stopped running copies", "1"},
      {"in no folder", "kestal-core.exe", {}, "stopped running copies", "0"},
      {"its path unknown", "", {}, "could not stop running copies", "QueryFullProcessImageNameW failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processes_ = install_folder_table();
    processes_.table[20] = {1, "c:\\app\\kestal-ui.exe"};
    processes_.table[21] = {1, "c:\\kestal-ui.exe"};
    if (c.own_path.empty()) {
      processes_.own_path_error = SysError::from_win32("QueryFullProcessImageNameW", ERROR_ACCESS_DENIED);
    } else {
      processes_.table[10].path = c.own_path;
    }
    CapturedEvents events;
    kc::hooks::before_update(env());
    EXPECT_THAT(processes_.terminated, ::testing::UnorderedElementsAreArray(c.ended));
    EXPECT_EQ(messages(events), std::vector<std::string>{c.message});
    const auto told = events.with_message(c.message);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_THAT(*told[0].field(c.own_path.empty() ? "error" : "stopped"), ::testing::StartsWith(c.field));
  }
}

TEST_F(BeforeUninstall, WithoutTheServiceRestoresAndUnregistersWithoutElevation) {
  write_run_value();
  processes_.table[20] = {1, "c:\\app\\kestal-ui.exe"};
  CapturedEvents events;
  const auto report = kc::hooks::before_uninstall(env());
  EXPECT_EQ(report.verdict, UninstallVerdict::Removable);
  EXPECT_TRUE(report.text.empty());
  EXPECT_THAT(processes_.terminated, UnorderedElementsAre(20u));
  EXPECT_TRUE(runner_.runs.empty());
  EXPECT_FALSE(run_value_present());
  EXPECT_EQ(messages(events),
            (std::vector<std::string>{"stopped running copies", "original settings restored for uninstall"}));
}

TEST_F(BeforeUninstall, AStoreThatCannotBeReadIsNotReportedRestored) {
  const std::string store = R"({"game-mode": {"value": 1}})";
  write_store(store);
  CapturedEvents events;
  {
    // Held without sharing, as a backup or scanner may hold it.
    kc::sys::Handle hold(
        ::CreateFileW((data_ / "snapshots.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(hold);
    EXPECT_EQ(kc::hooks::before_uninstall(env()).verdict, UninstallVerdict::Kept);
  }
  EXPECT_TRUE(events.with_message("original settings restored for uninstall").empty());
  const auto failed = events.with_message("could not restore every optimization during uninstall");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(*failed[0].field("error"), ::testing::StartsWith("could not persist snapshots: "));
  EXPECT_EQ(store_text(), store);
}

// A failure that trying again may mend (a lock held, the file held): the
// program must stay to put the originals back, so nothing it would need is
// removed, and the person uninstalling is told what stays changed.
TEST_F(BeforeUninstall, ARestoreThatARetryMayMendStopsBeforeAnythingIsRemovedAndNamesWhatStaysChanged) {
  struct Case {
    const char* name;
    const wchar_t* held;  // held without sharing
    bool locked;          // the store's lock taken, as another engine takes it
    std::string naming;   // what the text says stays changed
  };
  const Case cases[] = {
      // A record of a setting this version cannot restore is none it names.
      {"the lock held", nullptr, true, "original settings for: Windows Game Mode."},
      {"the store held", L"snapshots.json", false, "original settings. Nothing has been removed."},
  };
  install_service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_store(R"({"game-mode": {"value": 1}, "zz-newer": 1})");
    write_run_value();
    kc::hooks::UninstallReport report;
    {
      kc::sys::Handle hold;
      if (c.held) {
        hold = kc::sys::Handle(
            ::CreateFileW((data_ / c.held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(hold);
      }
      kc::sys::Handle lock;
      OVERLAPPED at{};
      if (c.locked) {
        lock = kc::sys::Handle(::CreateFileW((data_ / "snapshots.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_ALWAYS, 0, nullptr));
        ASSERT_TRUE(lock &&
                    ::LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
      }
      report = kc::hooks::before_uninstall(env());
    }
    EXPECT_EQ(report.verdict, UninstallVerdict::Kept);
    EXPECT_THAT(report.text, ::testing::HasSubstr(c.naming));
    EXPECT_THAT(report.text, ::testing::HasSubstr("choose Retry"));
    EXPECT_TRUE(plain_ascii(report.text));
    EXPECT_TRUE(run_value_present());
    EXPECT_TRUE(runner_.runs.empty());
  }
}

// The user modules that read optimized now, by title in the order of their
// ids: after a damaged store, each is one whose original may be only in the
// copy.
std::vector<std::string> optimized_user_settings() {
  std::map<std::string, std::string> titles;
  for (const auto& module : kc::modules::modules_for_scope(kc::module_api::Scope::User)) {
    if (kc::engine::probe_state(*module) != kc::module_api::ModuleState::AlreadyOptimal) continue;
    titles[module->id()] = kc::i18n::catalog_text(kc::i18n::english_catalog(), kc::module_api::title_key(*module));
  }
  std::vector<std::string> ordered;
  for (auto& [id, title] : titles) ordered.push_back(std::move(title));
  return ordered;
}

// A failure that no retry mends holds nobody: the uninstall goes on (the
// service goes, then the start-with-Windows value), what was recorded stays
// where it is, and the text names the settings and the file to put them back
// from by hand.
TEST_F(BeforeUninstall, ARestoreThatNoRetryCanMendGoesOnKeepingTheFilesAndNamingThem) {
  struct Case {
    const char* name;
    std::string store;  // nothing: no store
    std::optional<std::string> copy;
    std::vector<std::string> naming;
  };
  std::vector<std::string> in_copy;
  for (const std::string& title : optimized_user_settings()) in_copy.push_back(title);
  ASSERT_FALSE(in_copy.empty()) << "no setting of the user's reads optimized here";
  std::string copy_names;
  for (const std::string& title : in_copy) copy_names += (copy_names.empty() ? "" : ", ") + title;
  const Case cases[] = {
      {"a record its module cannot read",
       R"({"game-mode": {"value": "on"}})",
       std::nullopt,
       {"Windows Game Mode (the record cannot be read)", "(snapshots.json)"}},
      {"a newer version's record",
       R"({"zz-newer": {"x": 1}})",
       std::nullopt,
       {"zz-newer (recorded by another version)", "(snapshots.json)"}},
      {"a name that is no id", R"({"Not An Id\u00e9": 1})", std::nullopt, {"a setting (recorded by another version)"}},
      {"a damaged store's copy beside it",
       "{}",
       "damaged",
       {copy_names + " (the original may be only in a damaged copy)", "(snapshots.corrupt.json)"}},
      {"each of them",
       R"({"game-mode": {"value": "on"}, "zz-newer": 1})",
       "damaged",
       {"Windows Game Mode (the record cannot be read)", "zz-newer (recorded by another version)",
        "(snapshots.json and snapshots.corrupt.json)"}},
  };
  install_service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(data_ / "snapshots.corrupt.json", ignored);
    write_store(c.store);
    if (c.copy) write_file(data_ / "snapshots.corrupt.json", *c.copy);
    write_run_value();
    runner_.runs.clear();
    CapturedEvents events;
    const auto report = kc::hooks::before_uninstall(env());
    EXPECT_EQ(report.verdict, UninstallVerdict::RemovableKeptInFile);
    EXPECT_THAT(report.text, ::testing::StartsWith("KESTAL Core has been removed."));
    for (const std::string& part : c.naming) EXPECT_THAT(report.text, ::testing::HasSubstr(part));
    EXPECT_THAT(report.text, ::testing::HasSubstr("%LOCALAPPDATA%\\KESTAL Core"));
    EXPECT_TRUE(plain_ascii(report.text));
    EXPECT_LE(report.text.size(), kc::hooks::kMostOutput);
    // It went on, and keeps what it could not restore, where it was.
    EXPECT_EQ(runner_.runs.size(), 1u);
    EXPECT_FALSE(run_value_present());
    EXPECT_EQ(store_text(), c.store);
    if (c.copy) {
      EXPECT_EQ(file_text(data_ / "snapshots.corrupt.json"), *c.copy);
    }
    const auto kept = events.with_message("the uninstall goes on and keeps what no retry can restore");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(*kept[0].field("kept"),
                ::testing::HasSubstr(
                    kc::sys::to_utf8((data_ / (c.copy ? "snapshots.corrupt.json" : "snapshots.json")).wstring())));
  }
}

TEST_F(BeforeUninstall, WithoutARunValueReportsNoRemovalFailure) {
  CapturedEvents events;
  EXPECT_EQ(kc::hooks::before_uninstall(env()).verdict, UninstallVerdict::Removable);
  EXPECT_TRUE(events.with_message("could not remove startup entry").empty());
}

// Every outcome of the service's removal: the uninstall goes on only once
// the service is gone, with or without an original that only a copy it kept
// may hold. Anything else may leave the service with what it changed, and
// keeps the program (a removal ended from Task Manager exits with 1).
TEST_F(BeforeUninstall, GoesOnOnlyAfterTheServicesRemovalSaysItIsGone) {
  struct Case {
    const char* name;
    std::function<void(BeforeUninstall&)> arrange;
    bool runs;  // the service program is started
    std::string message;
    std::string value;  // of the message's field
    UninstallVerdict verdict;
    std::string saying;  // in the text
  };
  const auto exits = [](std::uint32_t code) {
    return [code](BeforeUninstall& t) { t.runner_.result = UninstallerOutcome::exited(code); };
  };
  const Case cases[] = {
      {"done", exits(0), true, "system service removed", "", UninstallVerdict::Removable, ""},
      {"done, an original only in a copy", exits(kc::hooks::kServiceOriginalInCopyExitCode), true,
       "system service was not fully removed", "Exited(4)", UninstallVerdict::RemovableKeptInFile,
       "may be only in a file it kept in C:\\ProgramData\\KESTAL Core"},
      {"declined", [](BeforeUninstall& t) { t.runner_.result = UninstallerOutcome::declined(); }, true,
       "system service was not fully removed", "Declined", UninstallVerdict::Kept, "allow it when Windows asks"},
      {"not deleted", exits(1), true, "system service was not fully removed", "Exited(1)", UninstallVerdict::Kept,
       "ended with code 1,"},
      {"not started by the service manager", exits(2), true, "system service was not fully removed", "Exited(2)",
       UninstallVerdict::Kept, "ended with code 2,"},
      {"a setting still changed", exits(kc::hooks::kServiceNotRestoredExitCode), true,
       "system service was not fully removed", "Exited(3)", UninstallVerdict::Kept,
       "could not put back every machine-wide setting"},
      {"the data folder not its own", exits(10), true, "system service was not fully removed", "Exited(10)",
       UninstallVerdict::Kept, "ended with code 10,"},
      {"code 11", exits(11), true, "system service was not fully removed", "Exited(11)", UninstallVerdict::Kept,
       "ended with code 11,"},
      {"a crash", exits(0xC0000005), true, "system service was not fully removed", "Exited(3221225477)",
       UninstallVerdict::Kept, "ended with code 0xC0000005,"},
      {"a stack overrun", exits(0xC0000409), true, "system service was not fully removed", "Exited(3221226505)",
       UninstallVerdict::Kept, "ended with code 0xC0000409,"},
      {"its program cannot be started",
       [](BeforeUninstall& t) {
         t.runner_.result = std::unexpected(SysError::from_win32("ShellExecuteExW", ERROR_FILE_NOT_FOUND));
       },
       true, "could not run the service uninstaller", "ShellExecuteExW failed", UninstallVerdict::Kept,
       "(error 0x80070002). Nothing has been removed.\r\n\r\nInstall KESTAL Core again over this installation"},
      {"its program cannot be found", [](BeforeUninstall& t) { t.exe_.clear(); }, false,
       "could not run the service uninstaller", "the agent's own path", UninstallVerdict::Kept,
       "Install KESTAL Core again over this installation"},
      {"its state cannot be read", [](BeforeUninstall& t) { t.services_.manager_error = ERROR_ACCESS_DENIED; }, false,
       "could not tell whether the system service is installed", "OpenSCManagerW failed", UninstallVerdict::Kept,
       "whether its system service is installed (error 0x80070005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_ = kc::sys::testing::FakeServiceManager();
    install_service();
    runner_.runs.clear();
    runner_.result = UninstallerOutcome::exited(0);
    exe_ = kAgent;
    write_run_value();
    c.arrange(*this);
    CapturedEvents events;
    const auto report = kc::hooks::before_uninstall(env());
    ASSERT_EQ(runner_.runs.size(), c.runs ? 1u : 0u);
    if (c.runs) {
      EXPECT_EQ(runner_.runs[0].program, exe_.parent_path() / L"kestal-core-service.exe");
      EXPECT_EQ(runner_.runs[0].parameters, L"--uninstall");
    }
    EXPECT_EQ(report.verdict, c.verdict);
    EXPECT_THAT(report.text, ::testing::HasSubstr(c.saying));
    EXPECT_TRUE(plain_ascii(report.text));
    if (c.verdict == UninstallVerdict::Kept) {
      EXPECT_THAT(report.text, ::testing::HasSubstr("Retry"));
      EXPECT_THAT(report.text, ::testing::HasSubstr("Cancel keeps KESTAL Core installed"));
    }
    // The start-with-Windows value goes last, with the program.
    EXPECT_EQ(run_value_present(), c.verdict == UninstallVerdict::Kept);
    const auto all = messages(events);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], "original settings restored for uninstall");
    EXPECT_EQ(all[2], c.message);
    if (!c.value.empty()) {
      const auto told = events.with_message(c.message)[0];
      const std::string* field = told.field(c.message == "system service was not fully removed" ? "outcome" : "error");
      ASSERT_TRUE(field);
      EXPECT_THAT(*field, ::testing::StartsWith(c.value));
    }
  }
}

// Both kinds of originals that no retry can put back, the user's and the
// machine's, are told in one text.
TEST_F(BeforeUninstall, ACopyOfTheUsersAndOneOfTheServicesAreBothTold) {
  install_service();
  write_store(R"({"zz-newer": 1})");
  runner_.result = UninstallerOutcome::exited(kc::hooks::kServiceOriginalInCopyExitCode);
  const auto report = kc::hooks::before_uninstall(env());
  EXPECT_EQ(report.verdict, UninstallVerdict::RemovableKeptInFile);
  EXPECT_THAT(report.text, ::testing::HasSubstr("zz-newer (recorded by another version)"));
  EXPECT_THAT(report.text, ::testing::HasSubstr("C:\\ProgramData\\KESTAL Core"));
  EXPECT_THAT(report.text, ::testing::EndsWith("in the logs folder of %LOCALAPPDATA%\\KESTAL Core."));
  EXPECT_LE(report.text.size(), kc::hooks::kMostOutput);
}

TEST_F(BeforeUninstall, AfterInstallWritesTheQuotedPathAndBackgroundFlag) {
  CapturedEvents events;
  EXPECT_TRUE(kc::hooks::after_install(env()).has_value());
  const auto value = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, key_.path(), "KESTAL Core");
  ASSERT_TRUE(value.has_value() && value->has_value());
  EXPECT_EQ(**value, "\"C:\\Users\\Some One\\AppData\\Local\\Programs\\KESTAL Core\\kestal-core.exe\" --background");
  EXPECT_TRUE(events.events().empty());

  const std::wstring key = kc::sys::to_wide(key_.path());
  DWORD type = 0, bytes = 0;
  ASSERT_EQ(
      ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"KESTAL Core", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &bytes),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, 2 * ((*value)->size() + 1));
}

// Not registered, the product would not start with Windows: the setup must
// learn it from the hook's exit code.
TEST_F(BeforeUninstall, AfterInstallThatCannotRegisterSaysSo) {
  exe_.clear();
  CapturedEvents events;
  const auto registered = kc::hooks::after_install(env());
  ASSERT_FALSE(registered.has_value());
  EXPECT_FALSE(run_value_present());
  const auto failed = events.with_message("could not register startup entry");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field("error"), registered.error());
}

}  // namespace
