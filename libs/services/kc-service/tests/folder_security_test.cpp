#include "kc/service/folder_security.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "kc/sys/handle.hpp"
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
  std::vector<fs::path> locked;

  std::expected<bool, kc::sys::SysError> trusted_owner(HANDLE, const fs::path& path) override {
    return !untrusted.contains(path);
  }
  std::expected<void, kc::sys::SysError> lock_down(HANDLE, const fs::path& path) override {
    if (refuse && *refuse == path) return std::unexpected(kc::sys::SysError::from_win32("SetSecurityInfo", 5));
    locked.push_back(path);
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

TEST(PrepareMachineFolder, AFailedLockDownIsAnError) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  fs::create_directories(folder);
  write_bytes(folder / "snapshots.json", "{}");
  FakeSecurity security;
  security.refuse = folder / "snapshots.json";
  const auto prepared = kc::service::prepare_machine_folder(folder, security);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().operation(), "SetSecurityInfo");
}

TEST(PrepareMachineFolder, AFileInThePlaceOfTheFolderIsSetAside) {
  TempFolder root;
  const auto folder = root.path() / "KESTAL Core";
  write_bytes(folder, "not a folder");
  FakeSecurity security;
  ASSERT_TRUE(kc::service::prepare_machine_folder(folder, security));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(siblings_moved_aside(folder).size(), 1u);
}

TEST(SecureDirectory, TheRealCallsAcceptTheMachineDataDescriptor) {
  TempFolder root;
  write_bytes(root.path() / "f.txt", "x");
  EXPECT_TRUE(kc::service::secure_directory(root.path() / "f.txt"));
  EXPECT_TRUE(kc::service::secure_directory(root.path()));
  const auto missing = kc::service::secure_directory(root.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().operation(), "CreateFileW");
}

TEST(RemoveTree, RemovesEverythingButNeverWhatALinkLeadsTo) {
  TempFolder root;
  const auto folder = root.path() / "gone";
  fs::create_directories(folder / "a" / "b");
  write_bytes(folder / "a" / "b" / "f.txt", "x");
  const auto elsewhere = root.path() / "kept.txt";
  write_bytes(elsewhere, "kept");
  ASSERT_TRUE(::CreateHardLinkW((folder / "a" / "link.txt").c_str(), elsewhere.c_str(), nullptr));
  ASSERT_TRUE(kc::service::remove_tree(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_bytes(elsewhere), "kept");
  EXPECT_TRUE(kc::service::remove_tree(folder));  // missing: nothing to do
}

TEST(RemoveTree, AFileThatCannotBeDeletedIsAnError) {
  TempFolder root;
  const auto folder = root.path() / "held";
  fs::create_directories(folder);
  write_bytes(folder / "busy.txt", "x");
  kc::sys::Handle hold(
      ::CreateFileW((folder / "busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(hold);
  EXPECT_FALSE(kc::service::remove_tree(folder));
  EXPECT_TRUE(fs::exists(folder / "busy.txt"));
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
