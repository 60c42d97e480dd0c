#include "kc/service/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>

#include "kc/logging/init.hpp"
#include "kc/service/data_folder.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/text.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kc::logging::CapturedEvents;
using kc::service::testing::FakeServiceControl;
using kc::service::testing::read_bytes;
using kc::service::testing::Script;
using kc::service::testing::scripted_modules;
using kc::service::testing::TempFolder;
using kc::service::testing::write_bytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class AnySecurity final : public kc::service::FolderSecurity {
public:
  bool refuse = false;
  std::optional<fs::path> busy;  // opening it fails with a sharing violation
  std::set<fs::path> shut_out;   // its access list refuses the Administrators until it is taken over
  kc::sys::Handle open_entry(const fs::path& path) override {
    if (busy && path == *busy) {
      ::SetLastError(ERROR_SHARING_VIOLATION);
      return kc::sys::Handle();
    }
    if (shut_out.contains(path)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return kc::sys::Handle();
    }
    return FolderSecurity::open_entry(path);
  }
  std::expected<kc::sys::Handle, kc::sys::SysError> take_over_entry(const fs::path& path) override {
    shut_out.erase(path);  // what may come in its place later is the set-up's own
    kc::sys::Handle opened = FolderSecurity::open_entry(path);
    if (!opened) return std::unexpected(kc::sys::SysError::last("CreateFileW"));
    return opened;
  }
  std::expected<kc::sys::Handle, kc::sys::SysError> open_child(HANDLE parent, std::wstring_view name,
                                                               const fs::path& path) override {
    if (busy && path == *busy)
      return std::unexpected(kc::sys::SysError::from_win32("NtCreateFile", ERROR_SHARING_VIOLATION));
    if (shut_out.contains(path))
      return std::unexpected(kc::sys::SysError::from_win32("NtCreateFile", ERROR_ACCESS_DENIED));
    return FolderSecurity::open_child(parent, name, path);
  }
  std::expected<kc::sys::Handle, kc::sys::SysError> take_over_child(HANDLE parent, std::wstring_view name,
                                                                    const fs::path& path) override {
    return FolderSecurity::open_child(parent, name, path);
  }
  std::set<fs::path> untrusted;  // owned by someone else
  std::expected<bool, kc::sys::SysError> trusted_owner(HANDLE, const fs::path& path) override {
    return !untrusted.contains(path);
  }
  std::set<fs::path> open_list;  // their access lists let users change them
  std::expected<bool, kc::sys::SysError> trusted_access_list(HANDLE, const fs::path& path) override {
    return !open_list.contains(path);
  }
  std::expected<bool, kc::sys::SysError> only_trusted_may_change(HANDLE, const fs::path& path) override {
    return !open_list.contains(path);
  }
  std::expected<void, kc::sys::SysError> lock_down(HANDLE, const fs::path& path) override {
    if (refuse) return std::unexpected(kc::sys::SysError::from_win32("SetSecurityInfo", ERROR_ACCESS_DENIED));
    shut_out.erase(path);  // its new list lets the Administrators in
    open_list.erase(path);
    return {};
  }
  // Set: a folder that holds an open file is not renamed, as NTFS refuses it.
  bool as_ntfs = false;
  std::expected<void, kc::sys::SysError> rename_entry(const fs::path& path, const fs::path& to) override {
    if (as_ntfs && kc::service::testing::holds_an_open_file(path)) {
      return std::unexpected(kc::sys::SysError::from_win32("MoveFileExW", ERROR_ACCESS_DENIED));
    }
    return FolderSecurity::rename_entry(path, to);
  }
  bool refuse_record = false;  // the record of what was set aside cannot be written
  std::expected<void, kc::sys::SysError> append_line(HANDLE folder, std::wstring_view name, std::string_view line,
                                                     const fs::path& path) override {
    if (refuse_record) return std::unexpected(kc::sys::SysError::from_win32("WriteFile", ERROR_DISK_FULL));
    return FolderSecurity::append_line(folder, name, line, path);
  }
  kc::service::testing::AsideOwners owners;
  std::expected<bool, kc::sys::SysError> made_by_trusted(HANDLE object, const fs::path& path) override {
    if (auto judged = owners.judge(path)) return *judged;
    return FolderSecurity::made_by_trusted(object, path);
  }
};

class SetupTest : public ::testing::Test {
public:
  SetupTest() {
    program_ = root_.path() / "source" / "kestal-core-service.exe";
    fs::create_directories(program_.parent_path());
    write_bytes(program_, "new program");
    script_ = std::make_shared<Script>();
    script_->id = "power-throttling";
  }

  kc::service::SetupSystem system() {
    return kc::service::SetupSystem{
        .control = control_,
        .security = security_,
        .event_log = event_log_,
        .data_folder = data(),
        .install_folder = install(),
        .hold_own_program = [this]() -> std::expected<kc::service::HeldProgram, std::string> {
          if (hold_error_) return std::unexpected(*hold_error_);
          // Delete sharing, unlike the real hold: the test may swap what stands at the path.
          kc::sys::Handle file(::CreateFileW(program_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
          if (!file) return std::unexpected(std::string("test program not held"));
          if (after_hold_) after_hold_(*this);
          return kc::service::HeldProgram{.file = std::move(file), .path = program_};
        },
        .modules = [this] { return scripted_modules({script_}); },
        .remove_at_restart = [this](const fs::path& path) -> std::expected<void, kc::sys::SysError> {
          if (restart_refused_) {
            return std::unexpected(kc::sys::SysError::from_win32("MoveFileExW", ERROR_ACCESS_DENIED));
          }
          at_restart_.push_back(path);
          return {};
        },
        .cancel_at_restart =
            [this](std::span<const fs::path> paths) -> std::expected<std::vector<std::wstring>, kc::sys::SysError> {
          if (cancel_refused_)
            return std::unexpected(kc::sys::SysError::from_win32("RegSetValueExW", ERROR_ACCESS_DENIED));
          std::vector<std::wstring> cancelled;
          std::erase_if(at_restart_, [&](const fs::path& left) {
            if (std::find(paths.begin(), paths.end(), left) == paths.end()) return false;
            cancelled.push_back(left.wstring());
            return true;
          });
          return cancelled;
        },
        .service_name = "KESTALCoreService",
        .rename_file = [this](HANDLE file, const fs::path& to, bool replace) -> std::expected<void, kc::sys::SysError> {
          if (refuse_rename_ && refuse_rename_(to, replace)) {
            return std::unexpected(kc::sys::SysError::from_win32("SetFileInformationByHandle", ERROR_DISK_FULL));
          }
          return kc::sys::rename_open_file(file, to, replace);
        }};
  }
  fs::path data() const { return root_.path() / ("ProgramData" + variant_) / "KESTAL Core"; }
  // A case of a table: a machine data folder of its own, and a service that runs.
  void start_case(const char* name) {
    variant_ = name;
    control_ = FakeServiceControl();
    control_.run_service();
  }
  // An older copy in the install folder, as an earlier installation left it.
  fs::path put_old_program() const {
    fs::create_directories(install());
    const fs::path program = install() / "kestal-core-service.exe";
    write_bytes(program, "old program");
    return program;
  }
  // A reader of the file, with read sharing only, as a virus scanner or a preview holds one.
  static kc::sys::Handle read_held(const fs::path& path) {
    return kc::sys::Handle(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  fs::path install() const { return root_.path() / "Program Files" / "KESTAL Core"; }
  // Compared without printing: a program's bytes hold GoogleTest's own
  // texts, "[  SKIPPED ]" among them, which would make a failure read as a skip.
  static bool holds(const fs::path& file, const std::string& bytes) { return read_bytes(file) == bytes; }
  static std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
    return found;
  }
  // Holds the store open without sharing, as a backup or scanner might.
  void hold_store() {
    store_hold_.reset(::CreateFileW((data() / "snapshots.json").c_str(), GENERIC_READ, /* share */ 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(store_hold_);
  }
  void record_original() {
    fs::create_directories(data());
    write_bytes(data() / "snapshots.json", R"({"power-throttling": {"value": 1}})");
  }
  // Nothing left, the set-up's own log and its folder neither (Wine keeps the
  // name of a file that is still open until it is closed).
  void expect_data_folder_removed() const {
    std::error_code code;
    EXPECT_FALSE(fs::exists(data(), code));
    if (!fs::exists(data(), code)) return;
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(data(), code)) left.push_back(entry.path());
    EXPECT_THAT(left, ::testing::IsEmpty());
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events_.events()) {
      if (e.target == "kestal_core_service::setup") out.push_back(e.message);
    }
    return out;
  }
  std::string error_of(std::string_view message) const { return field_of(message, "error"); }
  std::string field_of(std::string_view message, std::string_view field) const {
    const auto found = events_.with_message(message);
    return found.empty() || !found[0].field(field) ? std::string() : *found[0].field(field);
  }

  TempFolder root_;
  std::string variant_;  // a machine data folder of its own for each case of a table
  fs::path program_;     // the program that runs the set-up
  std::optional<std::string> hold_error_;
  std::function<void(SetupTest&)> after_hold_;
  std::shared_ptr<Script> script_;
  FakeServiceControl control_;
  AnySecurity security_;
  kc::service::testing::RecordedEventLog event_log_;
  kc::sys::Handle store_hold_;
  kc::sys::Handle program_hold_;
  bool restart_refused_ = false;
  bool cancel_refused_ = false;
  std::vector<fs::path> at_restart_;  // what the next restart of Windows is to delete
  // Set and true for a rename: it fails.
  std::function<bool(const fs::path& to, bool replace)> refuse_rename_;
  CapturedEvents events_;
};

TEST_F(SetupTest, InstallCopiesTheProgramAndRegistersTheCopy) {
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  EXPECT_EQ(read_bytes(install() / "kestal-core-service.exe"), "new program");
  ASSERT_TRUE(control_.service);
  EXPECT_EQ(control_.service->command_line, L"\"" + (install() / "kestal-core-service.exe").wstring() + L"\"");
  EXPECT_EQ(control_.service->start_type, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
  EXPECT_THAT(messages(), ElementsAre("installing the system service", "system service installed"));
  EXPECT_EQ(*events_.with_message("installing the system service")[0].field("version"), "0.2.0");
  EXPECT_TRUE(fs::exists(data() / "logs" / "service-setup.log"));
  EXPECT_EQ(control_.open_handles(), 0);
}

TEST_F(SetupTest, InstallOverARunningServiceHoldsItsStartStopsItAndGivesTheStartBack) {
  control_.run_service();
  control_.service->start_type = SERVICE_AUTO_START;
  control_.process_lingers = 400ms;
  put_old_program();
  EXPECT_EQ(kc::service::install_system_service(system()), 0);
  EXPECT_THAT(control_.journal,
              ElementsAre("disable", "watch process", "stop", "process ended", "change", "start type 2"));
  EXPECT_EQ(read_bytes(install() / "kestal-core-service.exe"), "new program");
  EXPECT_EQ(control_.service->state, static_cast<std::uint32_t>(SERVICE_STOPPED));
}

TEST_F(SetupTest, InstallAfterAnInterruptedSetUpGivesBackDemandStart) {
  // A set-up that was killed between holding the start and giving it back.
  control_.service.emplace();
  control_.service->start_type = SERVICE_DISABLED;
  EXPECT_EQ(kc::service::install_system_service(system()), 0);
  EXPECT_EQ(control_.service->start_type, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
}

// The same for a removal: one that keeps the service gives it demand start,
// one that deletes it leaves nothing disabled.
TEST_F(SetupTest, RemovalAfterAnInterruptedSetUpGivesBackDemandStartOrDeletesTheService) {
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    bool kept;
    int exit_code;
  };
  const Case cases[] = {
      {"deleted", [](SetupTest&) {}, false, kc::service::EXIT_OK},
      {"kept: the store is locked", [](SetupTest& t) { t.hold_store(); }, true, kc::service::EXIT_NOT_RESTORED},
      {"kept: the deletion is refused", [](SetupTest& t) { t.control_.delete_error = ERROR_ACCESS_DENIED; }, true,
       kc::service::EXIT_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case(c.name);
    control_.service->state = SERVICE_STOPPED;
    control_.service->start_type = SERVICE_DISABLED;
    record_original();
    c.arrange(*this);
    EXPECT_EQ(kc::service::remove_system_service(system()), c.exit_code);
    store_hold_.reset();
    EXPECT_EQ(control_.service.has_value(), c.kept);
    if (control_.service) {
      EXPECT_EQ(control_.service->start_type, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
    }
  }
}

// Any user may start the installed program and keep that process suspended
// for ever: an update waits for the service's own process only, also after
// an idle stop, when the manager names no process and the service's may
// still be on its way out. The file that others run is moved aside instead.
TEST_F(SetupTest, AnUpdateWaitsForTheServicesOwnProcessOnly) {
  fs::create_directories(install());
  const fs::path program = install() / "kestal-core-service.exe";
  for (const bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "the service runs" : "it stopped itself");
    control_ = FakeServiceControl();
    if (runs) {
      control_.run_service();
    } else {
      control_.service.emplace();
    }
    control_.process_lingers = 400ms;
    kc::service::testing::SuspendedCopy user(program);
    ASSERT_TRUE(user.running());
    CapturedEvents events;
    EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
    if (runs) {
      EXPECT_THAT(control_.journal,
                  ElementsAre("disable", "watch process", "stop", "process ended", "change", "start type 3"));
    } else {
      EXPECT_THAT(control_.journal, ElementsAre("disable", "change", "start type 3"));
    }
    EXPECT_LT(control_.elapsed(), 1s);
    EXPECT_TRUE(user.running());
    EXPECT_TRUE(holds(program, "new program"));
  }
}

// Nothing may be written into a folder that is not the set-up's own, its log
// neither: the event log says which folder and why.
TEST_F(SetupTest, ALockDownFailureIsExitCodeTenWithoutALog) {
  security_.refuse = true;
  EXPECT_EQ(kc::service::install_system_service(system()), 10);
  EXPECT_FALSE(fs::exists(data() / "logs"));
  EXPECT_TRUE(events_.events().empty());
  EXPECT_FALSE(control_.service);
  ASSERT_EQ(event_log_.texts.size(), 1u);
  EXPECT_THAT(event_log_.texts[0], StartsWith("the machine data folder could not be made its own role=install folder=" +
                                              kc::sys::to_utf8(data().wstring()) + " error=SetSecurityInfo failed: "));
}

// A folder that a user made at the machine data folder's path (ProgramData
// lets every user make one), with a file of theirs held open in it: NTFS does
// not let it be renamed, so it cannot be set aside. The install writes
// nothing there, leaves the service alone and exits 10; the event log names
// the folder and why. Let go, the folder is set aside by the next install.
TEST_F(SetupTest, AUsersFolderWithAFileHeldOpenInItFailsTheInstallWithTenAndTheEventLogSaysWhy) {
  control_.run_service();
  fs::create_directories(data());
  write_bytes(data() / "notes.txt", "theirs");
  security_.open_list = {data()};  // made with the list ProgramData hands down
  security_.as_ntfs = true;
  {
    kc::sys::Handle theirs(::CreateFileW((data() / "notes.txt").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(kc::service::install_system_service(system()), 10);
    ASSERT_EQ(event_log_.texts.size(), 1u);
    EXPECT_THAT(event_log_.texts[0],
                StartsWith("the machine data folder could not be made its own role=install folder=" +
                           kc::sys::to_utf8(data().wstring()) +
                           " reason=it is not the Administrators' own and could not be set aside"
                           " error=MoveFileExW failed: "));
    EXPECT_THAT(event_log_.texts[0], ::testing::EndsWith("(0x80070005)"));
    EXPECT_TRUE(events_.events().empty());
    EXPECT_TRUE(control_.journal.empty());
    EXPECT_FALSE(fs::exists(install()));
    EXPECT_THAT(entries(data()), ElementsAre(data() / "notes.txt"));
    EXPECT_THAT(entries(data().parent_path()), ElementsAre(data()));
  }
  event_log_.texts.clear();
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  EXPECT_EQ(events_.with_message("machine data folder set aside").size(), 1u);
  EXPECT_TRUE(event_log_.texts.empty());
}

TEST_F(SetupTest, InstallFailuresAreLoggedAndGiveTheStartBack) {
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    const char* error_start;
  };
  const Case cases[] = {
      {"stop times out", [](SetupTest& t) { t.control_.stop_polls = -1; }, "wait for service state failed"},
      {"own program not held", [](SetupTest& t) { t.hold_error_ = "no path"; }, "no path"},
      {"copy fails", [](SetupTest& t) { fs::create_directories(t.install() / "kestal-core-service.exe"); }, "copy to "},
      {"deletion at restart not cancelled", [](SetupTest& t) { t.cancel_refused_ = true; }, "cancel the deletion of "},
      {"registration refused", [](SetupTest& t) { t.control_.security_error = ERROR_ACCESS_DENIED; },
       "SetServiceObjectSecurity failed"},
  };
  for (const auto& c : cases) {
    SetupTest& t = *this;
    t.control_ = FakeServiceControl();
    t.control_.run_service();
    t.hold_error_.reset();
    t.cancel_refused_ = false;
    std::error_code ignored;
    fs::remove_all(t.install(), ignored);
    CapturedEvents events;
    c.arrange(t);
    EXPECT_EQ(kc::service::install_system_service(system()), 1) << c.name;
    const auto failed = events.with_message("installing the system service failed");
    ASSERT_EQ(failed.size(), 1u) << c.name;
    EXPECT_THAT(*failed[0].field("error"), StartsWith(c.error_start)) << c.name;
    EXPECT_EQ(t.control_.service->start_type, static_cast<std::uint32_t>(SERVICE_DEMAND_START)) << c.name;
    EXPECT_TRUE(events.with_message("system service installed").empty());
  }
}

TEST_F(SetupTest, RemovalWithNothingInstalledSucceedsAndLeavesNoFolder) {
  EXPECT_EQ(kc::service::remove_system_service(system()), 0);
  EXPECT_THAT(messages(), ElementsAre("removing the system service", "system service removed"));
  EXPECT_EQ(*events_.with_message("system service removed")[0].field("ok"), "true");
  EXPECT_EQ(field_of("system service removed", "service"), "removed");
  expect_data_folder_removed();
  EXPECT_FALSE(fs::exists(install()));
}

TEST_F(SetupTest, RemovalRestoresFirstThenDeletesTheServiceAndBothFolders) {
  control_.run_service();
  record_original();
  put_old_program();
  EXPECT_EQ(kc::service::remove_system_service(system()), 0);
  EXPECT_EQ(script_->reverts, 1);
  EXPECT_FALSE(control_.service);
  EXPECT_THAT(control_.journal, ElementsAre("disable", "watch process", "stop", "process ended", "delete"));
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_TRUE(at_restart_.empty());
  EXPECT_EQ(field_of("system service removed", "service"), "removed");
  EXPECT_TRUE(events_.with_message("system service removed")[0].field("reason") == nullptr);
  expect_data_folder_removed();
}

TEST_F(SetupTest, RemovalFailuresKeepTheRecordedOriginals) {
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    const char* message;
    int exit_code;
    const char* reason_start;
  };
  const Case cases[] = {
      // The service stays to put back what it changed: a later removal tries again.
      {"restore fails",
       [](SetupTest& t) { t.script_->revert_error = kc::service::testing::sys_failure("RegSetKeyValueW", 5); },
       "could not restore every machine-wide setting", kc::service::EXIT_NOT_RESTORED,
       "a recorded original value could not be put back: "},
      {"delete refused", [](SetupTest& t) { t.control_.delete_error = ERROR_ACCESS_DENIED; },
       "could not delete the service", kc::service::EXIT_FAILED, "it could not be deleted: "},
      {"second stop fails",
       [](SetupTest& t) {
         t.control_.control_error = ERROR_ACCESS_DENIED;
         t.control_.control_failures = 2;
       },
       "could not delete the service", kc::service::EXIT_FAILED, "it could not be deleted: "},
  };
  for (const auto& c : cases) {
    SetupTest& t = *this;
    t.control_ = FakeServiceControl();
    t.control_.run_service();
    t.script_->revert_error.reset();
    t.record_original();
    t.put_old_program();
    CapturedEvents events;
    c.arrange(t);
    EXPECT_EQ(kc::service::remove_system_service(system()), c.exit_code) << c.name;
    EXPECT_EQ(events.with_message(c.message).size(), 1u) << c.name;
    const auto removed = events.with_message("system service removed");
    EXPECT_EQ(*removed[0].field("ok"), "false") << c.name;
    EXPECT_EQ(*removed[0].field("service"), "kept") << c.name;
    ASSERT_TRUE(removed[0].field("reason")) << c.name;
    EXPECT_THAT(*removed[0].field("reason"), StartsWith(c.reason_start)) << c.name;
    ASSERT_TRUE(t.control_.service.has_value()) << c.name;
    EXPECT_THAT(t.control_.journal, ::testing::Not(Contains("delete"))) << c.name;
    // A service that stays registered keeps its program and gets its start back.
    EXPECT_TRUE(fs::exists(t.install() / "kestal-core-service.exe")) << c.name;
    EXPECT_EQ(t.control_.service->start_type, static_cast<std::uint32_t>(SERVICE_DEMAND_START)) << c.name;
    EXPECT_TRUE(fs::exists(t.data())) << c.name;
  }
}

// When the recorded originals cannot even be read, nothing is restored, and
// the service with its program and its store stays for a later removal.
TEST_F(SetupTest, RemovalThatCannotReadTheStoreKeepsTheServiceToTryAgain) {
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    const char* error_start;
  };
  const Case cases[] = {
      {"store locked", [](SetupTest& t) { t.hold_store(); }, "the snapshot store could not be read: "},
      {"folder lock-down fails", [](SetupTest& t) { t.security_.busy = t.data() / "snapshots.tmp"; },
       "NtCreateFile failed"},
  };
  for (const auto& c : cases) {
    SetupTest& t = *this;
    SCOPED_TRACE(c.name);
    t.variant_ = c.name;
    t.control_ = FakeServiceControl();
    t.control_.run_service();
    t.security_.busy.reset();
    t.record_original();
    write_bytes(t.data() / "snapshots.tmp", "left from a save");
    t.put_old_program();
    CapturedEvents events;
    c.arrange(t);
    EXPECT_EQ(kc::service::remove_system_service(system()), kc::service::EXIT_NOT_RESTORED);
    t.store_hold_.reset();

    const auto failed = events.with_message("could not restore every machine-wide setting");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(*failed[0].field("error"), StartsWith(c.error_start));
    EXPECT_EQ(t.script_->reverts, 0);
    ASSERT_TRUE(t.control_.service);
    EXPECT_EQ(t.control_.service->start_type, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
    EXPECT_THAT(t.control_.journal, ::testing::Not(Contains("delete")));
    EXPECT_EQ(read_bytes(t.install() / "kestal-core-service.exe"), "old program");
    EXPECT_TRUE(fs::exists(t.data()));
    // The event went to a log: one was set up although the lock-down failed.
    EXPECT_TRUE(fs::exists(t.data() / "logs" / "service-setup.log"));
    EXPECT_TRUE(t.event_log_.texts.empty());
    const auto removed = events.with_message("system service removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(*removed[0].field("ok"), "false");
    EXPECT_EQ(*removed[0].field("service"), "kept");
    ASSERT_TRUE(removed[0].field("reason"));
    EXPECT_THAT(*removed[0].field("reason"),
                StartsWith(std::string("the recorded original values could not be read: ") + c.error_start));
  }
}

// The originals in a corrupt store cannot be read by anyone, now or later:
// the service goes, and the copy stays for the user to look at.
TEST_F(SetupTest, RemovalOverACorruptStoreDeletesTheServiceAndKeepsTheCopy) {
  control_.run_service();
  fs::create_directories(data());
  write_bytes(data() / "snapshots.json", "not json");
  put_old_program();
  EXPECT_EQ(kc::service::remove_system_service(system()), kc::service::EXIT_ORIGINAL_IN_COPY);
  EXPECT_THAT(error_of("could not restore every machine-wide setting"), StartsWith("the snapshot store is corrupt: "));
  EXPECT_EQ(field_of("could not restore every machine-wide setting", "copy"),
            kc::sys::to_utf8((data() / "snapshots.corrupt.json").wstring()));
  EXPECT_FALSE(control_.service);
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_EQ(read_bytes(data() / "snapshots.corrupt.json"), "not json");
  EXPECT_EQ(field_of("system service removed", "ok"), "false");
  EXPECT_EQ(field_of("system service removed", "service"), "removed");

  // A later removal finds nothing left to do, and keeps the copy as it is.
  CapturedEvents again;
  EXPECT_EQ(kc::service::remove_system_service(system()), 0);
  EXPECT_EQ(read_bytes(data() / "snapshots.corrupt.json"), "not json");
}

// A removal that leaves the service or its program behind is told from one
// that removed both but could not restore an original that only a copy may
// hold: the uninstall goes on after the one and never after the other.
TEST_F(SetupTest, AnOriginalOnlyInACopyIsToldApartFromAServiceLeftBehind) {
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    int exit_code;
    bool service_kept;
    const char* kept = "snapshots.corrupt.json";  // the file that keeps what was not restored
  };
  const auto damaged = [](SetupTest& t) {
    fs::create_directories(t.data());
    write_bytes(t.data() / "snapshots.json", "not json");
  };
  // Optimized without a record, beside a damaged store's copy.
  const auto beside_copy = [](SetupTest& t) {
    t.record_original();
    write_bytes(t.data() / "snapshots.json", "{}");
    write_bytes(t.data() / "snapshots.corrupt.json", "left by an earlier run");
    t.script_->optimal = true;
  };
  const Case cases[] = {
      {"damaged now", damaged, kc::service::EXIT_ORIGINAL_IN_COPY, false},
      // A newer version's, before a downgrade: this one cannot restore it, now or later.
      {"a record this version has no module for",
       [](SetupTest& t) {
         fs::create_directories(t.data());
         write_bytes(t.data() / "snapshots.json", R"({"zz-newer": {"value": 1}})");
       },
       kc::service::EXIT_ORIGINAL_IN_COPY, false, "snapshots.json"},
      {"optimized beside a copy", beside_copy, kc::service::EXIT_ORIGINAL_IN_COPY, false},
      // Damaged, and every name for a copy taken: it cannot be moved aside,
      // now or at any later removal, and stays where it is.
      {"damaged, every name for a copy taken",
       [&](SetupTest& t) {
         damaged(t);
         write_bytes(t.data() / "snapshots.corrupt.json", "kept 1");
         for (int n = 2; n <= 10; ++n) {
           write_bytes(t.data() / ("snapshots.corrupt." + std::to_string(n) + ".json"), "kept " + std::to_string(n));
         }
       },
       kc::service::EXIT_ORIGINAL_IN_COPY, false, "snapshots.json"},
      {"damaged, and the service cannot be deleted",
       [&](SetupTest& t) {
         damaged(t);
         t.control_.delete_error = ERROR_ACCESS_DENIED;
       },
       kc::service::EXIT_FAILED, true},
      {"beside a copy, and the program cannot be removed",
       [&](SetupTest& t) {
         beside_copy(t);
         t.restart_refused_ = true;
         t.program_hold_ = read_held(t.put_old_program());
       },
       kc::service::EXIT_FAILED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_case(c.name);
    script_->optimal = false;
    restart_refused_ = false;
    c.arrange(*this);
    CapturedEvents events;
    EXPECT_EQ(kc::service::remove_system_service(system()), c.exit_code);
    program_hold_.reset();
    EXPECT_EQ(control_.service.has_value(), c.service_kept);
    EXPECT_EQ(events.with_message("could not restore every machine-wide setting").size(), 1u);
    // The file stays, and so does the folder with it.
    EXPECT_TRUE(fs::exists(data() / c.kept));
  }
}

// An older copy is never replaced: the log names the copy made now.
TEST_F(SetupTest, RemovalOverACorruptStoreBesideAnOlderCopyNamesItsOwnCopy) {
  control_.run_service();
  fs::create_directories(data());
  write_bytes(data() / "snapshots.corrupt.json", "left by an earlier run");
  write_bytes(data() / "snapshots.json", "not json");
  EXPECT_EQ(kc::service::remove_system_service(system()), kc::service::EXIT_ORIGINAL_IN_COPY);
  EXPECT_EQ(field_of("could not restore every machine-wide setting", "copy"),
            kc::sys::to_utf8((data() / "snapshots.corrupt.2.json").wstring()));
  EXPECT_EQ(read_bytes(data() / "snapshots.corrupt.json"), "left by an earlier run");
  EXPECT_EQ(read_bytes(data() / "snapshots.corrupt.2.json"), "not json");
}

// Left disabled, the service could never be started by the agent again: a
// give-back that fails is said so in the log.
TEST_F(SetupTest, AStartTypeThatCannotBeGivenBackIsLogged) {
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    int exit_code;
  };
  const Case cases[] = {
      {"store locked", [](SetupTest& t) { t.hold_store(); }, kc::service::EXIT_NOT_RESTORED},
      {"delete refused", [](SetupTest& t) { t.control_.delete_error = ERROR_ACCESS_DENIED; }, kc::service::EXIT_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupTest& t = *this;
    t.start_case(c.name);
    t.record_original();
    t.control_.start_back_error = ERROR_ACCESS_DENIED;
    CapturedEvents events;
    c.arrange(t);
    EXPECT_EQ(kc::service::remove_system_service(system()), c.exit_code);
    t.store_hold_.reset();
    const auto failed = events.with_message("could not give the service its start type back");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(*failed[0].field("error"), StartsWith("ChangeServiceConfigW failed"));
    EXPECT_EQ(*failed[0].field("start_type"), "3");
    ASSERT_TRUE(t.control_.service);
    EXPECT_EQ(t.control_.service->start_type, static_cast<std::uint32_t>(SERVICE_DISABLED));
  }
}

// An entry whose own access list shuts the Administrators out: the elevated
// set-up takes it over, and the store it holds is kept and restored.
TEST_F(SetupTest, AStoreThatShutsTheAdministratorsOutIsTakenOverByBothRoles) {
  record_original();
  fs::create_directories(data() / "logs");
  write_bytes(data() / "logs" / "service.log", "old");
  security_.shut_out = {data() / "snapshots.json", data() / "logs"};
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  EXPECT_TRUE(security_.shut_out.empty());
  EXPECT_EQ(read_bytes(data() / "snapshots.json"), R"({"power-throttling": {"value": 1}})");

  security_.shut_out = {data() / "snapshots.json"};
  EXPECT_EQ(kc::service::remove_system_service(system()), 0)
      << error_of("could not restore every machine-wide setting");
  EXPECT_EQ(script_->reverts, 1);
  EXPECT_FALSE(control_.service);
}

TEST_F(SetupTest, ALockDownFailureInsideTheLogFolderWritesNoLog) {
  control_.run_service();
  record_original();
  fs::create_directories(data() / "logs");
  write_bytes(data() / "logs" / "service.log", "old");
  security_.busy = data() / "logs" / "service.log";
  EXPECT_EQ(kc::service::remove_system_service(system()), kc::service::EXIT_NOT_RESTORED);
  EXPECT_EQ(events_.with_message("could not restore every machine-wide setting").size(), 1u);
  EXPECT_FALSE(fs::exists(data() / "logs" / "service-setup.log"));
  EXPECT_TRUE(control_.service);
  // The event log says so instead.
  ASSERT_EQ(event_log_.texts.size(), 1u);
  EXPECT_THAT(event_log_.texts[0], StartsWith("the machine data folder could not be made its own role=uninstall "));
  EXPECT_THAT(event_log_.texts[0],
              ::testing::EndsWith(" left=" + kc::sys::to_utf8((data() / "logs" / "service.log").wstring())));
}

// Whichever copy is left: the first one may have been deleted by hand while
// later ones still hold the only originals of their settings.
TEST_F(SetupTest, AReadableStoreBesideAnOldCorruptCopyIsRestored) {
  for (const char* copy : {"snapshots.corrupt.json", "snapshots.corrupt.2.json", "snapshots.corrupt.10.json"}) {
    SCOPED_TRACE(copy);
    start_case(copy);
    script_->reverts = 0;
    record_original();
    write_bytes(data() / copy, "left by an earlier run");
    CapturedEvents events;
    EXPECT_EQ(kc::service::remove_system_service(system()), 0)
        << error_of("could not restore every machine-wide setting");
    EXPECT_EQ(script_->reverts, 1);
    EXPECT_FALSE(control_.service);
    const auto removed = events.with_message("system service removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(*removed[0].field("ok"), "true");
    // The folder stays for the copy's sake, the copy as it was.
    EXPECT_EQ(read_bytes(data() / copy), "left by an earlier run");
    EXPECT_EQ(read_bytes(data() / "snapshots.json"), "{}");
  }
}

TEST_F(SetupTest, AFirstStopFailureIsLoggedAndTheSecondStopDecides) {
  control_.run_service();
  control_.control_error = ERROR_ACCESS_DENIED;
  control_.control_failures = 1;
  EXPECT_EQ(kc::service::remove_system_service(system()), 0);
  EXPECT_EQ(events_.with_message("could not stop the service").size(), 1u);
  EXPECT_FALSE(control_.service);
}

// Someone else's handle on the installed program (a virus scanner, a preview,
// any user: the install folder lets Users read) is no reason to keep the
// service: the program goes at the next restart of Windows.
TEST_F(SetupTest, AProgramHeldOpenByAReaderIsLeftForTheRestartAndTheServiceGoes) {
  control_.run_service();
  record_original();
  const fs::path program = put_old_program();
  kc::sys::Handle hold = read_held(program);
  ASSERT_TRUE(hold);
  EXPECT_EQ(kc::service::remove_system_service(system()), 0)
      << error_of("could not remove " + kc::sys::to_utf8(install().wstring()));
  EXPECT_EQ(script_->reverts, 1);
  EXPECT_FALSE(control_.service);
  EXPECT_THAT(at_restart_, ElementsAre(program, install()));
  const auto left = events_.with_message("what is left of the install folder is removed at the next restart");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_THAT(*left[0].field("left"), HasSubstr("kestal-core-service.exe"));
  EXPECT_EQ(field_of("system service removed", "ok"), "true");
  EXPECT_EQ(field_of("system service removed", "service"), "removed");
}

TEST_F(SetupTest, AnInstallFolderThatCannotBeRemovedNorLeftForTheRestartFailsTheRemoval) {
  kc::sys::Handle hold = read_held(put_old_program());
  ASSERT_TRUE(hold);
  restart_refused_ = true;
  EXPECT_EQ(kc::service::remove_system_service(system()), 1);
  const auto failed = events_.with_message("could not remove " + kc::sys::to_utf8(install().wstring()));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(*failed[0].field("restart_error"), StartsWith("MoveFileExW failed"));
  EXPECT_TRUE(fs::exists(data()));
}

// The set-up runs from a folder its user may write, where the running
// program can be renamed and another file put under its name while the
// service stops: what is installed is the program held from the start.
TEST_F(SetupTest, InstallCopiesTheProgramItHoldsNotWhatLaterStandsAtItsPath) {
  control_.run_service();
  after_hold_ = [](SetupTest& t) {
    fs::rename(t.program_, t.program_.parent_path() / "renamed.exe");
    write_bytes(t.program_, "planted");
  };
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  EXPECT_EQ(read_bytes(install() / "kestal-core-service.exe"), "new program");
}

// The real hold: the program that runs this test, which nobody can rename or
// write while it is held.
TEST(HoldOwnProgram, HoldsTheRunningProgramSoThatItCannotBeRenamedOrWritten) {
  auto held = kc::service::hold_own_program();
  ASSERT_TRUE(held) << held.error();
  const auto own = kc::sys::own_executable_path();
  ASSERT_TRUE(own);
  EXPECT_EQ(held->path, *own);
  auto running = kc::sys::is_own_program_file(held->file.get());
  ASSERT_TRUE(running);
  EXPECT_TRUE(*running);

  fs::path aside = *own;
  aside += L".moved";
  const bool moved = ::MoveFileExW(own->c_str(), aside.c_str(), 0);
  const DWORD move_error = ::GetLastError();
  if (moved) ::MoveFileExW(aside.c_str(), own->c_str(), 0);  // put back what should have stayed
  EXPECT_FALSE(moved);
  EXPECT_EQ(move_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  kc::sys::Handle writer(::CreateFileW(own->c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  EXPECT_FALSE(writer);
}

// A removal that found the program held left it and its folder for the next
// restart to delete; a reinstall takes them out of that list, and nothing else.
TEST_F(SetupTest, AReinstallLeavesNothingOfItsOwnForTheRestartToDelete) {
  control_.run_service();
  record_original();
  const fs::path program = put_old_program();
  {
    kc::sys::Handle reader = read_held(program);
    ASSERT_TRUE(reader);
    ASSERT_EQ(kc::service::remove_system_service(system()), 0);
  }
  ASSERT_THAT(at_restart_, ElementsAre(program, install()));
  const fs::path theirs = root_.path() / "someone-elses.tmp";
  at_restart_.push_back(theirs);

  CapturedEvents events;
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  EXPECT_THAT(at_restart_, ElementsAre(theirs));
  const auto cancelled = events.with_message("deletion at the next restart cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_THAT(*cancelled[0].field("paths"), HasSubstr("kestal-core-service.exe"));
  EXPECT_EQ(read_bytes(program), "new program");
  ASSERT_TRUE(control_.service);
}

// Anyone may start the installed program (Users may run it from its folder);
// such a process, suspended for ever, is not the service and keeps nothing.
TEST_F(SetupTest, RemovalWaitsForTheServicesOwnProcessOnly) {
  control_.run_service();
  record_original();
  fs::create_directories(install());
  const fs::path program = install() / "kestal-core-service.exe";
  kc::service::testing::SuspendedCopy user(program);
  ASSERT_TRUE(user.running());
  EXPECT_EQ(kc::service::remove_system_service(system()), 0)
      << error_of("could not delete the service") << error_of("could not stop the service");
  EXPECT_EQ(script_->reverts, 1);
  EXPECT_FALSE(control_.service);
  EXPECT_THAT(control_.journal, ElementsAre("disable", "watch process", "stop", "process ended", "delete"));
  EXPECT_LT(control_.elapsed(), 1s);
  EXPECT_TRUE(user.running());
  EXPECT_THAT(at_restart_, ::testing::IsSupersetOf({program, install()}));
  EXPECT_EQ(field_of("system service removed", "service"), "removed");
}

// Another program holds the service open (any user may): the deletion only
// marks it, and it goes when that handle is closed. The removal says so,
// restores and removes all the rest as for a service that is gone, and a
// removal run again meanwhile finds nothing to hold and ends the same way.
TEST_F(SetupTest, ARemovalWhileAnotherProgramHoldsTheServiceSaysItIsMarkedForDeletion) {
  control_.run_service();
  control_.held_elsewhere_until = 1h;
  record_original();
  put_old_program();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    CapturedEvents events;
    EXPECT_EQ(kc::service::remove_system_service(system()), 0) << error_of("could not hold the service's start");
    EXPECT_EQ(script_->reverts, 1);
    ASSERT_TRUE(control_.service);
    EXPECT_TRUE(control_.service->marked);
    EXPECT_EQ(
        events.with_message("the service is marked for deletion and goes when the last handle to it is closed").size(),
        1u);
    const auto removed = events.with_message("system service removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(*removed[0].field("ok"), "true");
    EXPECT_EQ(*removed[0].field("service"), "marked for deletion");
    EXPECT_FALSE(fs::exists(install()));
    expect_data_folder_removed();
  }
  EXPECT_THAT(control_.journal, ElementsAre("disable", "watch process", "stop", "process ended", "mark for deletion"));
}

// An install that finds the service marked for deletion waits for it to go
// within its budget: then it installs anew; still held after that, it fails
// with 1 and says why.
TEST_F(SetupTest, AnInstallThatFindsTheServiceMarkedForDeletionWaitsForItThenSaysWhy) {
  control_.service.emplace();
  control_.service->marked = true;
  control_.held_elsewhere_until = 1h;
  EXPECT_EQ(kc::service::install_system_service(system()), 1);
  EXPECT_EQ(error_of("installing the system service failed"),
            "KESTALCoreService is marked for deletion and another program still holds it open: it goes when the last "
            "handle to it is closed");
  EXPECT_EQ(events_.with_message("waiting for the service marked for deletion to go").size(), 1u);
  EXPECT_GE(control_.elapsed(), 10s);
  EXPECT_LE(control_.elapsed(), 10s + 100ms);
  EXPECT_FALSE(fs::exists(install() / "kestal-core-service.exe"));

  // Let go within the budget: a new registration of the new program.
  control_.held_elsewhere_until = control_.elapsed() + 3s;
  CapturedEvents events;
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  ASSERT_TRUE(control_.service);
  EXPECT_FALSE(control_.service->marked);
  EXPECT_THAT(control_.journal, ElementsAre("create"));
  EXPECT_EQ(read_bytes(install() / "kestal-core-service.exe"), "new program");
}

// A start that cannot be held: the agent could start the service again
// between the stop and the restore, and what it changed then would be lost
// with the store. Nothing is changed.
TEST_F(SetupTest, ARemovalThatCannotHoldTheStartKeepsTheServiceAndItsStore) {
  control_.run_service();
  record_original();
  put_old_program();
  control_.disable_error = ERROR_ACCESS_DENIED;
  EXPECT_EQ(kc::service::remove_system_service(system()), kc::service::EXIT_NOT_RESTORED);
  EXPECT_THAT(error_of("could not hold the service's start"), StartsWith("ChangeServiceConfigW failed"));
  EXPECT_EQ(script_->reverts, 0);
  ASSERT_TRUE(control_.service);
  EXPECT_EQ(control_.service->state, static_cast<std::uint32_t>(SERVICE_RUNNING));
  EXPECT_TRUE(control_.journal.empty());
  EXPECT_EQ(read_bytes(data() / "snapshots.json"), R"({"power-throttling": {"value": 1}})");
  EXPECT_EQ(read_bytes(install() / "kestal-core-service.exe"), "old program");
  EXPECT_EQ(field_of("system service removed", "ok"), "false");
  EXPECT_EQ(field_of("system service removed", "service"), "kept");
  EXPECT_THAT(field_of("system service removed", "reason"), StartsWith("its start could not be held: "));
}

// A machine data folder whose access list refuses the Administrators is
// judged by its owner: the Administrators' is taken over with its store and
// restored from; someone else's is set aside, and the removal names where and
// fails, since it restored nothing from that store.
TEST_F(SetupTest, AMachineDataFolderThatShutsTheAdministratorsOutIsJudgedByItsOwner) {
  for (const bool owned_by_someone_else : {false, true}) {
    SCOPED_TRACE(owned_by_someone_else ? "someone else's" : "the Administrators'");
    SetupTest& t = *this;
    t.variant_ = owned_by_someone_else ? "theirs" : "ours";
    t.control_ = FakeServiceControl();
    t.control_.run_service();
    t.script_->reverts = 0;
    t.record_original();
    t.security_.shut_out = {t.data()};
    t.security_.untrusted.clear();
    if (owned_by_someone_else) t.security_.untrusted.insert(t.data());
    CapturedEvents events;
    const int code = kc::service::remove_system_service(system());
    const auto removed = events.with_message("system service removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(*removed[0].field("service"), "removed");
    EXPECT_FALSE(t.control_.service);
    if (!owned_by_someone_else) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(t.script_->reverts, 1);
      EXPECT_TRUE(events.with_message("machine data folder set aside").empty());
      continue;
    }
    EXPECT_EQ(code, kc::service::EXIT_ORIGINAL_IN_COPY);
    EXPECT_EQ(t.script_->reverts, 0);
    EXPECT_EQ(*removed[0].field("ok"), "false");
    const auto aside = events.with_message("machine data folder set aside");
    ASSERT_EQ(aside.size(), 1u);
    const fs::path aside_path = kc::sys::to_wide(*aside[0].field("aside"));
    EXPECT_EQ(*aside[0].field("store"), "true");
    EXPECT_EQ(read_bytes(aside_path / "snapshots.json"), R"({"power-throttling": {"value": 1}})");
    const auto failed = events.with_message("could not restore every machine-wide setting");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(*failed[0].field("aside"), *aside[0].field("aside"));
  }
}

// Whichever run set it aside, a store that went with its folder keeps every
// later removal from reporting success for a setting still optimized: what
// the store in the folder records comes back, the set-aside folder stays, and
// the log names it.
TEST_F(SetupTest, AStoreSetAsideByAnyRunMakesTheRemovalFailNamingItAndKeepsIt) {
  constexpr std::string_view kTheirs = R"({"power-throttling": {"value": 0}})";
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    bool recorded_here = false;  // the store in the folder records the setting too
  };
  const Case cases[] = {
      {"by this removal",
       [&](SetupTest& t) {
         fs::create_directories(t.data());
         write_bytes(t.data() / "snapshots.json", kTheirs);
         t.security_.untrusted = {t.data()};
       }},
      {"by the install before",
       [&](SetupTest& t) {
         fs::create_directories(t.data());
         write_bytes(t.data() / "snapshots.json", kTheirs);
         t.security_.untrusted = {t.data()};
         ASSERT_EQ(kc::service::install_system_service(t.system()), 0);
         t.security_.untrusted.clear();
         t.control_.run_service();
       }},
      {"by the service before",
       [&](SetupTest& t) {
         fs::create_directories(t.data());
         write_bytes(t.data() / "snapshots.json", kTheirs);
         t.security_.open_list = {t.data()};
         ASSERT_TRUE(kc::service::hold_data_folder(t.data(), t.security_));
       }},
      {"by an earlier run, with a record here as well",
       [&](SetupTest& t) {
         const fs::path aside = t.data().parent_path() / "KESTAL Core.untrusted-77-0";
         fs::create_directories(aside);
         write_bytes(aside / "snapshots.json", kTheirs);
         t.record_original();
         write_bytes(t.data() / "set-aside.txt", "KESTAL Core.untrusted-77-0\n");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_case(c.name);
    script_->reverts = 0;
    script_->optimal = true;
    security_.untrusted.clear();
    c.arrange(*this);
    CapturedEvents events;
    EXPECT_EQ(kc::service::remove_system_service(system()), kc::service::EXIT_ORIGINAL_IN_COPY);
    EXPECT_EQ(script_->reverts, c.recorded_here ? 1 : 0);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(data().parent_path())) {
      if (entry.path().filename().wstring().starts_with(L"KESTAL Core.untrusted-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(aside[0] / "snapshots.json"), kTheirs);
    const auto failed = events.with_message("could not restore every machine-wide setting");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(*failed[0].field("aside"), kc::sys::to_utf8(aside[0].wstring()));
    const auto removed = events.with_message("system service removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(*removed[0].field("ok"), "false");

    // The failed removal keeps the data folder with its record, and so does
    // an install over it.
    security_.untrusted.clear();
    const std::string record = read_bytes(data() / "set-aside.txt");
    EXPECT_THAT(record, StartsWith(aside[0].filename().string()));
    ASSERT_EQ(kc::service::install_system_service(system()), 0);
    EXPECT_EQ(read_bytes(data() / "set-aside.txt"), record);

    // Dealt with by an administrator: the next removal finishes.
    ASSERT_TRUE(kc::service::remove_tree(aside[0]));
    EXPECT_EQ(kc::service::remove_system_service(system()), 0);
    expect_data_folder_removed();
  }
}

// While the data folder is missing, any user may make it with a store, a
// damaged copy and a record of their own in it: the install sets it aside
// with all it holds, which counts for nothing, so that no removal fails for
// it and a setting that reads optimized without a record is not held back.
TEST_F(SetupTest, ADataFolderAUserPlantedBeforeTheInstallKeepsNoRemovalFromFinishing) {
  fs::create_directories(data());
  const std::string planted = R"({"power-throttling": {"value": 0}})";
  for (const char* name : {"snapshots.json", "snapshots.corrupt.json", "set-aside.txt"}) {
    write_bytes(data() / name, planted);
    security_.owners.names[name] = std::string(kc::service::testing::kUserSid);
  }
  security_.owners.folder = std::string(kc::service::testing::kUserSid);
  security_.untrusted = {data()};
  ASSERT_EQ(kc::service::install_system_service(system()), 0);
  EXPECT_EQ(field_of("machine data folder set aside", "store"), "false");
  const fs::path aside(kc::sys::to_wide(field_of("machine data folder set aside", "aside")));
  EXPECT_FALSE(fs::exists(data() / "set-aside.txt"));

  security_.untrusted.clear();
  control_.run_service();
  script_->optimal = true;
  CapturedEvents events;
  EXPECT_EQ(kc::service::remove_system_service(system()), 0);
  EXPECT_TRUE(events.with_message("could not restore every machine-wide setting").empty());
  expect_data_folder_removed();
  // Theirs, as they made it.
  EXPECT_EQ(read_bytes(aside / "snapshots.json"), planted);
}

// Names beside the data folder that no run recorded are anyone's to make
// (ProgramData lets every user make folders): a store planted under one, or
// under more than any bound, keeps no removal from finishing.
TEST_F(SetupTest, FoldersNamedAsSetAsideThatNoRunRecordedKeepNoRemovalFromFinishing) {
  for (const int planted : {1, 65}) {
    SCOPED_TRACE(planted);
    start_case(planted == 1 ? "one" : "many");
    script_->reverts = 0;
    record_original();
    for (int n = 0; n < planted; ++n) {
      const fs::path theirs = data().parent_path() / ("KESTAL Core.untrusted-" + std::to_string(n) + "-0");
      fs::create_directories(theirs);
      write_bytes(theirs / "snapshots.json", R"({"power-throttling": {"value": 0}})");
    }
    CapturedEvents events;
    EXPECT_EQ(kc::service::remove_system_service(system()), 0);
    EXPECT_EQ(script_->reverts, 1);
    EXPECT_TRUE(events.with_message("could not restore every machine-wide setting").empty());
    expect_data_folder_removed();
  }
}

// What a run sets aside with a store is known to later runs by its record
// alone: a record that cannot be written fails the run as a folder that
// cannot be made its own does, and the event log names where the store went.
TEST_F(SetupTest, ARecordOfWhatWasSetAsideThatCannotBeWrittenFailsTheRun) {
  struct Case {
    const char* name;
    bool install;
    int code;
  };
  for (const Case c : {Case{"install", true, 10}, Case{"uninstall", false, kc::service::EXIT_NOT_RESTORED}}) {
    SCOPED_TRACE(c.name);
    start_case(c.name);
    event_log_.texts.clear();
    script_->reverts = 0;
    record_original();
    security_.untrusted = {data()};
    security_.refuse_record = true;
    CapturedEvents events;
    const int code =
        c.install ? kc::service::install_system_service(system()) : kc::service::remove_system_service(system());
    security_.refuse_record = false;
    security_.untrusted.clear();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(script_->reverts, 0);
    ASSERT_EQ(event_log_.texts.size(), 1u);
    EXPECT_THAT(event_log_.texts[0], StartsWith("the machine data folder could not be made its own role=" +
                                                std::string(c.name) + " folder=" + kc::sys::to_utf8(data().wstring())));
    EXPECT_THAT(event_log_.texts[0], HasSubstr(" aside=" + kc::sys::to_utf8(data().wstring()) + ".untrusted-"));
    EXPECT_THAT(event_log_.texts[0], HasSubstr("error=WriteFile failed: "));
    // The service and its program stay, for a removal that knows.
    EXPECT_TRUE(control_.service);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(data().parent_path())) {
      if (entry.path().filename().wstring().starts_with(L"KESTAL Core.untrusted-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(aside[0] / "snapshots.json"), R"({"power-throttling": {"value": 1}})");
  }
}

TEST_F(SetupTest, AnInstallThatSetsAFolderAsideSaysWhere) {
  record_original();
  security_.untrusted = {data()};
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  const auto aside = events_.with_message("machine data folder set aside");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*aside[0].field("store"), "true");
  EXPECT_TRUE(fs::exists(fs::path(kc::sys::to_wide(*aside[0].field("aside"))) / "snapshots.json"));
  EXPECT_FALSE(fs::exists(data() / "snapshots.json"));
}

// NTFS does not let a program file that a process runs be replaced, but it
// lets the file be renamed: an update moves it aside, leaves it for the next
// restart to delete and puts the new program in its place. Later set-ups keep
// that deletion, which is not the new program's.
TEST_F(SetupTest, AnUpdateWhileAUserRunsTheProgramMovesItAsideForTheRestart) {
  control_.run_service();
  fs::create_directories(install());
  const fs::path program = install() / "kestal-core-service.exe";
  const fs::path aside = install() / "kestal-core-service.exe.1.old";
  kc::service::testing::SuspendedCopy user(program);
  ASSERT_TRUE(user.running());
  const std::string running = read_bytes(program);

  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  EXPECT_TRUE(holds(program, "new program"));
  EXPECT_TRUE(holds(aside, running));
  EXPECT_THAT(entries(install()), ::testing::UnorderedElementsAre(program, aside));
  EXPECT_THAT(at_restart_, ElementsAre(aside));
  const std::string moved = "the old program still in use is moved aside and deleted at the next restart";
  EXPECT_EQ(field_of(moved, "aside"), kc::sys::to_utf8(aside.wstring()));
  EXPECT_THAT(field_of(moved, "error"), StartsWith("SetFileInformationByHandle failed"));
  EXPECT_TRUE(user.running());
  ASSERT_TRUE(control_.service);
  EXPECT_EQ(control_.service->command_line, L"\"" + program.wstring() + L"\"");

  // Again, the user's process still there: the new program is replaced at
  // once, and the copy still goes at the restart.
  CapturedEvents again;
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  EXPECT_THAT(at_restart_, ElementsAre(aside));
  EXPECT_TRUE(again.with_message(moved).empty());

  // Removal takes what it can and leaves the copy that still runs, with the
  // folder, for the restart.
  EXPECT_EQ(kc::service::remove_system_service(system()), 0)
      << error_of("could not remove " + kc::sys::to_utf8(install().wstring()));
  EXPECT_FALSE(fs::exists(program));
  if (fs::exists(aside)) {
    EXPECT_THAT(at_restart_, ::testing::IsSupersetOf({aside, install()}));
  }
}

// Whatever fails on the way, the installed path keeps a program, the old one
// put back, and the set-up says why; nothing of the attempt is left beside
// it, nor for the restart to delete.
TEST_F(SetupTest, AnUpdateThatCannotPutTheNewProgramInPlaceKeepsTheOldOne) {
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    const char* error_part;
    bool put_back = true;
  };
  kc::sys::Handle reader;
  int refused = 0;
  const Case cases[] = {
      {"a reader that does not let it be renamed",
       [&](SetupTest& t) { reader = read_held(t.install() / "kestal-core-service.exe"); }, "; moving it aside: "},
      {"the restart may not delete the copy", [](SetupTest& t) { t.restart_refused_ = true; },
       "for the restart: MoveFileExW failed"},
      {"the new program refused the free name",
       [&](SetupTest& t) {
         t.refuse_rename_ = [&refused, program = t.install() / "kestal-core-service.exe"](const fs::path& to,
                                                                                          bool replace) {
           return to == program && !replace && refused++ == 0;
         };
       },
       "; after moving it aside: SetFileInformationByHandle failed"},
      {"and the old one refused it too",
       [](SetupTest& t) {
         t.refuse_rename_ = [program = t.install() / "kestal-core-service.exe"](const fs::path& to, bool replace) {
           return to == program && !replace;
         };
       },
       "could not be put back and stays as ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupTest& t = *this;
    t.start_case(c.name);
    t.restart_refused_ = false;
    t.refuse_rename_ = nullptr;
    t.at_restart_.clear();
    std::error_code ignored;
    fs::remove_all(t.install(), ignored);
    fs::create_directories(t.install());
    const fs::path program = t.install() / "kestal-core-service.exe";
    kc::service::testing::SuspendedCopy user(program);
    ASSERT_TRUE(user.running());
    const std::string running = read_bytes(program);
    CapturedEvents events;
    c.arrange(t);

    EXPECT_EQ(kc::service::install_system_service(system()), 1);
    reader.reset();
    const auto failed = events.with_message("installing the system service failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(*failed[0].field("error"), StartsWith("copy to " + kc::sys::to_utf8(program.wstring()) + ": "));
    EXPECT_THAT(*failed[0].field("error"), HasSubstr(c.error_part));
    EXPECT_TRUE(t.at_restart_.empty());
    if (c.put_back) {
      EXPECT_THAT(entries(t.install()), ElementsAre(program));
      EXPECT_TRUE(holds(program, running));
    } else {
      // No name for it at the installed path: the old program stays where it is, never deleted.
      const fs::path aside = t.install() / "kestal-core-service.exe.1.old";
      EXPECT_THAT(entries(t.install()), ElementsAre(aside));
      EXPECT_TRUE(holds(aside, running));
    }
    EXPECT_EQ(t.control_.service->command_line, L"\"C:\\old\\kestal-core-service.exe\"");
  }
}

// An install folder that someone other than SYSTEM and the Administrators
// owns, or whose list lets others change it, may hold what they put there
// beside the program that runs as LocalSystem: it is set aside with all it
// holds before anything is copied in, and made anew. One only they could
// change is kept with what is in it.
TEST_F(SetupTest, AnInstallFolderOthersCouldChangeIsSetAsideBeforeTheProgramIsCopiedIn) {
  struct Case {
    const char* name;
    std::function<void(SetupTest&)> arrange;
    bool set_aside;
  };
  const Case cases[] = {
      {"only theirs", [](SetupTest&) {}, false},
      {"a user's own", [](SetupTest& t) { t.security_.untrusted.insert(t.install()); }, true},
      {"with a list that lets users change it", [](SetupTest& t) { t.security_.open_list.insert(t.install()); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case(c.name);
    ASSERT_TRUE(kc::service::remove_tree(root_.path() / "Program Files"));
    put_old_program();
    write_bytes(install() / "version.dll", "planted");
    c.arrange(*this);
    CapturedEvents events;

    EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
    const fs::path program = install() / "kestal-core-service.exe";
    EXPECT_TRUE(holds(program, "new program"));
    const auto aside = events.with_message("install folder set aside");
    ASSERT_EQ(aside.size(), c.set_aside ? 1u : 0u);
    if (!c.set_aside) {
      EXPECT_THAT(entries(install()), ::testing::UnorderedElementsAre(program, install() / "version.dll"));
      continue;
    }
    EXPECT_THAT(entries(install()), ElementsAre(program));
    const fs::path moved = kc::sys::to_wide(*aside[0].field("aside"));
    EXPECT_EQ(moved.parent_path(), install().parent_path());
    EXPECT_THAT(moved.filename().wstring(), StartsWith(L"KESTAL Core.untrusted-"));
    EXPECT_EQ(read_bytes(moved / "version.dll"), "planted");
    EXPECT_EQ(read_bytes(moved / "kestal-core-service.exe"), "old program");
    ASSERT_TRUE(control_.service);
    EXPECT_EQ(control_.service->command_line, L"\"" + program.wstring() + L"\"");
    // Made anew, then kept: a second install finds it theirs.
    security_.untrusted.erase(install());
    security_.open_list.erase(install());
    CapturedEvents again;
    EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
    EXPECT_TRUE(again.with_message("install folder set aside").empty());
  }
}

// Windows does not let a folder be renamed while a file in it is open: an
// install folder that others could change and that cannot be set aside gets
// nothing copied into it, and the service is not registered to run from it.
TEST_F(SetupTest, AnInstallFolderOthersCouldChangeThatCannotBeSetAsideFailsTheInstall) {
  security_.as_ntfs = true;
  const fs::path program = put_old_program();
  security_.open_list.insert(install());
  const kc::sys::Handle reader = read_held(program);
  ASSERT_TRUE(reader);

  EXPECT_EQ(kc::service::install_system_service(system()), 1);
  EXPECT_THAT(error_of("installing the system service failed"),
              StartsWith("the install folder " + kc::sys::to_utf8(install().wstring()) +
                         " is not the Administrators' own and could not be set aside: MoveFileExW failed"));
  EXPECT_THAT(entries(install()), ElementsAre(program));
  EXPECT_TRUE(holds(program, "old program"));
  EXPECT_FALSE(control_.service);
}

// While the program is put in place the install folder is held: nobody can
// rename it and put another folder under its name.
TEST_F(SetupTest, TheInstallFolderIsHeldWhileTheProgramIsPutThere) {
  std::optional<DWORD> moved;
  refuse_rename_ = [&](const fs::path&, bool) {
    fs::path away = install();
    away += L".moved";
    moved = ::MoveFileExW(install().c_str(), away.c_str(), 0) ? ERROR_SUCCESS : ::GetLastError();
    return false;
  };
  EXPECT_EQ(kc::service::install_system_service(system()), 0) << error_of("installing the system service failed");
  ASSERT_TRUE(moved);
  EXPECT_NE(*moved, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(holds(install() / "kestal-core-service.exe", "new program"));
}

}  // namespace
