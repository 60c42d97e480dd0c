#include "kc/sys/restart_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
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

std::wstring operations_now() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != 0) return {};
  DWORD size = 0;
  ::RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size);
  std::wstring data(size / sizeof(wchar_t), L'\0');
  ::RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()),
                     &size);
  ::RegCloseKey(key);
  return data;
}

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

// Wine: MoveFileExW records the deletion in the registry as Windows does.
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

}  // namespace
