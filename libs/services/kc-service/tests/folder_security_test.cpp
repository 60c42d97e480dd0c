#include "kc/service/folder_security.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>

#include "kc/sys/file.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/testing/junction.hpp"
#include "kc/sys/text.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kc::service::testing::read_bytes;
using kc::service::testing::TempFolder;
using kc::service::testing::write_bytes;
using ::testing::Contains;
using ::testing::ElementsAre;

// Owners as a test says, and every lock-down recorded in order.
class FakeSecurity final : public kc::service::FolderSecurity {
public:
  std::set<fs::path> untrusted;
  std::optional<fs::path> refuse;  // lock_down of this path fails with access denied
  std::set<fs::path> junctions;    // folders that are described as junctions
  std::set<fs::path> shut_out;     // refuse the Administrators until taken over and locked
  std::vector<fs::path> locked;
  std::vector<fs::path> opened;  // every entry opened, in order
  std::vector<fs::path> taken_over;

  bool set_aside_is_link = false;    // what is set aside is described as a junction
  bool set_aside_shuts_out = false;  // what is set aside refuses the Administrators but to a take-over
  std::expected<kc::service::EntryInfo, kc::sys::SysError> describe(HANDLE entry, const fs::path& path) override {
    auto info = junctions.contains(path) || (set_aside_is_link && is_set_aside(path))
                    ? kc::service::EntryInfo{.folder = true, .link = true}
                    : FolderSecurity::describe(entry, path);
    if (after_describe) after_describe(path);
    return info;
  }

  kc::sys::Handle open_entry(const fs::path& path) override {
    opened.push_back(path);
    if (shut_out.contains(path) || (set_aside_shuts_out && is_set_aside(path))) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return kc::sys::Handle();
    }
    return FolderSecurity::open_entry(path);
  }
  std::expected<kc::sys::Handle, kc::sys::SysError> take_over_entry(const fs::path& path) override {
    taken_over.push_back(path);
    if (refuse_take_over) return std::unexpected(kc::sys::SysError::from_win32("AdjustTokenPrivileges", 1300));
    // What may come in its place later is the set-up's own.
    shut_out.erase(path);
    kc::sys::Handle opened = FolderSecurity::open_entry(path);
    if (!opened) return std::unexpected(kc::sys::SysError::last("CreateFileW"));
    return opened;
  }
  std::expected<kc::sys::Handle, kc::sys::SysError> open_child(HANDLE parent, std::wstring_view name,
                                                               const fs::path& path) override {
    opened.push_back(path);
    if (before_open) before_open(path);
    if (shut_out.contains(path) || (in_set_aside(path) && aside_shut_out.contains(path.filename())))
      return std::unexpected(kc::sys::SysError::from_win32("NtCreateFile", ERROR_ACCESS_DENIED));
    return FolderSecurity::open_child(parent, name, path);
  }
  std::expected<kc::sys::Handle, kc::sys::SysError> take_over_child(HANDLE parent, std::wstring_view name,
                                                                    const fs::path& path) override {
    taken_over.push_back(path);
    if (refuse_take_over) return std::unexpected(kc::sys::SysError::from_win32("AdjustTokenPrivileges", 1300));
    return FolderSecurity::open_child(parent, name, path);
  }
  bool refuse_take_over = false;
  // Called as an entry is opened, and once it is described: where a test
  // swaps what stands at a path.
  std::function<void(const fs::path&)> before_open, after_describe;

  std::expected<bool, kc::sys::SysError> trusted_owner(HANDLE, const fs::path& path) override {
    return !untrusted.contains(path);
  }
  std::set<fs::path> open_list;  // their access lists let users change them
  std::expected<bool, kc::sys::SysError> trusted_access_list(HANDLE, const fs::path& path) override {
    return !open_list.contains(path);
  }
  std::expected<void, kc::sys::SysError> lock_down(HANDLE, const fs::path& path) override {
    if (refuse && *refuse == path) return std::unexpected(kc::sys::SysError::from_win32("SetSecurityInfo", 5));
    open_list.erase(path);
    locked.push_back(path);
    shut_out.erase(path);
    return {};
  }
  bool refuse_record = false;  // the record of what was set aside cannot be written
  std::expected<void, kc::sys::SysError> append_line(HANDLE folder, std::wstring_view name, std::string_view line,
                                                     const fs::path& path) override {
    if (refuse_record) return std::unexpected(kc::sys::SysError::from_win32("WriteFile", ERROR_DISK_FULL));
    return FolderSecurity::append_line(folder, name, line, path);
  }

  kc::service::testing::AsideOwners owners;
  std::set<fs::path> aside_shut_out;  // names in a folder set aside whose lists refuse the Administrators
  std::expected<bool, kc::sys::SysError> made_by_trusted(HANDLE object, const fs::path& path) override {
    if (auto judged = owners.judge(path)) return *judged;
    return FolderSecurity::made_by_trusted(object, path);
  }
  static bool is_set_aside(const fs::path& path) { return kc::service::testing::AsideOwners::is_set_aside(path); }
  static bool in_set_aside(const fs::path& path) { return is_set_aside(path.parent_path()); }
};

// What the folder's record of what was set aside from it holds; empty without one.
std::string record_of(const fs::path& folder) {
  return fs::exists(folder / "set-aside.txt") ? read_bytes(folder / "set-aside.txt") : "";
}

// The record's line for the folder set aside as `aside`: its name and which
// folder it is.
std::string record_line(const fs::path& aside) {
  kc::sys::Handle opened = kc::service::windows_folder_security().open_entry(aside);
  EXPECT_TRUE(opened) << aside;
  const auto identity = kc::sys::file_identity(opened.get());
  EXPECT_TRUE(identity) << aside;
  if (!identity) return "";
  return aside.filename().string() + "\t" + std::to_string(identity->volume) + ":" + std::to_string(identity->index) +
         "\n";
}

// The entries of a folder, in the file system's order.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

// Why preparing failed, for a test's message.
template <typename Outcome>
std::string why(const Outcome& outcome) {
  if (outcome) return "";
  std::string text = kc::sys::format_sys_error(outcome.error().error);
  for (const auto& path : outcome.error().left) text += " " + path.string();
  return text;
}

std::vector<fs::path> siblings_moved_aside(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
    const auto name = entry.path().filename().wstring();
    if (name.starts_with(folder.filename().wstring() + L".untrusted-")) found.push_back(entry.path());
  }
  return found;
}

TEST(WalkDir, ListsEveryFolderAfterItsContents) {
  TempFolder root;
  fs::create_directories(root.path() / "a" / "b");
  write_bytes(root.path() / "a" / "b" / "f.txt", "x");
  const auto paths = kc::service::walk_dir(root.path());
  EXPECT_THAT(paths, ElementsAre(root.path() / "a" / "b" / "f.txt", root.path() / "a" / "b", root.path() / "a"));
  EXPECT_TRUE(kc::service::walk_dir(root.path() / "missing").empty());
}

TEST(PrepareMachineFolder, MakesAMissingFolderWithItsParentsAndLocksIt) {
  TempFolder root;
  const auto folder = root.path() / "parent" / "KESTAL Core";
  FakeSecurity security;
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_THAT(security.locked, ElementsAre(folder));
}

// Each folder before its contents: once it is locked, nobody can add to it or
// rename what is in it while the walk goes through it.
TEST(PrepareMachineFolder, LocksEveryFolderBeforeItsContents) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder / "logs");
  write_bytes(folder / "logs" / "service.log", "old");
  write_bytes(folder / "snapshots.json", "{}");
  FakeSecurity security;
  const auto prepared = kc::service::prepare_machine_folder(folder, security);
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(*prepared);  // nothing set aside
  ASSERT_EQ(security.locked.size(), 4u);
  EXPECT_EQ(security.locked[0], folder);
  const auto log = std::find(security.locked.begin(), security.locked.end(), folder / "logs" / "service.log");
  const auto logs = std::find(security.locked.begin(), security.locked.end(), folder / "logs");
  EXPECT_LT(logs, log);
  EXPECT_EQ(read_bytes(folder / "snapshots.json"), "{}");  // a trusted store stays where it is
}

TEST(PrepareMachineFolder, SetsAsideAFolderSomeoneElseOwnsAndStartsAfresh) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  write_bytes(folder / "snapshots.json", R"({"power-throttling":{"planted":1}})");
  FakeSecurity security;
  security.untrusted.insert(folder);
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  const auto aside = siblings_moved_aside(folder);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(aside[0] / "snapshots.json"));
  // Nothing else: the record that says where the store went.
  EXPECT_THAT(entries_of(folder), ElementsAre(folder / "set-aside.txt"));
  EXPECT_EQ(record_of(folder), record_line(aside[0]));
  EXPECT_THAT(security.locked, ElementsAre(folder, folder / "set-aside.txt"));
}

TEST(PrepareMachineFolder, RemovesAHardLinkInsteadOfLockingTheFileItLeadsTo) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  const auto elsewhere = root.path() / "someone-elses.txt";
  write_bytes(elsewhere, "theirs");
  ASSERT_TRUE(::CreateHardLinkW((folder / "snapshots.json").c_str(), elsewhere.c_str(), nullptr));
  FakeSecurity security;
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  EXPECT_FALSE(fs::exists(folder / "snapshots.json"));
  EXPECT_EQ(read_bytes(elsewhere), "theirs");
  EXPECT_THAT(security.locked, ElementsAre(folder));
}

TEST(PrepareMachineFolder, AFailedLockDownIsAnErrorThatStopsNoOtherEntry) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder / "logs");
  write_bytes(folder / "logs" / "service.log", "old");
  write_bytes(folder / "snapshots.json", "{}");
  FakeSecurity security;
  security.refuse = folder / "snapshots.json";
  const auto prepared = kc::service::prepare_machine_folder(folder, security);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().error.operation(), "SetSecurityInfo");
  EXPECT_TRUE(prepared.error().folder_locked);
  EXPECT_THAT(prepared.error().left, ElementsAre(folder / "snapshots.json"));
  EXPECT_THAT(security.locked,
              ::testing::UnorderedElementsAre(folder, folder / "logs", folder / "logs" / "service.log"));
  EXPECT_TRUE(prepared.error().sound_below(folder / "logs"));
  EXPECT_FALSE(prepared.error().sound_below(folder));

  security.refuse = folder / "logs" / "service.log";
  const auto in_logs = kc::service::prepare_machine_folder(folder, security);
  ASSERT_FALSE(in_logs);
  EXPECT_FALSE(in_logs.error().sound_below(folder / "logs"));
  EXPECT_TRUE(in_logs.error().sound_below(folder / "snapshots.json"));

  security.refuse = folder;
  const auto top = kc::service::prepare_machine_folder(folder, security);
  ASSERT_FALSE(top);
  EXPECT_FALSE(top.error().folder_locked);
  EXPECT_FALSE(top.error().sound_below(folder / "logs"));
}

// A folder whose access list refuses the Administrators even a look is opened
// with the set-up's privileges and judged by its owner, as any other: the
// Administrators' or LocalSystem's is taken over in place with its store, and
// only someone else's is set aside, which the outcome says.
TEST(PrepareMachineFolder, AFolderThatShutsTheAdministratorsOutIsJudgedByItsOwner) {
  for (const bool owned_by_someone_else : {false, true}) {
    SCOPED_TRACE(owned_by_someone_else ? "someone else's" : "the Administrators'");
    TempFolder root;
    const auto folder = root.path() / "KESTAL Core";
    fs::create_directories(folder);
    write_bytes(folder / "snapshots.json", R"({"power-throttling":{"value":1}})");
    FakeSecurity security;
    security.shut_out = {folder};
    if (owned_by_someone_else) security.untrusted.insert(folder);
    const auto prepared = kc::service::prepare_machine_folder(folder, security);
    ASSERT_TRUE(prepared) << why(prepared);
    EXPECT_THAT(security.taken_over, ElementsAre(folder));
    const auto aside = siblings_moved_aside(folder);
    if (owned_by_someone_else) {
      EXPECT_THAT(entries_of(folder), ElementsAre(folder / "set-aside.txt"));
      EXPECT_THAT(security.locked, ElementsAre(folder, folder / "set-aside.txt"));
      ASSERT_EQ(aside.size(), 1u);
      ASSERT_TRUE(*prepared);
      EXPECT_EQ((*prepared)->path, aside[0]);
      EXPECT_TRUE((*prepared)->with_store);
      EXPECT_TRUE(fs::exists(aside[0] / "snapshots.json"));
    } else {
      EXPECT_FALSE(*prepared);
      EXPECT_TRUE(aside.empty());
      EXPECT_THAT(security.locked, ElementsAre(folder, folder / "snapshots.json"));
      EXPECT_EQ(read_bytes(folder / "snapshots.json"), R"({"power-throttling":{"value":1}})");
    }
  }
}

// Whoever owns it, a folder whose access list let users in is not kept: they
// could have changed the store in it, and handles they opened meanwhile keep
// that access. Judged alike when its list shuts the Administrators out.
TEST(PrepareMachineFolder, AFolderIsKeptOnlyWhenItsOwnerAndItsListAreBothTrusted) {
  struct Case {
    const char* name;
    bool owner_trusted, list_trusted, shuts_out;
    bool kept;
  };
  const Case cases[] = {
      {"SYSTEM's or the Administrators', protected", true, true, false, true},
      {"someone else's, protected", false, true, false, false},
      {"made with the list its parent hands down", true, false, false, false},
      {"shutting the Administrators out, protected", true, true, true, true},
      {"shutting the Administrators out, users let in", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const auto folder = root.path() / "KESTAL Core";
    fs::create_directories(folder);
    write_bytes(folder / "snapshots.json", R"({"power-throttling":{"value":1}})");
    FakeSecurity security;
    if (!c.owner_trusted) security.untrusted.insert(folder);
    if (!c.list_trusted) security.open_list.insert(folder);
    if (c.shuts_out) security.shut_out.insert(folder);
    const auto prepared = kc::service::prepare_machine_folder(folder, security);
    ASSERT_TRUE(prepared) << why(prepared);
    const auto aside = siblings_moved_aside(folder);
    if (c.kept) {
      EXPECT_FALSE(*prepared);
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(read_bytes(folder / "snapshots.json"), R"({"power-throttling":{"value":1}})");
      continue;
    }
    ASSERT_TRUE(*prepared);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ((*prepared)->path, aside[0]);
    EXPECT_TRUE((*prepared)->with_store);
    EXPECT_THAT(entries_of(folder), ElementsAre(folder / "set-aside.txt"));
    EXPECT_THAT(security.locked, ElementsAre(folder, folder / "set-aside.txt"));
  }
}

// An access list as SDDL text, and whether a judgement trusts it.
struct ListCase {
  const wchar_t* sddl;
  bool trusted;
};
void expect_judged(std::span<const ListCase> cases, bool (*judge)(PSECURITY_DESCRIPTOR)) {
  for (const ListCase& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr))
        << kc::sys::to_utf8(c.sddl);
    kc::sys::LocalMemory owned(descriptor);
    EXPECT_EQ(judge(descriptor), c.trusted) << kc::sys::to_utf8(c.sddl);
  }
}

// What "the protected list" is: protected from the parent's, and granting
// nothing to anyone but SYSTEM and the Administrators, not even to what is
// made in the folder later.
TEST(IsProtectedList, GrantsNobodyButSystemAndTheAdministrators) {
  const ListCase cases[] = {
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},  // what the set-up gives it
      {L"O:SYD:P(A;OICI;FA;;;SY)", true},                  // shutting the Administrators out
      {L"D:P", true},                                      // nobody but its owner may set a list
      {L"D:P(D;OICI;FA;;;BU)(A;OICI;FA;;;SY)", true},      // a denial grants nothing
      {L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},      // what the parent hands down would join it
      {L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)(A;CIID;DCLCRPCR;;;BU)",
       false},  // made in the program data folder, as its own list hands down
      {L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false},  // users may read
      {L"D:P(A;OICI;FA;;;SY)(A;OICIIO;FA;;;BU)", false},                      // users get what is made in it
      {L"D:P(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)", false},                      // whoever makes an entry gets it
      {L"D:P(A;;FA;;;WD)", false},
      {L"D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", false},  // one user
      {L"D:NO_ACCESS_CONTROL", false},               // no list: everybody everything
      {L"O:BA", false},
  };
  expect_judged(cases, kc::service::is_protected_list);
}

TEST(LetsOnlyTrustedChange, LetsOthersReadAndRunButNeverChange) {
  const ListCase cases[] = {
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},  // what the set-up makes it with
      // Made in the program files folder, with the list it hands down.
      {L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;CIID;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-"
       L"2271478464)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)(A;OICIID;0x1200a9;;;AC)",
       true},
      {L"D:P(D;OICI;FA;;;BU)(A;OICI;FA;;;SY)", true},  // a denial grants nothing
      // Made at the root of the system drive, with the list it hands down.
      {L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;CIID;LC;;;AU)(A;OICIIOID;SDGWGR;;;AU)",
       false},
      {L"D:P(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;AU)", false},              // users may change it
      {L"D:P(A;OICI;FA;;;SY)(A;OICIIO;0x1301bf;;;BU)", false},            // and what is made in it
      {L"D:P(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;WD;;;BU)", false},  // or its list
      {L"D:P(A;;0x1200a9;;;BU)(A;;FA;;;S-1-5-21-1-2-3-1001)", false},     // one user
      {L"O:BA", false},
  };
  expect_judged(cases, kc::service::lets_only_trusted_change);
}

// The real judgement of the install folder: one it made, with its missing
// parents, is kept with what it holds on the next run. (Wine: a folder's list
// is made up from its file's modes here, whatever it was made with, so a
// folder that users may change cannot be made.)
TEST(PrepareInstallFolder, KeepsAFolderItMadeOnTheNextRun) {
  TempFolder root;
  const auto folder = root.path() / "Program Files" / "KESTAL Core";
  ASSERT_TRUE(kc::service::prepare_install_folder(folder));
  write_bytes(folder / "kestal-core-service.exe", "program");
  const auto again = kc::service::prepare_install_folder(folder);
  ASSERT_TRUE(again) << why(again);
  EXPECT_FALSE(again->set_aside);
  EXPECT_EQ(read_bytes(folder / "kestal-core-service.exe"), "program");
  EXPECT_TRUE(siblings_moved_aside(folder).empty());

  auto& security = kc::service::windows_folder_security();
  kc::sys::Handle opened = security.open_entry(folder);
  ASSERT_TRUE(opened);
  const auto trusted = security.only_trusted_may_change(opened.get(), folder);
  ASSERT_TRUE(trusted) << kc::sys::format_sys_error(trusted.error());
  EXPECT_TRUE(*trusted);
  // No probe of the judgement is left beside it.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(folder.parent_path())) left.push_back(entry.path());
  EXPECT_THAT(left, ElementsAre(folder));
}

// What the outcome says of a folder set aside: whether a store lies in it.
TEST(PrepareMachineFolder, AFolderSetAsideIsReportedWithOrWithoutAStore) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder / "logs");
  FakeSecurity security;
  security.untrusted.insert(folder);
  const auto prepared = kc::service::prepare_machine_folder(folder, security);
  ASSERT_TRUE(prepared && *prepared);
  EXPECT_FALSE((*prepared)->with_store);
  EXPECT_TRUE(fs::is_directory((*prepared)->path / "logs"));
}

// Whether a store went with it is asked of what was set aside itself, never
// by a path through it: the folder is its maker's, and so is any link in it.
TEST(PrepareMachineFolder, AFolderSetAsideIsAskedForAStoreOnItselfNeverThroughALink) {
  const struct {
    const char* name;
    std::vector<const char*> files;
    bool link;
    bool with_store;
  } cases[] = {
      {"nothing", {}, false, false},
      {"a log only", {"service.log"}, false, false},
      {"a store", {"snapshots.json"}, false, true},
      {"a store named in other letters", {"Snapshots.JSON"}, false, true},
      {"only a damaged store's copy", {"snapshots.corrupt.3.json"}, false, true},
      // What was set aside before it may be named only there.
      {"a record of its own", {"set-aside.txt"}, false, true},
      // Where it leads is never looked at, so whether a store is there cannot be told.
      {"a link", {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const auto folder = root.path() / "KESTAL Core";
    fs::create_directories(folder);
    for (const char* file : c.files) write_bytes(folder / file, "{}");
    FakeSecurity security;
    security.untrusted.insert(folder);
    security.set_aside_is_link = c.link;
    const auto prepared = kc::service::prepare_machine_folder(folder, security);
    ASSERT_TRUE(prepared && *prepared) << why(prepared);
    EXPECT_EQ((*prepared)->with_store, c.with_store);
    EXPECT_THAT(security.opened, Contains((*prepared)->path));
    // Named in the fresh folder when a store may have gone with it, so that
    // every later run knows; nothing else stands there.
    EXPECT_EQ(record_of(folder), c.with_store ? record_line((*prepared)->path) : "");
    EXPECT_EQ(entries_of(folder).size(), c.with_store ? 1u : 0u);
  }
}

// What stores_set_aside finds for `folder`, opened as a run opens it.
std::vector<fs::path> found_aside(const fs::path& folder, kc::service::FolderSecurity& security) {
  kc::sys::Handle opened = security.open_entry(folder);
  EXPECT_TRUE(opened) << folder;
  return kc::service::stores_set_aside(opened.get(), folder, security);
}

// Who made what: SYSTEM, the Administrators and Windows' installer, or the
// process judging, as the service's roles do; never a standard user.
TEST(IsTrustedMaker, IsSystemTheAdministratorsWindowsInstallerOrTheProcessJudging) {
  const auto sid = [](const wchar_t* text) {
    PSID converted = nullptr;
    EXPECT_TRUE(::ConvertStringSidToSidW(text, &converted));
    const kc::sys::LocalMemory owned(converted);
    return kc::sys::sid_bytes(converted);
  };
  const std::vector<std::uint8_t> ours[] = {sid(L"S-1-5-21-9-9-9-513"), sid(L"S-1-5-21-9-9-9-500")};
  const struct {
    const wchar_t* sddl;
    bool trusted, trusted_by_another_process;
  } cases[] = {
      {L"O:SY", true, true},
      {L"O:BA", true, true},
      {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true, true},  // TrustedInstaller
      {L"O:S-1-5-21-9-9-9-513", true, false},    // what the process's objects get
      {L"O:S-1-5-21-9-9-9-500", true, false},    // its user
      {L"O:S-1-5-21-1-2-3-1001", false, false},  // a standard user
      {L"O:BU", false, false},                   // every user
      {L"O:WD", false, false},
      {L"O:S-1-5-80-1-2-3-4-5", false, false},  // another service
      {L"D:P(A;;FA;;;SY)", false, false},       // nobody known
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr))
        << kc::sys::to_utf8(c.sddl);
    const kc::sys::LocalMemory owned(descriptor);
    EXPECT_EQ(kc::service::is_trusted_maker(descriptor, ours), c.trusted) << kc::sys::to_utf8(c.sddl);
    EXPECT_EQ(kc::service::is_trusted_maker(descriptor, {}), c.trusted_by_another_process) << kc::sys::to_utf8(c.sddl);
  }
}

// Only what the service's own roles could have written counts as a store in a
// folder set aside: their own files under a store's names, owned by SYSTEM,
// the Administrators or Windows' installer, each opened through the folder's
// handle. What a standard user made there, a link in the folder's place
// among it, is set aside with it and counts for nothing, or any user could
// keep every later removal failing and every optimized setting from being
// restored; what an earlier version of the service wrote into a folder that
// had ProgramData's list still counts.
TEST(PrepareMachineFolder, OnlyWhatTheServicesRolesCouldHaveWrittenCountsAsAStoreSetAside) {
  constexpr std::string_view kUser = kc::service::testing::kUserSid;
  constexpr std::string_view kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  struct Made {
    const char* name;
    std::string_view owner;
    bool folder = false;
  };
  struct Case {
    const char* name;
    std::string_view folder_owner;  // who made the folder set aside
    std::vector<Made> made;
    bool with_store;
    bool users_could_change = false;   // its list let users in; else its owner is not trusted
    bool shuts_out_the_store = false;  // the store's list refuses the Administrators
    bool link = false;                 // the folder set aside is a junction
    bool second_name = false;          // the store is another name of a file elsewhere
    bool shuts_out = false;            // the folder set aside refuses the Administrators
  };
  const Case cases[] = {
      {"a user's store", kUser, {{"snapshots.json", kUser}}, false},
      {"a user's damaged copies and record",
       kUser,
       {{"snapshots.corrupt.json", kUser}, {"snapshots.corrupt.7.json", kUser}, {"set-aside.txt", kUser}},
       false},
      {"a user's store that shuts the Administrators out", kUser, {{"snapshots.json", kUser}}, false, false, true},
      {"a junction a user made", kUser, {}, false, false, false, true},
      {"a user's folder that shuts the Administrators out",
       kUser,
       {{"snapshots.json", kUser}},
       false,
       false,
       false,
       false,
       false,
       true},
      {"another name a user gave SYSTEM's file", kUser, {{"snapshots.json", "SY"}}, false, false, false, false, true},
      {"a folder under the store's name, made by SYSTEM", kUser, {{"snapshots.json", "SY", true}}, false},
      {"SYSTEM's store", kUser, {{"snapshots.json", "SY"}}, true},
      {"the Administrators' damaged copy", kUser, {{"snapshots.corrupt.2.json", "BA"}}, true},
      {"Windows' installer's record", kUser, {{"set-aside.txt", kTrustedInstaller}}, true},
      {"a user's store beside SYSTEM's record", kUser, {{"snapshots.json", kUser}, {"set-aside.txt", "SY"}}, true},
      {"SYSTEM's store that shuts the Administrators out", kUser, {{"snapshots.json", "SY"}}, true, false, true},
      {"an earlier version's, with ProgramData's list", "SY", {{"snapshots.json", "SY"}}, true, true},
      {"a junction an administrator made", "BA", {}, true, true, false, true},
  };
  const auto check = [](const Case& c) {
    TempFolder root;
    const auto folder = root.path() / "KESTAL Core";
    fs::create_directories(folder);
    FakeSecurity security;
    security.owners.folder = std::string(c.folder_owner);
    for (const Made& made : c.made) {
      if (made.folder) {
        fs::create_directories(folder / made.name);
      } else if (c.second_name) {
        write_bytes(root.path() / "elsewhere.json", "{}");
        ASSERT_TRUE(::CreateHardLinkW((folder / made.name).c_str(), (root.path() / "elsewhere.json").c_str(), nullptr));
      } else {
        write_bytes(folder / made.name, R"({"power-throttling":{"value":0}})");
      }
      security.owners.names[made.name] = std::string(made.owner);
    }
    (c.users_could_change ? security.open_list : security.untrusted).insert(folder);
    security.set_aside_is_link = c.link;
    security.set_aside_shuts_out = c.shuts_out;
    if (c.shuts_out_the_store) security.aside_shut_out.insert("snapshots.json");
    const auto prepared = kc::service::prepare_machine_folder(folder, security);
    ASSERT_TRUE(prepared && *prepared) << why(prepared);
    const fs::path aside = (*prepared)->path;
    EXPECT_EQ((*prepared)->with_store, c.with_store);
    EXPECT_EQ(record_of(folder), c.with_store ? record_line(aside) : "");
    EXPECT_EQ(found_aside(folder, security), c.with_store ? std::vector<fs::path>{aside} : std::vector<fs::path>{});
    // Set aside with its folder, whatever it counts for.
    for (const Made& made : c.made) EXPECT_TRUE(fs::exists(aside / made.name)) << made.name;
    if (c.shuts_out_the_store) {
      EXPECT_THAT(security.taken_over, Contains(aside / "snapshots.json"));
    }
    if (c.shuts_out) {
      EXPECT_THAT(security.taken_over, Contains(aside));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// A record that an earlier version wrote for a folder a user planted, in
// which only what they made lies: it counts no more, and the folder beside it
// whose store SYSTEM wrote still does.
TEST(StoresSetAside, ARecordedFolderHoldingOnlyWhatAUserMadeCountsForNothing) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  const auto planted = root.path() / "KESTAL Core.untrusted-1-0";
  const auto earlier = root.path() / "KESTAL Core.untrusted-2-0";
  for (const auto& made : {folder, planted, earlier}) fs::create_directories(made);
  write_bytes(planted / "set-aside.txt", "KESTAL Core.untrusted-1-0\n");
  write_bytes(earlier / "snapshots.json", "{}");
  write_bytes(folder / "set-aside.txt", "KESTAL Core.untrusted-1-0\nKESTAL Core.untrusted-2-0\n");
  FakeSecurity security;
  security.owners.names = {{"set-aside.txt", std::string(kc::service::testing::kUserSid)}, {"snapshots.json", "SY"}};
  EXPECT_THAT(found_aside(folder, security), ElementsAre(earlier));
}

// Every later run learns what any run set aside from the folder's record
// alone: the folders it names that are still there and may hold a store.
// Names beside the folder that no run recorded are anyone's to make and
// count for nothing, however many there are.
TEST(StoresSetAside, AreTheFoldersTheRecordNamesThatMayStillHoldAStore) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  const auto aside = [&](std::string_view suffix) {
    return root.path() / ("KESTAL Core.untrusted-" + std::string(suffix));
  };
  fs::create_directories(folder);
  write_bytes(folder / "snapshots.json", "{}");
  FakeSecurity security;
  for (int n = 0; n <= 64; ++n) {
    fs::create_directories(aside("9-" + std::to_string(n)));
    write_bytes(aside("9-" + std::to_string(n)) / "snapshots.json", "{}");
  }
  EXPECT_TRUE(found_aside(folder, security).empty());

  for (const auto& made : {aside("1-0"), aside("2-0"), aside("3-1")}) fs::create_directories(made / "logs");
  write_bytes(aside("1-0") / "snapshots.json", "{}");
  write_bytes(aside("3-1") / "snapshots.corrupt.json", "damaged");
  write_bytes(aside("4-0"), "a file");
  write_bytes(folder / "set-aside.txt",
              "KESTAL Core.untrusted-1-0\nKESTAL Core.untrusted-2-0\r\nKESTAL Core.untrusted-3-1\n\n"
              "KESTAL Core.untrusted-4-0\nKESTAL Core.untrusted-5-0");
  EXPECT_THAT(found_aside(folder, security), ElementsAre(aside("1-0"), aside("3-1")));
  EXPECT_THAT(security.opened, ::testing::IsSupersetOf({aside("1-0"), aside("2-0"), aside("3-1"), aside("4-0")}));
  EXPECT_THAT(security.opened, ::testing::Not(Contains(aside("9-0"))));

  // Dealt with: deleted, or its store taken out.
  fs::remove_all(aside("1-0"));
  fs::remove(aside("3-1") / "snapshots.corrupt.json");
  EXPECT_TRUE(found_aside(folder, security).empty());
}

// Only LocalSystem and the Administrators write the record: one that does not
// say for sure what it names counts as naming a store, and the record itself
// is what is named.
TEST(StoresSetAside, ARecordThatCannotBeToldCountsAsOneStore) {
  const std::string line = "KESTAL Core.untrusted-1-0\n";
  std::string full;
  while (full.size() + line.size() <= kc::service::kMostSetAsideRecord) full += line;
  full.resize(kc::service::kMostSetAsideRecord, '\n');
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: a folder stands under the record's name
    bool held = false;                // open elsewhere, shared with nobody
    bool known = false;
  } cases[] = {
      {"as long as it may be", full, false, true},
      {"longer", full + "\n"},
      {"naming a path elsewhere", "KESTAL Core.untrusted-1-0\\..\\..\\elsewhere\n"},
      {"naming another folder's", "Other.untrusted-1-0\n"},
      {"with which folder it was", "KESTAL Core.untrusted-1-0\t7:12\n", false, true},
      {"with a folder's identity that is not one", "KESTAL Core.untrusted-1-0\t7:-12\n"},
      {"a folder", std::nullopt},
      {"held by another program", line, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const auto folder = root.path() / "KESTAL Core";
    fs::create_directories(folder);
    if (c.text) {
      write_bytes(folder / "set-aside.txt", *c.text);
    } else {
      fs::create_directories(folder / "set-aside.txt");
    }
    kc::sys::Handle held;
    if (c.held) {
      held = kc::sys::Handle(::CreateFileW((folder / "set-aside.txt").c_str(), GENERIC_READ, /* share */ 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    FakeSecurity security;
    if (c.known) {
      EXPECT_TRUE(found_aside(folder, security).empty());
    } else {
      EXPECT_THAT(found_aside(folder, security), ElementsAre(folder / "set-aside.txt"));
    }
  }
}

// What one run sets aside with a store, a later run finds, whatever its role;
// what cannot be recorded is not set aside in silence: the run fails.
TEST(StoresSetAside, AreWhatEarlierRunsSetAsideAndRecorded) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  write_bytes(folder / "snapshots.json", R"({"power-throttling":{"value":1}})");
  FakeSecurity security;
  security.untrusted.insert(folder);
  security.refuse_record = true;
  const auto refused = kc::service::prepare_machine_folder(folder, security);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.code(), kc::sys::hresult_from_win32(ERROR_DISK_FULL));
  ASSERT_TRUE(refused.error().set_aside);
  EXPECT_FALSE(refused.error().folder_locked);
  const fs::path first = refused.error().set_aside->path;
  EXPECT_TRUE(fs::exists(first / "snapshots.json"));

  // Made its own again with a store planted in it meanwhile: set aside and recorded.
  security.refuse_record = false;
  write_bytes(folder / "snapshots.json", R"({"power-throttling":{"value":0}})");
  security.untrusted.insert(folder);
  const auto prepared = kc::service::prepare_machine_folder(folder, security);
  ASSERT_TRUE(prepared && *prepared) << why(prepared);
  const fs::path second = (*prepared)->path;
  security.untrusted.clear();
  EXPECT_THAT(found_aside(folder, security), ElementsAre(second));
  // A later run keeps the folder and its record.
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  EXPECT_THAT(found_aside(folder, security), ElementsAre(second));
  // Moved out of the folder, and another folder made under its name with a
  // store in it, as any user may: not the one set aside.
  fs::rename(second, root.path() / "dealt with");
  EXPECT_TRUE(found_aside(folder, security).empty());
  fs::create_directories(second);
  write_bytes(second / "snapshots.json", "{}");
  EXPECT_TRUE(found_aside(folder, security).empty());
}

// A failure above an entry leaves it unwalked: the data folder's own listing
// failing leaves nothing below it sound.
TEST(FolderFailure, NothingBelowOrAboveAnEntryLeftIsSound) {
  const fs::path folder = "C:\\ProgramData\\KESTAL Core";
  const struct {
    const char* name;
    std::vector<fs::path> left;
    bool logs_sound;
  } cases[] = {
      {"the store", {folder / "snapshots.json"}, true},
      {"the log file", {folder / "logs" / "service.log"}, false},
      {"the logs folder", {folder / "logs"}, false},
      {"the folder's own listing", {folder}, false},
      {"a folder of the same name's start", {folder / "logs-old"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const kc::service::FolderFailure failure{kc::sys::SysError::from_win32("NtQueryDirectoryFile", 5), true, c.left};
    EXPECT_EQ(failure.sound_below(folder / "logs"), c.logs_sound);
  }
}

// Entries whose own access lists shut the Administrators out are taken over
// in place, so the store and its originals stay readable; a folder so taken is
// locked before its contents, which only then can be listed.
TEST(PrepareMachineFolder, EntriesThatShutTheAdministratorsOutAreTakenOverInPlace) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder / "logs");
  write_bytes(folder / "logs" / "service.log", "old");
  write_bytes(folder / "snapshots.json", R"({"power-throttling":{"value":1}})");
  FakeSecurity security;
  security.shut_out = {folder / "snapshots.json", folder / "logs", folder / "logs" / "service.log"};
  const auto prepared = kc::service::prepare_machine_folder(folder, security);
  ASSERT_TRUE(prepared) << (prepared ? "" : prepared.error().error.operation());
  EXPECT_THAT(security.taken_over, ::testing::UnorderedElementsAre(folder / "snapshots.json", folder / "logs",
                                                                   folder / "logs" / "service.log"));
  EXPECT_THAT(security.locked, ::testing::UnorderedElementsAre(folder, folder / "snapshots.json", folder / "logs",
                                                               folder / "logs" / "service.log"));
  const auto logs = std::find(security.locked.begin(), security.locked.end(), folder / "logs");
  const auto log = std::find(security.locked.begin(), security.locked.end(), folder / "logs" / "service.log");
  EXPECT_LT(logs, log);
  EXPECT_EQ(read_bytes(folder / "snapshots.json"), R"({"power-throttling":{"value":1}})");
  EXPECT_TRUE(siblings_moved_aside(folder).empty());

  // A take-over the system refuses is the entry's failure, as before.
  security.shut_out = {folder / "snapshots.json"};
  security.refuse_take_over = true;
  const auto refused = kc::service::prepare_machine_folder(folder, security);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.operation(), "AdjustTokenPrivileges");
  EXPECT_THAT(refused.error().left, ElementsAre(folder / "snapshots.json"));
}

// A user's entry swapped between the walk's steps: the walk goes on with what
// it listed and checked, by its handles, and never reaches what now stands at
// the entry's path.
TEST(PrepareMachineFolder, AnEntrySwappedDuringTheWalkIsNeverFollowed) {
  struct Case {
    const char* name;
    bool at_open;  // swapped after the listing, before the open; else after its check
  };
  // A case's failed assertion ends that case alone.
  const auto check = [](const Case& c) {
    TempFolder root;
    const auto folder = root.path() / "KESTAL Core";
    const auto entry = folder / "logs";
    fs::create_directories(entry / "old");
    write_bytes(entry / "service.log", "ours");
    // What the swap puts there: a stand-in for a junction to a system folder.
    const auto theirs = root.path() / "System32";
    fs::create_directories(theirs / "drivers");
    write_bytes(theirs / "kernel32.dll", "theirs");
    const auto swap = [&] {
      fs::rename(entry, root.path() / "moved-out");
      fs::rename(theirs, entry);
    };
    FakeSecurity security;
    if (c.at_open) {
      security.before_open = [&](const fs::path& path) {
        if (path != entry) return;
        swap();
        security.junctions.insert(entry);
      };
    } else {
      security.after_describe = [&](const fs::path& path) {
        if (path == entry) swap();
      };
    }
    const auto prepared = kc::service::prepare_machine_folder(folder, security);
    for (const auto& path : {entry / "kernel32.dll", entry / "drivers"}) {
      EXPECT_THAT(security.opened, ::testing::Not(::testing::Contains(path))) << path.string();
      EXPECT_THAT(security.locked, ::testing::Not(::testing::Contains(path))) << path.string();
    }
    EXPECT_EQ(read_bytes(entry / "kernel32.dll"), "theirs");
    if (c.at_open) {
      // The stand-in is a real folder with contents, which cannot go as a
      // junction's name would; what counts is that it was never entered.
      ASSERT_FALSE(prepared);
      EXPECT_THAT(prepared.error().left, ElementsAre(entry));
      EXPECT_THAT(security.locked, ElementsAre(folder));
    } else {
      ASSERT_TRUE(prepared) << why(prepared);
      // What it listed and checked, it locked through its handles.
      EXPECT_THAT(security.locked,
                  ::testing::UnorderedElementsAre(folder, entry, entry / "old", entry / "service.log"));
    }
  };
  for (const Case c : {Case{"between the listing and the open", true}, Case{"after its check", false}}) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// The real take-over: the entry opened, and the token's privileges as they were.
TEST(WindowsFolderSecurity, TakesOverAnEntryAndGivesThePrivilegesBack) {
  TempFolder root;
  write_bytes(root.path() / "snapshots.json", "{}");
  const auto privileges_now = [] {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    kc::sys::Handle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    EXPECT_TRUE(::GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size));
    return buffer;
  };
  const auto before = privileges_now();
  auto taken = kc::service::windows_folder_security().take_over_entry(root.path() / "snapshots.json");
  ASSERT_TRUE(taken) << taken.error().operation() << " " << taken.error().code();
  EXPECT_TRUE(*taken);
  EXPECT_EQ(privileges_now(), before);
  EXPECT_FALSE(kc::service::windows_folder_security().take_over_entry(root.path() / "missing.json"));
}

// The walk of a removal, where an entry is described as a junction: its name
// goes as a link's does, and nothing behind it is opened or touched.
TEST(RemoveTree, AnEntryDescribedAsAJunctionIsRemovedAsALinkAndNeverEntered) {
  TempFolder root;
  const auto install = root.path() / "KESTAL Core";
  const auto link = install / "linked";
  fs::create_directories(link / "deeper");
  write_bytes(link / "theirs.txt", "theirs");
  write_bytes(install / "kestal-core-service.exe", "program");
  FakeSecurity security;
  security.junctions = {link};
  const auto removed = kc::service::remove_tree(install, security);
  // The stand-in is a real folder with contents, so its name cannot go as a
  // junction's would; what counts is the way it was removed.
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().operation(), "RemoveDirectoryW");
  EXPECT_EQ(read_bytes(link / "theirs.txt"), "theirs");
  EXPECT_TRUE(fs::is_directory(link / "deeper"));
  EXPECT_FALSE(fs::exists(install / "kestal-core-service.exe"));
  for (const auto& path : security.opened) {
    EXPECT_FALSE(path != link && std::mismatch(link.begin(), link.end(), path.begin(), path.end()).first == link.end())
        << path.string() << " lies behind the junction";
  }
  EXPECT_THAT(security.opened, ::testing::Contains(link));
}

// Wine: junctions cannot be made; the seam tests below cover the same decisions.

TEST(PrepareMachineFolder, AJunctionAsTheFolderIsSetAsideAndWhereItLedIsLeftAlone) {
  TempFolder root;
  const auto elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_bytes(elsewhere / "theirs.txt", "theirs");
  const auto folder = root.path() / "KESTAL Core";
  KC_MAKE_JUNCTION_OR_SKIP(folder, elsewhere);
  ASSERT_EQ(read_bytes(folder / "theirs.txt"), "theirs");
  FakeSecurity security;
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  // A junction may lead to a store: only its record stands in the fresh folder.
  EXPECT_THAT(entries_of(folder), ElementsAre(folder / "set-aside.txt"));
  EXPECT_THAT(security.locked, ElementsAre(folder, folder / "set-aside.txt"));
  EXPECT_EQ(siblings_moved_aside(folder).size(), 1u);
  EXPECT_EQ(read_bytes(elsewhere / "theirs.txt"), "theirs");
}

// What was set aside is never looked through: a junction that leads to a
// folder without a store cannot be told from one that leads to a store.
TEST(PrepareMachineFolder, AJunctionSetAsideIsNeverLookedThroughForAStore) {
  TempFolder root;
  const auto elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const auto folder = root.path() / "KESTAL Core";
  KC_MAKE_JUNCTION_OR_SKIP(folder, elsewhere);
  FakeSecurity security;
  const auto prepared = kc::service::prepare_machine_folder(folder, security);
  ASSERT_TRUE(prepared && *prepared) << why(prepared);
  EXPECT_TRUE((*prepared)->with_store);
  EXPECT_THAT(found_aside(folder, security), ElementsAre((*prepared)->path));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(PrepareMachineFolder, AJunctionInsideIsRemovedNotFollowed) {
  TempFolder root;
  const auto elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_bytes(elsewhere / "service-setup.log", "theirs");
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  KC_MAKE_JUNCTION_OR_SKIP(folder / "logs", elsewhere);
  FakeSecurity security;
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  EXPECT_FALSE(fs::exists(folder / "logs"));
  EXPECT_THAT(security.locked, ElementsAre(folder));
  EXPECT_EQ(read_bytes(elsewhere / "service-setup.log"), "theirs");

  // Removal treats it the same way.
  KC_MAKE_JUNCTION_OR_SKIP(folder / "logs", elsewhere);
  ASSERT_TRUE(kc::service::remove_tree(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_bytes(elsewhere / "service-setup.log"), "theirs");
}

// The same swap between the listing and the open, with a real junction.
TEST(PrepareMachineFolder, AnEntryThatBecomesAJunctionBeforeItIsOpenedIsRemovedNotFollowed) {
  TempFolder root;
  const auto elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_bytes(elsewhere / "theirs.txt", "theirs");
  KC_MAKE_JUNCTION_OR_SKIP(root.path() / "probe", elsewhere);
  ::RemoveDirectoryW((root.path() / "probe").c_str());
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder / "logs");
  FakeSecurity security;
  DWORD made = 1;
  security.before_open = [&](const fs::path& path) {
    if (path != folder / "logs") return;
    fs::rename(path, root.path() / "moved-out");
    made = kc::sys::testing::make_junction(path, elsewhere);
  };
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  ASSERT_EQ(made, 0u);
  EXPECT_FALSE(fs::exists(folder / "logs"));
  EXPECT_THAT(security.locked, ElementsAre(folder));
  EXPECT_EQ(read_bytes(elsewhere / "theirs.txt"), "theirs");
}

// The same decisions where the entries are described as junctions.
TEST(PrepareMachineFolder, AFolderThatIsAJunctionIsSetAsideUnlockedAndOneInsideIsRemoved) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  write_bytes(folder / "theirs.txt", "theirs");
  FakeSecurity security;
  security.junctions.insert(folder);
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_THAT(security.locked, ElementsAre(folder));
  const auto aside = siblings_moved_aside(folder);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_bytes(aside[0] / "theirs.txt"), "theirs");

  security.junctions = {folder / "logs"};
  security.locked.clear();
  fs::create_directories(folder / "logs");
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  EXPECT_FALSE(fs::exists(folder / "logs"));
  EXPECT_THAT(security.locked, ElementsAre(folder));
}

// The real calls: a folder made anew carries the protected descriptor from the
// start, before any lock-down (the fake one here changes nothing).
TEST(PrepareMachineFolder, AFreshFolderIsProtectedFromItsCreation) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  FakeSecurity security;
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor),
      static_cast<DWORD>(ERROR_SUCCESS));
  kc::sys::LocalMemory owned(descriptor);
  ASSERT_NE(dacl, nullptr);
  ASSERT_GT(dacl->AceCount, 0);
  // Nothing from the parent, and nobody but SYSTEM, the Administrators and
  // the folder's owner (Wine: the owner stands for the Administrators).
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceFlags & INHERITED_ACE, 0) << i;
    const auto sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart));
    EXPECT_TRUE(::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
                ::EqualSid(sid, owner))
        << i;
  }
}

}  // namespace

namespace {

// The real lock-down, on an entry that was there before: the protected list
// of SYSTEM and the Administrators, set on the entry itself.
bool dacl_protected(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  kc::sys::LocalMemory owned(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return ::GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
}

// Wine: keeps no access list set on an existing file, whatever call sets it.
// Windows' own path-based call shows whether this system does.
bool files_keep_access_lists(const fs::path& folder) {
  const fs::path probe = folder / "probe.txt";
  write_bytes(probe, "");
  PSECURITY_DESCRIPTOR converted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BA)", SDDL_REVISION_1, &converted,
                                                              nullptr)) {
    return false;
  }
  kc::sys::LocalMemory owned(converted);
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ::GetSecurityDescriptorDacl(converted, &present, &dacl, &defaulted);
  ::SetNamedSecurityInfoW(const_cast<wchar_t*>(probe.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                          nullptr);
  const bool kept = dacl_protected(probe);
  fs::remove(probe);
  return kept;
}

TEST(PrepareMachineFolder, TheRealLockDownGivesEachEntryTheProtectedList) {
  TempFolder root;
  if (!files_keep_access_lists(root.path())) GTEST_SKIP() << "this system keeps no access list set on a file";
  const auto folder = root.path() / "KESTAL Core";
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder));
  fs::create_directories(folder / "logs");
  write_bytes(folder / "logs" / "service.log", "old");
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder));
  for (const auto& path : {folder, folder / "logs", folder / "logs" / "service.log"}) {
    SCOPED_TRACE(path.string());
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                      nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    kc::sys::LocalMemory owned(descriptor);
    EXPECT_TRUE(dacl_protected(path));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 2);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* ace = nullptr;
      ASSERT_TRUE(::GetAce(dacl, i, &ace));
      const auto sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
      EXPECT_TRUE(::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
    }
  }
}

// The real judgement: a folder made with the list its parent hands down (here
// the temporary folder's, which lets its user in) is not trusted, whoever
// owns it, and is set aside with its store; one this code made is kept.
TEST(PrepareMachineFolder, AFolderMadeWithItsParentsListIsSetAsideByTheRealJudgement) {
  TempFolder root;
  const auto inherited = root.path() / "inherited";
  fs::create_directories(inherited);
  const auto made = root.path() / "made";
  ASSERT_TRUE(kc::service::prepare_machine_folder(made));
  auto& security = kc::service::windows_folder_security();
  for (const auto& [folder, trusted] : {std::pair{inherited, false}, std::pair{made, true}}) {
    SCOPED_TRACE(folder.string());
    kc::sys::Handle opened = security.open_entry(folder);
    ASSERT_TRUE(opened);
    const auto judged = security.trusted_access_list(opened.get(), folder);
    ASSERT_TRUE(judged) << kc::sys::format_sys_error(judged.error());
    EXPECT_EQ(*judged, trusted);
  }

  write_bytes(inherited / "snapshots.json", R"({"power-throttling":{"planted":1}})");
  const auto prepared = kc::service::prepare_machine_folder(inherited);
  ASSERT_TRUE(prepared) << why(prepared);
  ASSERT_TRUE(*prepared);
  EXPECT_TRUE((*prepared)->with_store);
  EXPECT_EQ(read_bytes((*prepared)->path / "snapshots.json"), R"({"power-throttling":{"planted":1}})");
  EXPECT_EQ(record_of(inherited), record_line((*prepared)->path));
  EXPECT_THAT(entries_of(inherited), ElementsAre(inherited / "set-aside.txt"));
  // No probe of the judgement is left beside it.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(root.path())) left.push_back(entry.path().filename());
  EXPECT_THAT(left,
              ::testing::UnorderedElementsAre(fs::path("inherited"), fs::path("made"), (*prepared)->path.filename()));
}

// Run as an administrator, as the set-up is: a folder it locked down is its own on the next run.
TEST(PrepareMachineFolder, AFolderItLockedIsKeptOnTheNextRun) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder));
  write_bytes(folder / "snapshots.json", "{}");
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder));
  EXPECT_EQ(read_bytes(folder / "snapshots.json"), "{}");
  EXPECT_TRUE(siblings_moved_aside(folder).empty());
}

}  // namespace
