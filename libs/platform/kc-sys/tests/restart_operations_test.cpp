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

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<fs::path> kOurs = {LR"(C:\Program Files\KESTAL Core\kestal-core-service.exe)",
                                     LR"(C:\Program Files\KESTAL Core)"};

TEST(WithoutRestartOperations, TakesOutOnlyTheOperationsOnTheGivenSources) {
  struct Case {
    const char* name;
    std::wstring operations;
    std::wstring kept;
    std::vector<std::wstring> cancelled;
  };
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
    std::vector<std::wstring> cancelled;
    EXPECT_EQ(kc::sys::without_restart_operations(c.operations, kOurs, cancelled), c.kept) << c.name;
    EXPECT_EQ(cancelled, c.cancelled) << c.name;
  }
}

constexpr const wchar_t* kSessionManager = LR"(SYSTEM\CurrentControlSet\Control\Session Manager)";

// The value's units; nothing when it is missing.
std::optional<std::wstring> operations_in(const wchar_t* value) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != 0) return {};
  DWORD size = 0;
  if (::RegQueryValueExW(key, value, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    ::RegCloseKey(key);
    return std::nullopt;
  }
  std::wstring data(size / sizeof(wchar_t), L'\0');
  ::RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
  ::RegCloseKey(key);
  return data;
}
std::wstring operations_now() { return operations_in(L"PendingFileRenameOperations").value_or(L""); }

// Writes the value as a list of texts; nothing deletes it.
void write_operations(const wchar_t* value, const std::optional<std::wstring>& operations) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key), 0);
  if (operations) {
    EXPECT_EQ(::RegSetValueExW(key, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(operations->data()),
                               static_cast<DWORD>(operations->size() * sizeof(wchar_t))),
              0);
  } else {
    ::RegDeleteValueW(key, value);
  }
  ::RegCloseKey(key);
}

// Both values as they were before the test, put back whatever its assertions did.
class SavedOperations {
public:
  ~SavedOperations() {
    write_operations(kFirst, first_);
    write_operations(kSecond, second_);
  }
  static constexpr const wchar_t* kFirst = L"PendingFileRenameOperations";
  static constexpr const wchar_t* kSecond = L"PendingFileRenameOperations2";

private:
  std::optional<std::wstring> first_ = operations_in(kFirst);
  std::optional<std::wstring> second_ = operations_in(kSecond);
};

// Files of its own, scheduled for deletion as MoveFileExW records it, and
// taken out of the schedule again whatever the test's assertions did.
class ScheduledFiles {
public:
  explicit ScheduledFiles(int count) {
    root_ = fs::temp_directory_path() / (L"kc-sys-restart-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(::GetTickCount64()));
    fs::create_directories(root_);
    for (int i = 0; i < count; ++i) {
      files_.push_back(root_ / (L"file-" + std::to_wstring(i) + L".txt"));
      std::ofstream(files_.back()) << "x";
      EXPECT_TRUE(::MoveFileExW(files_.back().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) << ::GetLastError();
    }
  }
  ~ScheduledFiles() {
    (void)kc::sys::cancel_restart_operations(files_);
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
  const kc::sys::testing::MachineWide exclusive;
  const ScheduledFiles scheduled(3);
  const std::wstring before = operations_now();
  const std::wstring second = L"\\??\\" + scheduled.files()[1].wstring();
  ASSERT_NE(before.find(second + L'\0' + L'\0'), std::wstring::npos);

  const auto cancelled = kc::sys::cancel_restart_operations(std::vector<fs::path>{scheduled.files()[1]});
  ASSERT_TRUE(cancelled) << kc::sys::format_sys_error(cancelled.error());
  EXPECT_THAT(*cancelled, ElementsAre(second));
  std::wstring expected = before;
  expected.erase(expected.find(second + L'\0' + L'\0'), second.size() + 2);
  EXPECT_EQ(operations_now(), expected);

  // Nothing of ours left: nothing changes.
  const auto again = kc::sys::cancel_restart_operations(std::vector<fs::path>{scheduled.files()[1]});
  ASSERT_TRUE(again);
  EXPECT_THAT(*again, IsEmpty());
  EXPECT_EQ(operations_now(), expected);
}

// Recent Windows 10 and Windows 11 mark each source ("*1\\??\\C:\\..."), and
// may record in the second value too; another program's operations, and what
// it put after the end of a list, stay as they were, in their order.
TEST(CancelRestartOperations, TakesItsSourcesInEitherFormOutOfBothValuesAndKeepsTheRest) {
  const kc::sys::testing::MachineWide exclusive;
  const SavedOperations saved;
  // Never a file of the installed program's: a test cut short must not leave
  // the prefix's next start anything of consequence to delete.
  const fs::path root =
      fs::temp_directory_path() / (L"kc-sys-restart-form-"s + std::to_wstring(::GetCurrentProcessId()));
  const std::vector<fs::path> ours = {root / L"kestal-core-service.exe"s, root};
  const std::wstring program = L"*1\\??\\"s + ours[0].wstring();
  const std::wstring folder = L"*2\\??\\"s + ours[1].wstring();
  const std::wstring aside = L"*1\\??\\"s + ours[0].wstring() + L".1.old"s;
  struct Case {
    const char* name;
    std::optional<std::wstring> first, second;
    std::optional<std::wstring> first_after, second_after;
    std::vector<std::wstring> cancelled;
  };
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
    write_operations(SavedOperations::kFirst, c.first);
    write_operations(SavedOperations::kSecond, c.second);
    const auto cancelled = kc::sys::cancel_restart_operations(ours);
    ASSERT_TRUE(cancelled) << kc::sys::format_sys_error(cancelled.error());
    EXPECT_EQ(*cancelled, c.cancelled);
    EXPECT_EQ(operations_in(SavedOperations::kFirst), c.first_after);
    EXPECT_EQ(operations_in(SavedOperations::kSecond), c.second_after);
  }
}

}  // namespace
