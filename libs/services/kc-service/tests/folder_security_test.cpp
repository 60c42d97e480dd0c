#include "kc/service/folder_security.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <aclapi.h>

#include <algorithm>
#include <set>

#include "kc/sys/handle.hpp"
#include "kc/sys/testing/junction.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kc::service::testing::read_bytes;
using kc::service::testing::TempFolder;
using kc::service::testing::write_bytes;
using ::testing::ElementsAre;

// Owners as a test says, and every lock-down recorded in order.
class FakeSecurity final : public kc::service::FolderSecurity {
public:
  std::set<fs::path> untrusted;
  std::optional<fs::path> refuse;  // lock_down of this path fails with access denied
  std::optional<fs::path> denied;  // shuts the Administrators out until it is moved away
  std::set<fs::path> junctions;    // folders that are described as junctions
  std::set<fs::path> shut_out;     // refuse the Administrators until taken over and locked
  std::vector<fs::path> locked;
  std::vector<fs::path> opened;  // every entry opened, in order
  std::vector<fs::path> taken_over;

  std::expected<kc::service::EntryInfo, kc::sys::SysError> describe(HANDLE entry, const fs::path& path) override {
    if (junctions.contains(path)) return kc::service::EntryInfo{.folder = true, .link = true};
    return FolderSecurity::describe(entry, path);
  }

  kc::sys::Handle open_entry(const fs::path& path) override {
    opened.push_back(path);
    if (denied && path == *denied) {
      denied.reset();  // what comes in its place is the set-up's own
      ::SetLastError(ERROR_ACCESS_DENIED);
      return kc::sys::Handle();
    }
    if (shut_out.contains(path)) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return kc::sys::Handle();
    }
    return FolderSecurity::open_entry(path);
  }
  std::expected<kc::sys::Handle, kc::sys::SysError> take_over_entry(const fs::path& path) override {
    taken_over.push_back(path);
    if (refuse_take_over) return std::unexpected(kc::sys::SysError::from_win32("AdjustTokenPrivileges", 1300));
    return FolderSecurity::open_entry(path);
  }
  bool refuse_take_over = false;

  std::expected<bool, kc::sys::SysError> trusted_owner(HANDLE, const fs::path& path) override {
    return !untrusted.contains(path);
  }
  std::expected<void, kc::sys::SysError> lock_down(HANDLE, const fs::path& path) override {
    if (refuse && *refuse == path) return std::unexpected(kc::sys::SysError::from_win32("SetSecurityInfo", 5));
    locked.push_back(path);
    shut_out.erase(path);
    return {};
  }
};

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

TEST(PrepareMachineFolder, LocksTheFolderFirstThenEveryEntryContentsBeforeTheirFolder) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder / "logs");
  write_bytes(folder / "logs" / "service.log", "old");
  write_bytes(folder / "snapshots.json", "{}");
  FakeSecurity security;
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  ASSERT_EQ(security.locked.size(), 4u);
  EXPECT_EQ(security.locked[0], folder);
  const auto log = std::find(security.locked.begin(), security.locked.end(), folder / "logs" / "service.log");
  const auto logs = std::find(security.locked.begin(), security.locked.end(), folder / "logs");
  EXPECT_LT(log, logs);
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
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_THAT(security.locked, ElementsAre(folder));
  const auto aside = siblings_moved_aside(folder);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(aside[0] / "snapshots.json"));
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

TEST(PrepareMachineFolder, AFolderThatShutsTheAdministratorsOutIsSetAside) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  write_bytes(folder / "snapshots.json", R"({"power-throttling":{"planted":1}})");
  FakeSecurity security;
  security.denied = folder;
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_THAT(security.locked, ElementsAre(folder));
  const auto aside = siblings_moved_aside(folder);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(aside[0] / "snapshots.json"));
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
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_THAT(security.locked, ElementsAre(folder));
  EXPECT_EQ(siblings_moved_aside(folder).size(), 1u);
  EXPECT_EQ(read_bytes(elsewhere / "theirs.txt"), "theirs");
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
