/*
 * Exercises file and folder calls that work from an open handle instead of a path: opening,
 * creating, renaming, listing, identifying, reading and deleting. Tests build what they need under
 * a scratch root folder, and some swap two folders after opening a handle, so that a call that
 * resolved the old path again would meet the wrong content. The calls return either an answer or
 * an error that carries the name of the failed function and an HRESULT, and the tests check both
 * sides. Results are then confirmed by path, which often requires closing the handles first.
 */
#include "kc/sys/file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kc/sys/handle.hpp"
#include "kc/sys/process.hpp"

namespace {

namespace fs = std::filesystem;
using kc::sys::Handle;
using ::testing::UnorderedElementsAre;

// The test framework builds a new fixture object for each test, so no test sees another's files.
// The constructor makes the root folder and the destructor removes it, after the handles local to
// the test body have been closed.
class FolderByHandle : public ::testing::Test {
protected:
  FolderByHandle() {
    // The process id keeps apart programs that run side by side, and the tick count tells a later
    // process that was given the same id from an earlier one.
    root_ = fs::temp_directory_path() /
            (L"kc-sys-file-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64()));
    fs::create_directories(root_);
  }
  ~FolderByHandle() override {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing; an exception that left the
    // destructor would end the whole program.
    fs::remove_all(root_, ignored);
  }
  static void write(const fs::path& path, std::string_view bytes) {
    // Binary mode keeps the bytes exactly as given, with no line-end translation. The temporary
    // stream closes the file at the end of the statement, so a later open with narrow sharing does
    // not collide with it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static Handle open_folder(const fs::path& path) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and FILE_SHARE_DELETE is
    // what lets the tests rename the folder while the handle is open. A failed open is not
    // reported here, so callers check the handle themselves.
    return Handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  }
  static std::vector<std::wstring> names(const std::vector<kc::sys::FolderEntry>& entries) {
    std::vector<std::wstring> out;
    for (const auto& entry : entries) out.push_back(entry.name);
    return out;
  }
  fs::path root_;
};

// What the handle was opened on is what is listed and opened below it, even
// once another folder stands under its name.
TEST_F(FolderByHandle, ListsAndOpensTheFolderItHoldsWhateverNowStandsAtItsPath) {
  fs::create_directories(root_ / L"ours" / L"inner");
  write(root_ / L"ours" / L"kept.txt", "ours");
  fs::create_directories(root_ / L"theirs");
  write(root_ / L"theirs" / L"kept.txt", "theirs");
  write(root_ / L"theirs" / L"victim.txt", "theirs");
  // This handle deliberately lacks FILE_LIST_DIRECTORY. Listing therefore needs a second handle,
  // which the empty name below obtains from this one without going through the path.
  Handle held(::CreateFileW((root_ / L"ours").c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(held) << ::GetLastError();

  // After both renames the path "ours" leads to the folder with victim.txt, while the handle still
  // refers to the one now called "moved". Both have a kept.txt, and only its content tells them
  // apart.
  fs::rename(root_ / L"ours", root_ / L"moved");
  fs::rename(root_ / L"theirs", root_ / L"ours");

  // Opened once more through the handle, with the right to list it.
  auto folder = kc::sys::open_in_folder(held.get(), L"", FILE_LIST_DIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(folder) << kc::sys::format_sys_error(folder.error());
  const auto listed = kc::sys::list_folder(folder->get());
  ASSERT_TRUE(listed) << listed.error().operation();
  // Exactly these two names may appear, so the "." and ".." entries must have been left out. The
  // order is not checked because the listing promises none.
  EXPECT_THAT(names(*listed), UnorderedElementsAre(L"inner", L"kept.txt"));
  const auto inner = std::find_if(listed->begin(), listed->end(), [](const auto& e) { return e.name == L"inner"; });
  EXPECT_NE(inner->attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

  auto kept = kc::sys::open_in_folder(folder->get(), L"kept.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(kept) << kc::sys::format_sys_error(kept.error());
  const auto bytes = kc::sys::read_whole_file(kept->get());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "ours");

  // Only the folder that now stands at the old path has a victim.txt, so finding it would mean the
  // path had been followed. The failure must name the native call yet carry a Win32 code:
  // ERROR_FILE_NOT_FOUND is 2, which makes the HRESULT 0x80070002.
  const auto victim = kc::sys::open_in_folder(folder->get(), L"victim.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_FALSE(victim);
  EXPECT_EQ(victim.error().operation(), "NtCreateFile");
  EXPECT_EQ(victim.error().code(), kc::sys::hresult_from_win32(ERROR_FILE_NOT_FOUND));
}

// Made below the folder the handle holds, whatever now stands at its path;
// what exists already is opened as it stands, and never emptied.
TEST_F(FolderByHandle, CreatesWhatIsMissingBelowTheFolderItHoldsAndOpensWhatIsThereAsItStands) {
  fs::create_directories(root_ / L"ours" / L"inner");
  write(root_ / L"ours" / L"kept.txt", "ours");
  fs::create_directories(root_ / L"theirs");
  Handle held = open_folder(root_ / L"ours");
  ASSERT_TRUE(held);
  fs::rename(root_ / L"ours", root_ / L"moved");
  fs::rename(root_ / L"theirs", root_ / L"ours");
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  using kc::sys::NewEntry;

  auto logs =
      kc::sys::create_in_folder(held.get(), L"logs", FILE_LIST_DIRECTORY | FILE_ADD_FILE, kShare, NewEntry::Folder);
  ASSERT_TRUE(logs) << kc::sys::format_sys_error(logs.error());
  // The new folder's handle is the starting point for the next creation, so the chain from held to
  // logs to service.log uses no full path at any step.
  auto log = kc::sys::create_in_folder(logs->get(), L"service.log", GENERIC_WRITE, kShare, NewEntry::File);
  ASSERT_TRUE(log) << kc::sys::format_sys_error(log.error());
  EXPECT_TRUE(fs::is_directory(root_ / L"moved" / L"logs"));
  EXPECT_EQ(fs::file_size(root_ / L"moved" / L"logs" / L"service.log"), 0u);
  EXPECT_FALSE(fs::exists(root_ / L"ours" / L"logs"));

  struct Case {
    const wchar_t* name;
    NewEntry kind;
    bool opens;
  };
  // Three entries are asked for as what they are and must open, among them logs, which was made a
  // moment ago. The last two ask for a file as a folder and for a folder as a file, and must fail
  // instead of opening the wrong kind.
  for (const Case c : {Case{L"kept.txt", NewEntry::File, true}, Case{L"inner", NewEntry::Folder, true},
                       Case{L"logs", NewEntry::Folder, true}, Case{L"kept.txt", NewEntry::Folder, false},
                       Case{L"inner", NewEntry::File, false}}) {
    SCOPED_TRACE(c.name);
    const auto opened = kc::sys::create_in_folder(held.get(), c.name, FILE_READ_ATTRIBUTES, kShare, c.kind);
    EXPECT_EQ(opened.has_value(), c.opens);
    if (!opened) {
      EXPECT_EQ(opened.error().operation(), "NtCreateFile");
    }
  }
  // An open that overwrote kept.txt would also have succeeded in the loop above, so only its
  // content can show that it was left alone.
  std::ifstream kept(root_ / L"moved" / L"kept.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "ours");
}

// Renamed within the folder the handle holds, by the handles alone; an
// entry under the new name is replaced only when asked.
// Wine: its server renames by the folder's name as it was opened, so a folder
// renamed meanwhile cannot show here that no path is resolved again.
TEST_F(FolderByHandle, RenamesWithinTheFolderItHolds) {
  fs::create_directories(root_ / L"ours");
  write(root_ / L"ours" / L"service.log", "last run");
  write(root_ / L"ours" / L"service.previous.log", "the run before");
  Handle held = open_folder(root_ / L"ours");
  ASSERT_TRUE(held);

  // Renaming through a handle needs the DELETE right on the file itself. The refused attempt below
  // leaves this handle usable, and the second attempt goes through the same one.
  auto log = kc::sys::open_in_folder(held.get(), L"service.log", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(log) << kc::sys::format_sys_error(log.error());
  const auto refused = kc::sys::rename_in_folder(log->get(), held.get(), L"service.previous.log", /* replace */ false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().operation(), "NtSetInformationFile");
  EXPECT_EQ(refused.error().code(), kc::sys::hresult_from_win32(ERROR_ALREADY_EXISTS));
  const auto renamed = kc::sys::rename_in_folder(log->get(), held.get(), L"service.previous.log", /* replace */ true);
  ASSERT_TRUE(renamed) << kc::sys::format_sys_error(renamed.error());
  // While a handle with DELETE access is open, an open that does not share deletion fails. Closing
  // it first keeps the read by path from depending on that.
  log->reset();
  // A failed read becomes an empty optional here, so it shows up as a plain mismatch with "last
  // run" instead of an exception.
  EXPECT_EQ(kc::sys::read_whole_file(root_ / L"ours" / L"service.previous.log").value_or(std::nullopt),
            std::optional<std::string>("last run"));
  EXPECT_FALSE(fs::exists(root_ / L"ours" / L"service.log"));
}

TEST_F(FolderByHandle, AnEmptyFolderListsNothing) {
  fs::create_directories(root_ / L"empty");
  Handle folder = open_folder(root_ / L"empty");
  ASSERT_TRUE(folder);
  // No entries and a failed listing are different results: the call has to succeed and hold an
  // empty list.
  const auto listed = kc::sys::list_folder(folder.get());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(FolderByHandle, AFolderOfManyEntriesIsListedWhole) {
  fs::create_directories(root_ / L"many");
  std::vector<std::wstring> written;
  // More than one call's buffer holds.
  for (int i = 0; i < 1500; ++i) {
    // The fixed part has 30 characters and the number adds one to four, so a name takes 62 to 68
    // bytes in UTF-16. The 1500 names come to almost 100,000 bytes before any other data of an
    // entry.
    written.push_back(L"entry-with-a-rather-long-name-" + std::to_wstring(i));
    write(root_ / L"many" / written.back(), "");
  }
  Handle folder = open_folder(root_ / L"many");
  ASSERT_TRUE(folder);
  const auto listed = kc::sys::list_folder(folder.get());
  ASSERT_TRUE(listed);
  auto found = names(*listed);
  // Both lists are sorted the same way because listing order is not promised. Comparing them whole
  // also catches an entry lost or given twice where one buffer ends and the next begins.
  std::sort(found.begin(), found.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(found, written);
}

TEST_F(FolderByHandle, TwoNamesOfOneFileAreOneIdentityAndACopyIsAnother) {
  write(root_ / L"a.txt", "bytes");
  // A hard link is a second name for the same file, so a.txt and b.txt must agree. The copy c.txt
  // has equal bytes but is a file of its own, which rules out an identity taken from content.
  ASSERT_TRUE(::CreateHardLinkW((root_ / L"b.txt").c_str(), (root_ / L"a.txt").c_str(), nullptr));
  fs::copy_file(root_ / L"a.txt", root_ / L"c.txt");
  auto identity = [&](const wchar_t* name) {
    Handle file(::CreateFileW((root_ / name).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    // The fatal ASSERT macros return without a value and so cannot stand in a lambda that returns
    // one. EXPECT records the failure and the lambda goes on to return something.
    EXPECT_TRUE(file);
    const auto found = kc::sys::file_identity(file.get());
    EXPECT_TRUE(found);
    return found.value_or(kc::sys::FileIdentity{});
  };
  EXPECT_EQ(identity(L"a.txt"), identity(L"b.txt"));
  EXPECT_NE(identity(L"a.txt"), identity(L"c.txt"));
}

TEST_F(FolderByHandle, AHandlesBytesAreReadFromTheStart) {
  write(root_ / L"f.bin", std::string(100'000, 'x') + "end");
  Handle file(
      ::CreateFileW((root_ / L"f.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  // Reading ten bytes first moves the handle's file position. A whole-file read that simply went
  // on from there would return 99,993 bytes instead of 100,003.
  char first[10];
  DWORD read = 0;
  ASSERT_TRUE(::ReadFile(file.get(), first, sizeof first, &read, nullptr));
  const auto bytes = kc::sys::read_whole_file(file.get());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 100'003u);
  // The tail spans the last filler byte and the three added ones, so it would show a gap or a
  // wrong order at the end of a file read in pieces.
  EXPECT_TRUE(bytes->ends_with("xend"));
}

// The program file that runs is told from a copy of it, byte for byte the same.
TEST_F(FolderByHandle, TheRunningProgramsFileIsToldFromACopyAndFromOtherFiles) {
  const auto own = kc::sys::own_executable_path();
  ASSERT_TRUE(own);
  fs::copy_file(*own, root_ / L"copy.exe");
  write(root_ / L"other.txt", "not a program");
  write(root_ / L"empty.txt", "");
  auto judged = [](const fs::path& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(file) << ::GetLastError();
    return kc::sys::is_own_program_file(file.get());
  };
  const auto self = judged(*own);
  ASSERT_TRUE(self) << kc::sys::format_sys_error(self.error());
  EXPECT_TRUE(*self);
  // A file that is no program, even one of zero length, must give a successful "no". An error is
  // kept for a question that could not be answered.
  for (const wchar_t* name : {L"copy.exe", L"other.txt", L"empty.txt"}) {
    const auto other = judged(root_ / name);
    ASSERT_TRUE(other) << kc::sys::format_sys_error(other.error());
    EXPECT_FALSE(*other);
  }
}

// A file written to be moved into place later: nobody else can open it to
// read, write, rename or delete it while it is held, and one who opens it for
// its attributes alone does not keep it from its rename; it never replaces a
// file that is there, and it goes with its handle when asked to.
TEST_F(FolderByHandle, AHeldFileIsOpenToNoOneAndIsRenamedOrDeletedByItsHandle) {
  write(root_ / L"there.txt", "there");
  // Creation never takes over an existing name. Its code is ERROR_FILE_EXISTS, while the refused
  // rename further down reports ERROR_ALREADY_EXISTS, so a caller that handles both must test for
  // two codes.
  const auto taken = kc::sys::write_held_file(root_ / L"there.txt", "new");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code(), kc::sys::hresult_from_win32(ERROR_FILE_EXISTS));

  auto held = kc::sys::write_held_file(root_ / L"held.new", "new bytes");
  ASSERT_TRUE(held) << kc::sys::format_sys_error(held.error());
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The opener shares everything, so a refusal can only come from the sharing that the held handle
  // allows. One right is tried at a time to show that each of the three is blocked by itself.
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    Handle other(::CreateFileW((root_ / L"held.new").c_str(), access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(other) << access;
    // This must directly follow the failed open, since another system call in between could
    // replace the last error.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << access;
  }
  // An open for attributes alone takes no part in the sharing check, which is why it succeeds. It
  // stays open across both renames below, to show that they work in its presence.
  Handle looker(::CreateFileW((root_ / L"held.new").c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0,
                              nullptr));
  EXPECT_TRUE(looker);

  const auto refused = kc::sys::rename_open_file(held->get(), root_ / L"there.txt", /* replace */ false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), kc::sys::hresult_from_win32(ERROR_ALREADY_EXISTS));
  const auto renamed = kc::sys::rename_open_file(held->get(), root_ / L"there.txt", /* replace */ true);
  ASSERT_TRUE(renamed) << kc::sys::format_sys_error(renamed.error());
  // The held handle shares nothing, so the read by path would fail with a sharing violation while
  // it is open.
  held->reset();
  looker.reset();
  EXPECT_EQ(kc::sys::read_whole_file(root_ / L"there.txt").value_or(std::nullopt),
            std::optional<std::string>("new bytes"));
  EXPECT_FALSE(fs::exists(root_ / L"held.new"));

  auto dropped = kc::sys::write_held_file(root_ / L"dropped.new", "dropped");
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(kc::sys::delete_open_file(dropped->get()));
  // A file marked for deletion goes away when its last handle closes, so its absence can be
  // checked only after this.
  dropped->reset();
  EXPECT_FALSE(fs::exists(root_ / L"dropped.new"));
}

}  // namespace
