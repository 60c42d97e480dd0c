#include "kc/hooks/hooks.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "kc/logging/init.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/fake_service_manager.hpp"
#include "kc/sys/testing/test_key.hpp"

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
  FakeProcessTable table = install_folder_table();
  std::vector<std::uint32_t> ended;
  for (const Case& c : cases) {
    table.table[c.id] = c.process;
    if (c.ended) ended.push_back(c.id);
  }

  CapturedEvents events;
  EXPECT_EQ(kc::hooks::stop_running_copies(table), ended.size());
  EXPECT_THAT(table.terminated, ::testing::UnorderedElementsAreArray(ended));
  const auto done = events.with_message("stopped running copies");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].target, "kestal_core::lifecycle");
  EXPECT_EQ(*done[0].field("stopped"), std::to_string(ended.size()));
}

TEST(StopRunningCopies, NothingElseRunningReportsZero) {
  FakeProcessTable table = install_folder_table();
  CapturedEvents events;
  EXPECT_EQ(kc::hooks::stop_running_copies(table), 0u);
  EXPECT_TRUE(table.terminated.empty());
  ASSERT_EQ(events.with_message("stopped running copies").size(), 1u);
  EXPECT_EQ(*events.with_message("stopped running copies")[0].field("stopped"), "0");
}

TEST(StopRunningCopies, FailuresBeforeTheWalkAreLoggedAndEndNothing) {
  {
    FakeProcessTable table = install_folder_table();
    table.own_path_error = SysError::from_win32("QueryFullProcessImageNameW", ERROR_ACCESS_DENIED);
    CapturedEvents events;
    kc::hooks::stop_running_copies(table);
    const auto failed = events.with_message("could not stop running copies");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(*failed[0].field("error"), ::testing::StartsWith("QueryFullProcessImageNameW failed"));
  }
  {
    FakeProcessTable table = install_folder_table();
    table.snapshot_error = SysError::from_win32("CreateToolhelp32Snapshot", ERROR_NOT_ENOUGH_MEMORY);
    CapturedEvents events;
    kc::hooks::stop_running_copies(table);
    const auto failed = events.with_message("could not stop running copies");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(*failed[0].field("error"), ::testing::StartsWith("CreateToolhelp32Snapshot failed"));
    EXPECT_TRUE(events.with_message("stopped running copies").empty());
  }
  {
    FakeProcessTable table;
    table.table = {{10, {0, "kestal-core.exe"}}, {11, {0, "kestal-ui.exe"}}};
    CapturedEvents events;
    EXPECT_EQ(kc::hooks::stop_running_copies(table), 0u);
    EXPECT_TRUE(table.terminated.empty());
    EXPECT_EQ(*events.with_message("stopped running copies")[0].field("stopped"), "0");
  }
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
  void write_run_value() {
    ASSERT_TRUE(kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, key_.path(), "KESTAL Core", REG_SZ,
                                            kc::sys::utf16le_bytes_nul("x"))
                    .has_value());
  }
  bool run_value_present() {
    return kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, key_.path(), "KESTAL Core")->has_value();
  }

  static inline int counter_ = 0;
  fs::path data_;
  fs::path exe_ = L"C:\\Users\\Some One\\AppData\\Local\\Programs\\KESTAL Core\\kestal-core.exe";
  kc::sys::testing::TestKey key_;
  FakeProcessTable processes_ = install_folder_table();
  FakeElevatedRunner runner_;
  kc::sys::testing::FakeServiceManager services_;
};

TEST_F(BeforeUninstall, WithoutTheServiceRestoresAndUnregistersWithoutElevation) {
  write_run_value();
  processes_.table[20] = {1, "c:\\app\\kestal-ui.exe"};
  CapturedEvents events;
  EXPECT_TRUE(kc::hooks::before_uninstall(env()).has_value());
  EXPECT_THAT(processes_.terminated, UnorderedElementsAre(20u));
  EXPECT_TRUE(runner_.runs.empty());
  EXPECT_FALSE(run_value_present());
  EXPECT_EQ(messages(events),
            (std::vector<std::string>{"stopped running copies", "original settings restored for uninstall"}));
}

TEST_F(BeforeUninstall, AStoreThatCannotBeReadIsNotReportedRestored) {
  const std::string store = R"({"game-mode": {"value": 1}})";
  {
    std::ofstream out(data_ / "snapshots.json", std::ios::binary);
    out << store;
  }
  CapturedEvents events;
  {
    // Held without sharing, as a backup or scanner may hold it.
    kc::sys::Handle hold(
        ::CreateFileW((data_ / "snapshots.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(hold);
    EXPECT_FALSE(kc::hooks::before_uninstall(env()).has_value());
  }
  EXPECT_TRUE(events.with_message("original settings restored for uninstall").empty());
  const auto failed = events.with_message("could not restore every optimization during uninstall");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(*failed[0].field("error"), ::testing::StartsWith("could not persist snapshots: "));
  std::ifstream in(data_ / "snapshots.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), store);
}

// The program must stay to put the originals back: nothing it would need is
// removed, and the person uninstalling is told what stays changed.
TEST_F(BeforeUninstall, ARestoreThatFailsStopsBeforeAnythingIsRemovedAndNamesWhatStaysChanged) {
  struct Case {
    std::string store;
    bool held;           // the store's file held without sharing
    std::string naming;  // what the text says stays changed
  };
  const Case cases[] = {
      // A record its module cannot read back: the setting stays as it is. A
      // name that is no module's is no setting of ours.
      {R"({"game-mode": {"value": "on"}, "zz-other": 1})", false, "original settings for: Windows Game Mode."},
      {R"({"game-mode": {"value": 1}})", true, "original settings. Nothing has been removed."},
  };
  install_service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    {
      std::ofstream out(data_ / "snapshots.json", std::ios::binary | std::ios::trunc);
      out << c.store;
    }
    write_run_value();
    std::expected<void, std::string> done;
    {
      kc::sys::Handle hold;
      if (c.held) {
        hold = kc::sys::Handle(
            ::CreateFileW((data_ / "snapshots.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(hold);
      }
      done = kc::hooks::before_uninstall(env());
    }
    ASSERT_FALSE(done.has_value());
    EXPECT_THAT(done.error(), ::testing::HasSubstr(c.naming));
    EXPECT_THAT(done.error(), ::testing::HasSubstr("choose Retry"));
    EXPECT_TRUE(std::ranges::all_of(done.error(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    EXPECT_TRUE(run_value_present());
    EXPECT_TRUE(runner_.runs.empty());
  }
}

TEST_F(BeforeUninstall, WithoutARunValueReportsNoRemovalFailure) {
  CapturedEvents events;
  EXPECT_TRUE(kc::hooks::before_uninstall(env()).has_value());
  EXPECT_TRUE(events.with_message("could not remove startup entry").empty());
}

TEST_F(BeforeUninstall, RunsTheServiceProgramBesideTheAgentElevatedAndReportsItsOutcome) {
  struct Case {
    std::expected<UninstallerOutcome, SysError> result;
    std::string message;
    std::string field;
    std::string value;
    bool goes_on;  // else the machine-wide settings stay changed: nothing is removed
  };
  const Case cases[] = {
      {UninstallerOutcome::exited(0), "system service removed", "", "", true},
      {UninstallerOutcome::declined(), "system service was not fully removed", "outcome", "Declined", false},
      {UninstallerOutcome::exited(1), "system service was not fully removed", "outcome", "Exited(1)", true},
      {UninstallerOutcome::exited(kc::hooks::kServiceNotRestoredExitCode), "system service was not fully removed",
       "outcome", "Exited(3)", false},
      {std::unexpected(SysError::from_win32("ShellExecuteExW", ERROR_FILE_NOT_FOUND)),
       "could not run the service uninstaller", "error", "ShellExecuteExW failed", true},
  };
  install_service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " " + c.value);
    write_run_value();
    runner_.runs.clear();
    runner_.result = c.result;
    CapturedEvents events;
    const auto done = kc::hooks::before_uninstall(env());
    ASSERT_EQ(runner_.runs.size(), 1u);
    EXPECT_EQ(runner_.runs[0].program, exe_.parent_path() / L"kestal-core-service.exe");
    EXPECT_EQ(runner_.runs[0].parameters, L"--uninstall");
    EXPECT_EQ(done.has_value(), c.goes_on);
    if (!done) {
      EXPECT_THAT(done.error(), ::testing::HasSubstr("Nothing has been removed."));
    }
    // The start-with-Windows value goes last, with the program.
    EXPECT_EQ(run_value_present(), !c.goes_on);
    const auto all = messages(events);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], "original settings restored for uninstall");
    EXPECT_EQ(all[2], c.message);
    if (!c.field.empty()) {
      EXPECT_THAT(*events.with_message(c.message)[0].field(c.field), ::testing::StartsWith(c.value));
    }
  }
}

TEST_F(BeforeUninstall, NoElevationWhenTheServiceQueryFailsOrTheAgentPathIsUnknown) {
  install_service();
  services_.manager_error = ERROR_ACCESS_DENIED;
  EXPECT_TRUE(kc::hooks::before_uninstall(env()).has_value());
  EXPECT_TRUE(runner_.runs.empty());

  services_.manager_error = 0;
  exe_.clear();
  CapturedEvents events;
  EXPECT_TRUE(kc::hooks::before_uninstall(env()).has_value());
  EXPECT_TRUE(runner_.runs.empty());
  EXPECT_EQ(events.events().size(), 2u);
}

TEST_F(BeforeUninstall, AfterInstallWritesTheQuotedPathAndBackgroundFlag) {
  CapturedEvents events;
  kc::hooks::after_install(env());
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

  exe_.clear();
  kc::sys::delete_registry_value(kc::sys::Hive::CurrentUser, key_.path(), "KESTAL Core");
  kc::hooks::after_install(env());
  EXPECT_FALSE(run_value_present());
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
