// The hooks on the real system: copies of the test driver under the shipped
// programs' names in a folder of the test's own, whose name has spaces.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/hooks/hooks.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/eventually.hpp"
#include "kc/sys/testing/test_key.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using kc::sys::Handle;

class InstallFolder : public ::testing::Test {
protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    root_ = fs::path(temp) / (L"kc hooks " + std::to_wstring(::GetCurrentProcessId()) + L" " +
                              std::to_wstring(::GetTickCount64()) + L" " + std::to_wstring(counter_++));
    folder_ = root_ / L"KESTAL Core";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    for (Handle& p : started_) {
      ::TerminateProcess(p.get(), 0);
      ::WaitForSingleObject(p.get(), 10000);
    }
    started_.clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path place(const wchar_t* name) {
    const fs::path target = folder_ / name;
    fs::copy_file(KC_HOOKS_TEST_DRIVER, target);
    return target;
  }

  // Starts the program with the arguments; the handle stays with the fixture.
  HANDLE start(const fs::path& program, const std::wstring& arguments) {
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
      ADD_FAILURE() << "CreateProcessW " << ::GetLastError();
      return nullptr;
    }
    Handle thread(info.hThread);
    started_.emplace_back(info.hProcess);
    return info.hProcess;
  }

  static DWORD wait_exit(HANDLE process) {
    if (::WaitForSingleObject(process, static_cast<DWORD>(kc::sys::testing::kPatience.count())) != WAIT_OBJECT_0) {
      return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process, &code);
    return code;
  }

  static bool running(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

  static inline int counter_ = 0;
  fs::path root_, folder_;
  std::vector<Handle> started_;
};

TEST_F(InstallFolder, AfterInstallRegistersTheQuotedPathWithSpaces) {
  kc::sys::testing::TestKey key;
  const fs::path agent = place(L"kestal-core.exe");
  HANDLE hook = start(agent, L"after-install \"" + kc::sys::to_wide(key.path()) + L"\" \"" + root_.wstring() + L"\"");
  ASSERT_EQ(wait_exit(hook), 0u);
  const auto value = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, key.path(), "KESTAL Core");
  ASSERT_TRUE(value.has_value() && value->has_value());
  EXPECT_EQ(**value, "\"" + kc::sys::to_utf8(agent.wstring()) + "\" --background");
}

TEST_F(InstallFolder, StopRunningCopiesEndsTheProductsOthersButNeitherItselfNorItsParentNorTheUsers) {
  HANDLE agent = start(place(L"kestal-core.exe"), L"wait");
  HANDLE ui = start(place(L"kestal-ui.exe"), L"wait");
  // Started through the folder's name in other letters: the same folder, as
  // Windows names it; the image path query gives both in one case.
  place(L"kestal-core-service.exe");
  HANDLE shouting = start(root_ / L"KESTAL CORE" / L"KESTAL-CORE-SERVICE.EXE", L"wait");
  // The user's, in the folder, below it (one under a product's name too) and beside it: must survive.
  std::vector<HANDLE> users;
  for (const fs::path& program : {folder_ / L"game.exe", folder_ / L"Some Game" / L"game.exe",
                                  folder_ / L"Some Game" / L"kestal-ui.exe", root_ / L"other.exe"}) {
    fs::create_directories(program.parent_path());
    fs::copy_file(KC_HOOKS_TEST_DRIVER, program);
    users.push_back(start(program, L"wait"));
  }
  // An uninstaller from the install folder that runs the hook and waits for it.
  HANDLE uninstaller = start(place(L"uninstall.exe"), L"parent");
  ASSERT_TRUE(agent && ui && shouting && uninstaller);

  // The hook's count comes back through its parent, which adds 100 only if it was not ended itself.
  EXPECT_EQ(wait_exit(uninstaller), 103u);
  EXPECT_EQ(wait_exit(agent), 0u);
  EXPECT_EQ(wait_exit(ui), 0u);
  EXPECT_EQ(wait_exit(shouting), 0u);
  for (HANDLE user : users) EXPECT_TRUE(user && running(user));
}

TEST_F(InstallFolder, ElevatedRunGivesTheExitCodeOrACleanErrorForAMissingProgram) {
  const fs::path service = place(L"kestal-core-service.exe");
  auto outcome = kc::hooks::windows_elevated_runner().run(service, L"--uninstall");
  ASSERT_TRUE(outcome.has_value()) << kc::sys::format_sys_error(outcome.error());
  EXPECT_EQ(*outcome, kc::hooks::UninstallerOutcome::exited(3));

  // No error box may hold a silent uninstall: the call must come back with an error.
  auto missing = kc::hooks::windows_elevated_runner().run(folder_ / L"absent.exe", L"--uninstall");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().operation(), "ShellExecuteExW");
}

}  // namespace
