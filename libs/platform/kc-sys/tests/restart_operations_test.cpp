/*
 * Checks how pending restart operations on given paths are cancelled, first as plain text and then
 * in the registry. The text tests hand whole operation lists to without_restart_operations and
 * compare both what is kept and what is reported as cancelled. The registry tests put operations
 * in place, call cancel_restart_operations and read the values back, so a lost or reordered entry
 * of another program shows as a difference. A list is a run of pairs, source then target, each
 * ended by a null; an empty target means deletion and an empty source ends the list.
 */
#include "kc/sys/restart_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kc/sys/testing/installed_service.hpp"
#include "kc/sys/testing/restart_operations.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The program and its folder are two separate sources. A source must match one of them as a whole,
// so the folder here does not cover other files inside it.
const std::vector<fs::path> kOurs = {LR"(C:\Program Files\KESTAL Core\kestal-core-service.exe)",
                                     LR"(C:\Program Files\KESTAL Core)"};

// Matching looks at sources only, ignores case and a final backslash, and sees through the
// namespace prefixes and a mark of an asterisk with digits. A rename onto one of our paths
// therefore stays, while a rename away from one goes.
TEST(WithoutRestartOperations, TakesOutOnlyTheOperationsOnTheGivenSources) {
  struct Case {
    const char* name;
    // The s suffix on the literals is essential: without it each string would end at its first
    // embedded null.
    std::wstring operations;
    std::wstring kept;
    // Sources are expected exactly as the list spells them, prefix, mark and case included, and in
    // list order.
    std::vector<std::wstring> cancelled;
  };
  // In the last case the first pair is the folder, a null and an empty target with its null.
  // Taking it out leaves two nulls, and the first of these is an empty source that ends the list.
  // Everything from there on is copied as it stands, so the folder named again after "junk" is
  // neither removed nor reported.
  const Case cases[] = {
      {"nothing scheduled", L""s, L""s, {}},
      {"the program and its folder among others",
       L"\\??\\C:\\a.txt\0\0"
       L"\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe\0\0"
       L"\\??\\C:\\b.txt\0!\\??\\C:\\c.txt\0"
       L"\\??\\C:\\Program Files\\KESTAL Core\0\0"
       L"\0"s,
       L"\\??\\C:\\a.txt\0\0\\??\\C:\\b.txt\0!\\??\\C:\\c.txt\0\0"s,
       {L"\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe", L"\\??\\C:\\Program Files\\KESTAL Core"}},
      {"another spelling, a final backslash, a rename",
       L"\\??\\c:\\program files\\kestal core\\\0\0"
       L"C:\\Program Files\\KESTAL Core\\KESTAL-CORE-SERVICE.EXE\0\\??\\C:\\elsewhere.exe\0\0"s,
       L"\0"s,
       {L"\\??\\c:\\program files\\kestal core\\", L"C:\\Program Files\\KESTAL Core\\KESTAL-CORE-SERVICE.EXE"}},
      {"names that only begin like ours, and ours as a target",
       L"\\??\\C:\\Program Files\\KESTAL Core2\0\0"
       L"\\??\\C:\\Program Files\\KESTAL Core\\other.dll\0\0"
       L"\\??\\C:\\x.exe\0!\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe\0\0"s,
       L"\\??\\C:\\Program Files\\KESTAL Core2\0\0"
       L"\\??\\C:\\Program Files\\KESTAL Core\\other.dll\0\0"
       L"\\??\\C:\\x.exe\0!\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe\0\0"s,
       {}},
      {"the form recent Windows writes, and the other namespaces' spellings",
       L"*1\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe\0\0"
       L"*2\\??\\C:\\a.txt\0\0"
       L"*1\\??\\C:\\b.txt\0!*1\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe\0"
       L"*12\\DosDevices\\C:\\Program Files\\KESTAL Core\0\0"
       L"\\GLOBAL??\\c:\\program files\\kestal core\\kestal-core-service.exe\0\0"
       L"\\\\?\\C:\\Program Files\\KESTAL Core\\\0\0"
       L"\0"s,
       L"*2\\??\\C:\\a.txt\0\0*1\\??\\C:\\b.txt\0!*1\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe\0\0"s,
       {L"*1\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe",
        L"*12\\DosDevices\\C:\\Program Files\\KESTAL Core",
        L"\\GLOBAL??\\c:\\program files\\kestal core\\kestal-core-service.exe",
        L"\\\\?\\C:\\Program Files\\KESTAL Core\\"}},
      {"a copy of the program moved aside, and marks that are none",
       L"*1\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe.1.old\0\0"
       L"*\\??\\C:\\Program Files\\KESTAL Core\0\0"
       L"*1x\\??\\C:\\Program Files\\KESTAL Core\0\0"
       L"\\??\\*1\\??\\C:\\Program Files\\KESTAL Core\0\0"s,
       L"*1\\??\\C:\\Program Files\\KESTAL Core\\kestal-core-service.exe.1.old\0\0"
       L"*\\??\\C:\\Program Files\\KESTAL Core\0\0"
       L"*1x\\??\\C:\\Program Files\\KESTAL Core\0\0"
       L"\\??\\*1\\??\\C:\\Program Files\\KESTAL Core\0\0"s,
       {}},
      {"what follows the end of the list, and a pair cut short",
       L"\\??\\C:\\Program Files\\KESTAL Core\0\0\0\0junk\0\\??\\C:\\Program Files\\KESTAL Core"s,
       L"\0\0junk\0\\??\\C:\\Program Files\\KESTAL Core"s,
       {L"\\??\\C:\\Program Files\\KESTAL Core"}},
  };
  for (const auto& c : cases) {
    // A new vector for each case, so the comparison sees the entries of this case alone.
    std::vector<std::wstring> cancelled;
    EXPECT_EQ(kc::sys::without_restart_operations(c.operations, kOurs, cancelled), c.kept) << c.name;
    EXPECT_EQ(cancelled, c.cancelled) << c.name;
  }
}

// A missing value reads as an empty string here, so a caller cannot tell the two apart. The test
// on both values compares the optionals themselves for that reason.
std::wstring operations_now() {
  return kc::sys::testing::restart_operations_in(kc::sys::testing::kRestartOperations).value_or(L"");
}

// Files of its own, scheduled for deletion as MoveFileExW records it, and
// taken out of the schedule again whatever the test's assertions did.
class ScheduledFiles {
public:
  // Failures are reported with EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  explicit ScheduledFiles(int count) {
    // Process id and tick count together keep the folder apart from those of other processes and
    // earlier runs.
    root_ = fs::temp_directory_path() / (L"kc-sys-restart-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(::GetTickCount64()));
    fs::create_directories(root_);
    for (int i = 0; i < count; ++i) {
      // The path is recorded before it is scheduled, so the destructor covers it even when a later
      // step reports a failure.
      files_.push_back(root_ / (L"file-" + std::to_wstring(i) + L".txt"));
      // The temporary stream closes at the end of the statement, so the file exists and is no
      // longer open when it is scheduled.
      std::ofstream(files_.back()) << "x";
      // With the delay flag, a null target asks for deletion at the next start instead of a move.
      EXPECT_TRUE(::MoveFileExW(files_.back().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) << ::GetLastError();
    }
  }
  // The schedule is cleared first, then the files go. The result of the cancelling is dropped
  // because a destructor has nobody to report it to.
  ~ScheduledFiles() {
    (void)kc::sys::cancel_restart_operations(files_);
    // The overload with an error code keeps a file system error from being thrown out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::vector<fs::path>& files() const { return files_; }

private:
  fs::path root_;
  std::vector<fs::path> files_;
};

// Wine: MoveFileExW records the deletion in the registry as older Windows
// does ("\\??\\C:\\..."); the next test writes the form of recent Windows itself.
TEST(CancelRestartOperations, TakesItsSourcesOutOfTheRegistryAndKeepsTheRest) {
  // Declared before the scheduled files and so destroyed after them: their cleanup in the registry
  // still runs while this object exists.
  const kc::sys::testing::MachineWide exclusive;
  // Three files, so that the middle one has neighbours of ours on both sides that must survive.
  const ScheduledFiles scheduled(3);
  const std::wstring before = operations_now();
  const std::wstring second = L"\\??\\" + scheduled.files()[1].wstring();
  // The two nulls are the end of the source and the empty target. This has to stop the test on
  // failure, since the erase further down would throw if the text were not found.
  ASSERT_NE(before.find(second + L'\0' + L'\0'), std::wstring::npos);

  const auto cancelled = kc::sys::cancel_restart_operations(std::vector<fs::path>{scheduled.files()[1]});
  ASSERT_TRUE(cancelled) << kc::sys::format_sys_error(cancelled.error());
  // The source comes back as recorded, with its prefix, not as the path that was passed in.
  EXPECT_THAT(*cancelled, ElementsAre(second));
  std::wstring expected = before;
  // The source's length plus two takes out the whole pair, including both nulls; one null fewer
  // would shift every later pair.
  expected.erase(expected.find(second + L'\0' + L'\0'), second.size() + 2);
  EXPECT_EQ(operations_now(), expected);

  // Nothing of ours left: nothing changes.
  const auto again = kc::sys::cancel_restart_operations(std::vector<fs::path>{scheduled.files()[1]});
  // Finding nothing to cancel is a success with an empty list, not an error.
  ASSERT_TRUE(again);
  EXPECT_THAT(*again, IsEmpty());
  EXPECT_EQ(operations_now(), expected);
}

// Recent Windows 10 and Windows 11 mark each source ("*1\\??\\C:\\..."), and
// may record in the second value too; another program's operations, and what
// it put after the end of a list, stay as they were, in their order.
TEST(CancelRestartOperations, TakesItsSourcesInEitherFormOutOfBothValuesAndKeepsTheRest) {
  using kc::sys::testing::kRestartOperations;
  using kc::sys::testing::kRestartOperations2;
  using kc::sys::testing::restart_operations_in;
  using kc::sys::testing::write_restart_operations;
  const kc::sys::testing::MachineWide exclusive;
  // Destroyed before the object above it, in reverse order of declaration.
  const kc::sys::testing::SavedRestartOperations saved;
  // Never a file of the installed program's: a test cut short must not leave
  // the prefix's next start anything of consequence to delete.
  const fs::path root =
      fs::temp_directory_path() / (L"kc-sys-restart-form-"s + std::to_wstring(::GetCurrentProcessId()));
  // Neither path is created on disk; only their text in the registry matters to this test.
  const std::vector<fs::path> ours = {root / L"kestal-core-service.exe"s, root};
  const std::wstring program = L"*1\\??\\"s + ours[0].wstring();
  const std::wstring folder = L"*2\\??\\"s + ours[1].wstring();
  // It begins with the program's whole path but goes on after it, so it must be kept.
  const std::wstring aside = L"*1\\??\\"s + ours[0].wstring() + L".1.old"s;
  struct Case {
    const char* name;
    // An absent optional stands for a value that does not exist, which is different from a value
    // holding an empty list.
    std::optional<std::wstring> first, second;
    std::optional<std::wstring> first_after, second_after;
    // Entries from the first value come before those from the second, whatever the order of the
    // paths passed in: the last case expects the folder, then the program.
    std::vector<std::wstring> cancelled;
  };
  // A value is deleted only when nothing is left in it. In the second case the program's pair goes
  // and no operation remains, yet the value stays because text follows the end of its list; in the
  // last case both lists hold only our pairs and both values disappear.
  const Case cases[] = {
      {"among other programs' operations",
       program + L"\0\0*1\\??\\C:\\theirs.tmp\0\0*1\\??\\C:\\new.dll\0!*1\\??\\C:\\old.dll\0"s + aside + L"\0\0"s +
           folder + L"\0\0\0"s,
       std::nullopt,
       L"*1\\??\\C:\\theirs.tmp\0\0*1\\??\\C:\\new.dll\0!*1\\??\\C:\\old.dll\0"s + aside + L"\0\0\0"s,
       std::nullopt,
       {program, folder}},
      {"in the second value, with what another program put after the end",
       L"*1\\??\\C:\\theirs.tmp\0\0\0"s,
       program + L"\0\0\0\0theirs after the end\0\0"s,
       L"*1\\??\\C:\\theirs.tmp\0\0\0"s,
       L"\0\0theirs after the end\0\0"s,
       {program}},
      {"in the older form, with what another program put after the end",
       L"\\??\\"s + ours[0].wstring() + L"\0\0\0\0theirs after the end\0\0"s,
       std::nullopt,
       L"\0\0theirs after the end\0\0"s,
       std::nullopt,
       {L"\\??\\"s + ours[0].wstring()}},
      {"nothing but ours: both values go",
       folder + L"\0\0\0"s,
       program + L"\0\0\0"s,
       std::nullopt,
       std::nullopt,
       {folder, program}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are written for each case, absent ones included, so nothing carries over from
    // the case before.
    ASSERT_TRUE(write_restart_operations(kRestartOperations, c.first));
    ASSERT_TRUE(write_restart_operations(kRestartOperations2, c.second));
    const auto cancelled = kc::sys::cancel_restart_operations(ours);
    ASSERT_TRUE(cancelled) << kc::sys::format_sys_error(cancelled.error());
    EXPECT_EQ(*cancelled, c.cancelled);
    EXPECT_EQ(restart_operations_in(kRestartOperations), c.first_after);
    EXPECT_EQ(restart_operations_in(kRestartOperations2), c.second_after);
  }
}

}  // namespace
