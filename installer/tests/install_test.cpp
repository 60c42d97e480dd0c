// The agent's tray and the setup program as real processes under Wine: the
// tray's double click and exit item, then a silent install, an update over a
// running agent and an uninstall that restores what that agent changed.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <sddl.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kc/hooks/hooks.hpp"
#include "kc/hooks/process_control.hpp"
#include "kc/hooks/product_files.hpp"
#include "kc/ipc/client.hpp"
#include "kc/ipc/pipe_name.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/service.hpp"
#include "kc/sys/testing/child_process.hpp"
#include "kc/sys/testing/eventually.hpp"
#include "kc/sys/testing/installed_service.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kc::ipc::Request;
using kc::ipc::Response;

constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KESTAL Core";
constexpr std::string_view kMouseKey = "Control Panel\\Mouse";
constexpr UINT kTrayIconMessage = WM_APP + 1;
constexpr WPARAM kTrayExitItem = 3;

using Process = kc::sys::testing::ChildProcess;
using kc::sys::testing::eventually;
using kc::sys::testing::kPatience;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(folder, failed)) names.insert(entry.path().filename().string());
  return names;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) return {};
  fs::path result(path);
  ::CoTaskMemFree(path);
  return result;
}

// A top-level window of the class that a process made: the agent's tray
// window, or the menu it opened (other tests may have menus of their own open);
// with `also`, the first that it accepts too.
HWND window_of(DWORD process, std::wstring_view window_class, bool (*also)(HWND) = nullptr) {
  struct Search {
    DWORD process;
    std::wstring_view window_class;
    bool (*also)(HWND);
    HWND found;
  } search{process, window_class, also, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        if (owner == s->process && std::wstring_view(name) == s->window_class && (!s->also || s->also(window))) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool icon_present(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 1;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"KESTAL\u2122 Core");
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Each test gives the programs data folders of their own through the environment.
class Installed : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kc install " + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "roaming" / "KESTAL Core");
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", (root_ / "local").wstring().c_str());
    ::SetEnvironmentVariableW(L"APPDATA", (root_ / "roaming").wstring().c_str());
    ::SetEnvironmentVariableW(L"KESTAL_LOG", nullptr);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    // A test that failed half-way leaves what it installed: gone, so that the
    // tests after it fail, if at all, for a fault of their own.
    if (HasFailure()) {
      fs::remove_all(known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core", ignored);
      (void)::RegDeleteTreeW(HKEY_CURRENT_USER, kc::sys::to_wide(kUninstallKey).c_str());
    }
  }
  fs::path log(const char* component) const { return root_ / "local" / "KESTAL Core" / "logs" / component; }

  fs::path root_;
};

TEST_F(Installed, TrayDoubleClickStartsTheInterfaceRightClickOpensTheMenuAndExitEndsTheAgent) {
  const fs::path folder = root_ / "Program Folder";
  fs::create_directories(folder);
  fs::copy_file(KC_AGENT_EXE, folder / "kestal-core.exe");
  fs::copy_file(KC_UI_STAND_IN, folder / "kestal-ui.exe");

  Process agent(folder / "kestal-core.exe", L"--background");
  HWND tray = nullptr;
  ASSERT_TRUE(eventually([&] { return (tray = window_of(agent.id(), L"KestalCoreTray")) != nullptr; }))
      << file_text(log("agent.log"));
  EXPECT_FALSE(::IsWindowVisible(tray));
  // The window is there before the notification area has taken the icon.
  EXPECT_TRUE(eventually([&] { return icon_present(tray); })) << file_text(log("agent.log"));
  EXPECT_FALSE(fs::exists(folder / "started.txt"));

  // As the shell reports a double click: press, release, double click, release.
  for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) {
    ::PostMessageW(tray, kTrayIconMessage, 1, static_cast<LPARAM>(m));
  }
  EXPECT_TRUE(eventually([&] { return fs::exists(folder / "started.txt"); })) << file_text(log("agent.log"));

  // A right click opens the menu at once.
  ::PostMessageW(tray, kTrayIconMessage, 1, static_cast<LPARAM>(WM_RBUTTONUP));
  HWND menu_window = nullptr;
  ASSERT_TRUE(eventually([&] {
    menu_window = window_of(agent.id(), L"#32768");
    return menu_window != nullptr && ::IsWindowVisible(menu_window);
  })) << file_text(log("agent.log"));
  // Wine: menu handles belong to their process, so the texts are checked in the tray's own tests.
  ::PostMessageW(menu_window, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(menu_window); }));

  // Exit, chosen in the menu itself: a command posted to the tray's window is not obeyed.
  ::PostMessageW(tray, WM_COMMAND, kTrayExitItem, 0);
  ::PostMessageW(tray, kTrayIconMessage, 1, static_cast<LPARAM>(WM_RBUTTONUP));
  ASSERT_TRUE(eventually([&] {
    menu_window = window_of(agent.id(), L"#32768");
    return menu_window != nullptr && ::IsWindowVisible(menu_window);
  })) << file_text(log("agent.log"));
  EXPECT_EQ(agent.wait_exit(0s), std::nullopt);
  // Open, (the separator is skipped), Restore, Exit.
  for (int i = 0; i < 3; ++i) ::PostMessageW(menu_window, WM_KEYDOWN, VK_DOWN, 0);
  ::PostMessageW(menu_window, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(agent.wait_exit(kPatience), 0u);
  EXPECT_NE(file_text(log("agent.log")).find("agent exiting"), std::string::npos) << file_text(log("agent.log"));
  EXPECT_FALSE(icon_present(tray));
}

// Processes whose program lies in the folder, as the installer hooks see them.
std::size_t processes_running_from(const fs::path& folder) {
  kc::hooks::ProcessTable& table = kc::hooks::windows_process_table();
  const auto processes = table.processes();
  if (!processes) return 0;
  std::string prefix = kc::sys::to_utf8(folder.wstring()) + "\\";
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t count = 0;
  for (const kc::hooks::ProcessEntry& entry : *processes) {
    auto opened = table.open(entry.id);
    const auto path = opened ? opened->image_path() : std::nullopt;
    if (path && path->rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// An agent started from the install folder applies an optimization, mouse
// acceleration off unless another is named (a machine-wide one through the
// system service, which the agent reaches once it is there); the client is
// closed again.
void apply_from_installed_agent(std::unique_ptr<Process>& agent, const fs::path& install,
                                std::string_view module = "pointer-precision") {
  agent = std::make_unique<Process>(install / "kestal-core.exe", L"--background");
  const std::string pipe = *kc::ipc::current_agent_pipe_name();
  std::optional<kc::ipc::IpcClient> client;
  ASSERT_TRUE(eventually([&] {
    auto opened = kc::ipc::open_client(pipe);
    if (opened) client.emplace(std::move(*opened));
    return client.has_value();
  }));
  std::string last;
  EXPECT_TRUE(eventually([&] {
    const auto applied = kc::ipc::send_request(*client, Request::Apply{std::string(module)});
    last = applied ? kc::ipc::debug_text(*applied) : applied.error().text();
    return applied && *applied == Response{Response::Done{}};
  })) << last;
}

TEST_F(Installed, SilentInstallUpdateAndUninstall) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  const fs::path shortcut = known_folder(FOLDERID_Programs) / "KESTAL Core.lnk";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  const auto original_speed = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed");
  ASSERT_TRUE(original_speed.has_value());

  // Install.
  {
    Process setup(KC_TEST_SETUP, L"/S");
    ASSERT_EQ(setup.wait_exit(kPatience), 0u);
  }
  for (const char* name : {"kestal-core.exe", "kestal-ui.exe", "uninstall.exe"}) {
    EXPECT_TRUE(fs::exists(install / name)) << name;
  }
  // The licence texts of what the programs and the setup carry, beside them.
  const std::set<std::string> licenses(kc::hooks::kLicenseFiles.begin(), kc::hooks::kLicenseFiles.end());
  EXPECT_EQ(names_in(install / "licenses"), licenses);
  EXPECT_EQ(names_in(KC_LICENSES_DIR), licenses);
  for (const std::string& name : licenses) {
    EXPECT_EQ(file_text(install / "licenses" / name), file_text(fs::path(KC_LICENSES_DIR) / name)) << name;
  }
  EXPECT_TRUE(fs::exists(shortcut));
  // Silent: nothing was started from the new folder.
  EXPECT_EQ(processes_running_from(install), 0u);
  EXPECT_FALSE(fs::exists(install / "started.txt"));
  const auto run = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core");
  ASSERT_TRUE(run.has_value() && run->has_value());
  EXPECT_EQ(**run, "\"" + kc::sys::to_utf8((install / "kestal-core.exe").wstring()) + "\" --background");
  const auto listed = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "UninstallString");
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  EXPECT_EQ(**listed, "\"" + kc::sys::to_utf8((install / "uninstall.exe").wstring()) + "\"");

  // An agent from the install folder changes a per-user setting.
  std::unique_ptr<Process> agent;
  ASSERT_NO_FATAL_FAILURE(apply_from_installed_agent(agent, install));
  EXPECT_NE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed").value(),
            *original_speed);

  // Update: the setup's own agent ends the running one before its files are replaced.
  {
    Process setup(KC_TEST_SETUP, L"/S");
    ASSERT_EQ(setup.wait_exit(kPatience), 0u);
  }
  EXPECT_EQ(agent->wait_exit(kPatience), 0u);
  agent.reset();
  EXPECT_NE(file_text(log("installer.log")).find("stopped running copies stopped=1"), std::string::npos)
      << file_text(log("installer.log"));

  // Uninstall: its own program goes a moment after it has ended.
  {
    Process uninstaller(install / "uninstall.exe", L"/S");
    ASSERT_EQ(uninstaller.wait_exit(kPatience), 0u) << file_text(log("installer.log"));
  }
  EXPECT_TRUE(eventually([&] {
    return !kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "UninstallString")
                .value_or(std::nullopt)
                .has_value() &&
           !fs::exists(install);
  }));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core")
                   .value_or(std::nullopt)
                   .has_value());
  EXPECT_EQ(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed").value(),
            *original_speed);
  EXPECT_NE(file_text(log("installer.log")).find("original settings restored for uninstall"), std::string::npos)
      << file_text(log("installer.log"));
}

// A folder chosen with /D= is made this user's own before anything is put in
// it, its missing parent too; one that cannot be made so is refused with exit
// code 3, and nothing is installed, written or started.
TEST_F(Installed, AChosenFolderIsMadeTheUsersOwnFirstOrRefusedWithThree) {
  const fs::path chosen = root_ / "chosen" / "KESTAL Core";
  {
    Process setup(KC_TEST_SETUP, L"/S /D=" + chosen.wstring());
    ASSERT_EQ(setup.wait_exit(kPatience), 0u);
  }
  EXPECT_TRUE(fs::exists(chosen / "kestal-core.exe"));
  EXPECT_NE(file_text(log("setup.log"))
                .find("install folder made this user's own folder=" + kc::sys::to_utf8(chosen.wstring())),
            std::string::npos)
      << file_text(log("setup.log"));
  {
    Process uninstaller(chosen / "uninstall.exe", L"/S");
    ASSERT_TRUE(uninstaller.wait_exit(kPatience).has_value());
  }
  EXPECT_TRUE(eventually([&] { return !fs::exists(chosen); }));

  // A folder that every user may change. (Wine: a list set on a folder is
  // kept as its file's modes, shown again as a grant to everyone.)
  const fs::path shared = root_ / "shared";
  PSECURITY_DESCRIPTOR open_to_all = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)",
                                                                     SDDL_REVISION_1, &open_to_all, nullptr));
  const kc::sys::LocalMemory owned(open_to_all);
  fs::create_directories(shared);
  ASSERT_TRUE(::SetFileSecurityW(shared.c_str(), DACL_SECURITY_INFORMATION, open_to_all));
  {
    Process setup(KC_TEST_SETUP, L"/S /D=" + shared.wstring());
    ASSERT_EQ(setup.wait_exit(kPatience), 3u) << file_text(log("setup.log"));
  }
  EXPECT_TRUE(fs::is_empty(shared));
  EXPECT_NE(file_text(log("setup.log"))
                .find("the install folder cannot be made this user's own folder=" + kc::sys::to_utf8(shared.wstring()) +
                      " reason=other users of this PC can "),
            std::string::npos)
      << file_text(log("setup.log"));
  EXPECT_FALSE(fs::exists(known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core"));
  EXPECT_FALSE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core")
                   .value_or(std::nullopt)
                   .has_value());
  EXPECT_FALSE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "UninstallString")
                   .value_or(std::nullopt)
                   .has_value());
  EXPECT_EQ(processes_running_from(root_), 0u);
}

bool listed_for_uninstall() {
  return kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "UninstallString")
      .value_or(std::nullopt)
      .has_value();
}

bool registered_to_start() {
  return kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core")
      .value_or(std::nullopt)
      .has_value();
}

// A /D= that the setup cannot use, and an existing folder that holds what is
// not the product's, are refused with 3: nothing is installed, there or in
// the default folder, and what was there stays as it was. An existing empty
// folder is fine.
TEST_F(Installed, AFolderTheSetupCannotUseIsRefusedWithThreeAndNothingIsInstalled) {
  const fs::path fallback = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(fallback)) << "an earlier run left " << fallback.string();
  const fs::path file = root_ / "a file.txt";
  std::ofstream(file) << "the user's";
  const fs::path games = root_ / "Games";
  fs::create_directories(games / "Some Game");
  std::ofstream(games / "Some Game" / "game.exe") << "the user's";
  struct Case {
    const char* name;
    std::wstring arguments;
  };
  const Case cases[] = {
      {"the root of a drive", L"/S /D=C:\\"},
      {"a relative path", L"/S /D=kc relative\\KESTAL Core"},
      {"a path relative to a drive's folder", L"/S /D=C:kc-drel"},
      {"an existing file", L"/S /D=" + file.wstring()},
      {"a file on the way", L"/S /D=" + (file / "KESTAL Core").wstring()},
      {"in quotes", L"/S \"/D=" + (root_ / "quoted").wstring() + L"\""},
      {"a folder of the user's own things", L"/S /D=" + games.wstring()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Process(KC_TEST_SETUP, c.arguments).wait_exit(kPatience), 3u) << file_text(log("setup.log"));
    EXPECT_FALSE(fs::exists(fallback));
    EXPECT_FALSE(listed_for_uninstall());
    EXPECT_FALSE(registered_to_start());
    // Installed somewhere all the same: removed again before the next case.
    if (fs::exists(fallback / "uninstall.exe")) {
      Process(fallback / "uninstall.exe", L"/S").wait_exit(kPatience);
      eventually([&] { return !fs::exists(fallback); });
    }
  }
  EXPECT_EQ(file_text(file), "the user's");
  EXPECT_EQ(names_in(games), std::set<std::string>{"Some Game"});
  EXPECT_EQ(names_in(games / "Some Game"), std::set<std::string>{"game.exe"});
  EXPECT_FALSE(fs::exists(root_ / "quoted"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "kc relative"));
  EXPECT_NE(file_text(log("setup.log"))
                .find("the install folder holds what is not the product's folder=" + kc::sys::to_utf8(games.wstring()) +
                      " reason=it holds Some Game, which is not the product's"),
            std::string::npos)
      << file_text(log("setup.log"));

  const fs::path empty = root_ / "Empty";
  fs::create_directories(empty);
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S /D=" + empty.wstring()).wait_exit(kPatience), 0u)
      << file_text(log("setup.log"));
  EXPECT_TRUE(fs::exists(empty / "kestal-core.exe"));
  EXPECT_EQ(Process(empty / "uninstall.exe", L"/S").wait_exit(kPatience), 0u) << file_text(log("installer.log"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(empty); }));
}

// A folder chosen for the install may come to hold the user's own programs,
// a game in a folder below it say, one of them under a product's name. An
// update ends the product's programs in the folder itself with the setup's
// own agent, never with the installed one, which may be an older build's
// that ended every program below the folder; the uninstall too ends and
// removes only the product's. The user's stay running, and the folder with
// them.
TEST_F(Installed, TheUsersProgramsBelowAChosenFolderSurviveAnUpdateAndAnUninstall) {
  const fs::path chosen = root_ / "Games" / "KESTAL Core";
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S /D=" + chosen.wstring()).wait_exit(kPatience), 0u)
      << file_text(log("setup.log"));
  const fs::path game_folder = chosen / "Some Game";
  fs::create_directories(game_folder);
  std::vector<std::unique_ptr<kc::sys::testing::SuspendedProcess>> games;
  for (const char* name : {"game.exe", "kestal-ui.exe"}) {
    fs::copy_file(KC_UI_STAND_IN, game_folder / name);
    games.push_back(std::make_unique<kc::sys::testing::SuspendedProcess>(game_folder / name));
    ASSERT_TRUE(games.back()->running()) << name;
  }
  // The installed agent as another build: one that records that it was run.
  fs::copy_file(KC_UI_STAND_IN, chosen / "kestal-core.exe", fs::copy_options::overwrite_existing);
  kc::sys::testing::SuspendedProcess product(chosen / "kestal-ui.exe");
  ASSERT_TRUE(product.running());

  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S /D=" + chosen.wstring()).wait_exit(kPatience), 0u)
      << file_text(log("setup.log")) << file_text(chosen / "started.txt");
  EXPECT_FALSE(fs::exists(chosen / "started.txt")) << file_text(chosen / "started.txt");
  EXPECT_EQ(product.wait_exit(kPatience), 0u);
  EXPECT_EQ(file_text(chosen / "kestal-core.exe"), file_text(KC_AGENT_EXE));
  EXPECT_NE(file_text(log("installer.log")).find("stopped running copies stopped=1"), std::string::npos)
      << file_text(log("installer.log"));
  for (const auto& game : games) EXPECT_TRUE(game->running());
  EXPECT_NE(file_text(log("setup.log"))
                .find("install folder kept as it is: it holds more than the product folder=" +
                      kc::sys::to_utf8(chosen.wstring())),
            std::string::npos)
      << file_text(log("setup.log"));

  EXPECT_EQ(Process(chosen / "uninstall.exe", L"/S").wait_exit(kPatience), 0u) << file_text(log("installer.log"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(chosen / "uninstall.exe"); }));
  for (const auto& game : games) EXPECT_TRUE(game->running());
  EXPECT_EQ(names_in(chosen), std::set<std::string>{"Some Game"});
  EXPECT_EQ(names_in(game_folder), (std::set<std::string>{"game.exe", "kestal-ui.exe"}));
  EXPECT_FALSE(listed_for_uninstall());
}

// Each file below the folder and the last time it was written.
using WriteTimes = std::map<fs::path, fs::file_time_type>;
WriteTimes written(const fs::path& folder) {
  WriteTimes times;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) times[entry.path()] = entry.last_write_time();
  }
  return times;
}

// Dates every file below the folder a year back: the setup gives each file it
// writes the time of its own copy.
WriteTimes backdated(const fs::path& folder) {
  WriteTimes times = written(folder);
  for (auto& [path, time] : times) {
    time -= std::chrono::hours(24 * 365);
    fs::last_write_time(path, time);
  }
  return times;
}

// The files written since `before`, and those gone or new.
std::set<std::string> rewritten(const fs::path& folder, const WriteTimes& before) {
  std::set<std::string> changed;
  const WriteTimes now = written(folder);
  for (const auto& [path, time] : now) {
    const auto was = before.find(path);
    if (was == before.end() || was->second != time) changed.insert(path.filename().string());
  }
  for (const auto& [path, time] : before) {
    if (!now.contains(path)) changed.insert(path.filename().string());
  }
  return changed;
}

// A program that holds a file open sharing reading only, as a scanner or a
// preview may, while the interface is the one to be replaced.
kc::sys::Handle held_open(const fs::path& file) {
  return kc::sys::Handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A file that another program holds cannot be replaced: a silent update then
// replaces nothing, the product stays as it was, and it exits with 5. Once
// the file is free, the next update replaces every file.
TEST_F(Installed, ASilentUpdateThatCannotReplaceAFileReplacesNothingAndExitsWithFive) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  // An older interface than the setup's: other bytes.
  fs::copy_file(KC_AGENT_EXE, install / "kestal-ui.exe", fs::copy_options::overwrite_existing);
  const std::string older = file_text(install / "kestal-ui.exe");
  const auto before = backdated(install);
  {
    const kc::sys::Handle reader = held_open(install / "kestal-ui.exe");
    ASSERT_TRUE(reader);
    EXPECT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 5u) << file_text(log("installer.log"));
  }
  EXPECT_EQ(file_text(install / "kestal-ui.exe"), older);
  EXPECT_EQ(rewritten(install, before), std::set<std::string>{});

  EXPECT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  EXPECT_EQ(file_text(install / "kestal-ui.exe"), file_text(KC_UI_STAND_IN));
  std::set<std::string> every_file;
  for (const auto& [path, time] : before) every_file.insert(path.filename().string());
  EXPECT_EQ(rewritten(install, before), every_file);
  EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience), 0u) << file_text(log("installer.log"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
}

// The Apps entry's silent uninstall, as a deployment tool runs it: the
// quoted program, then its arguments.
std::unique_ptr<Process> start_quiet_uninstall(const fs::path& install) {
  const auto command = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "QuietUninstallString");
  if (!command || !command->has_value() || (*command)->size() < 2 || (*command)->front() != '"') {
    ADD_FAILURE() << "no quiet uninstall command";
    return nullptr;
  }
  const std::wstring line = kc::sys::to_wide(**command);
  const std::size_t close = line.find(L'"', 1);
  if (close == std::wstring::npos || close + 1 >= line.size()) {
    ADD_FAILURE() << **command;
    return nullptr;
  }
  EXPECT_EQ(fs::path(line.substr(1, close - 1)), install / "uninstall.exe") << **command;
  return std::make_unique<Process>(line.substr(1, close - 1), line.substr(close + 2));
}

// Another program holds the store's lock while the uninstall restores: the
// setting stays changed, so nothing may go, and the caller is told, whether
// it runs the program plainly, as a user or a script does, or through the
// Apps entry. Once the lock is free, the next uninstall finishes the job.
TEST_F(Installed, AnUninstallThatCannotRestoreKeepsTheProductAndSaysSo) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  const fs::path shortcut = known_folder(FOLDERID_Programs) / "KESTAL Core.lnk";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  const auto original_speed = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed");
  ASSERT_TRUE(original_speed.has_value());
  std::unique_ptr<Process> agent;
  ASSERT_NO_FATAL_FAILURE(apply_from_installed_agent(agent, install));
  const auto optimized_speed = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed");
  ASSERT_NE(optimized_speed.value(), *original_speed);

  {
    kc::sys::Handle lock(::CreateFileW((root_ / "local" / "KESTAL Core" / "snapshots.lock").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock);
    OVERLAPPED at{};
    ASSERT_TRUE(::LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
    EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience),
              static_cast<DWORD>(kc::hooks::kNotRestoredExitCode))
        << file_text(log("installer.log"));
    ASSERT_TRUE(fs::exists(install / "kestal-core.exe"));
    auto uninstaller = start_quiet_uninstall(install);
    ASSERT_TRUE(uninstaller);
    EXPECT_EQ(uninstaller->wait_exit(kPatience), static_cast<DWORD>(kc::hooks::kNotRestoredExitCode));
  }
  EXPECT_NE(file_text(log("installer.log")).find("could not restore every optimization during uninstall"),
            std::string::npos)
      << file_text(log("installer.log"));
  for (const char* name : {"kestal-core.exe", "kestal-ui.exe", "uninstall.exe"}) {
    EXPECT_TRUE(fs::exists(install / name)) << name;
  }
  EXPECT_TRUE(fs::exists(shortcut));
  EXPECT_TRUE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "UninstallString")
                  .value_or(std::nullopt)
                  .has_value());
  EXPECT_TRUE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core")
                  .value_or(std::nullopt)
                  .has_value());
  EXPECT_EQ(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed").value(),
            *optimized_speed);
  // The hook ended the agent: what it changed stays recorded.
  EXPECT_EQ(agent->wait_exit(kPatience), 0u);
  EXPECT_NE(file_text(root_ / "local" / "KESTAL Core" / "snapshots.json").find("pointer-precision"), std::string::npos);

  // The next uninstall tries again, and removes everything, itself included.
  EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience), 0u) << file_text(log("installer.log"));
  EXPECT_EQ(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed").value(),
            *original_speed);
  // Its own program goes once it has ended.
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "UninstallString")
                   .value_or(std::nullopt)
                   .has_value());
  EXPECT_FALSE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core")
                   .value_or(std::nullopt)
                   .has_value());
}

// The uninstall's own process, which uninstall.exe starts and waits for: its
// pages and messages are that one's.
DWORD uninstall_shown_by(const Process& started) {
  DWORD shown = 0;
  eventually([&] {
    const auto processes = kc::hooks::windows_process_table().processes();
    if (!processes) return false;
    for (const kc::hooks::ProcessEntry& entry : *processes) {
      if (entry.parent_id == started.id()) shown = entry.id;
    }
    return shown != 0;
  });
  return shown;
}

// A message box of the process, as MessageBoxW made it: a dialog with the
// buttons asked for and its text in the static control 0xFFFF.
HWND message_box_of(DWORD process) {
  return window_of(process, L"#32770",
                   [](HWND window) { return ::IsWindowVisible(window) && ::GetDlgItem(window, IDRETRY) != nullptr; });
}

// The uninstall's pages until its question: the first page confirmed, the
// message that the restore failed.
struct Asked {
  HWND page = nullptr;
  HWND box = nullptr;
};
Asked confirm_until_asked(const Process& uninstaller) {
  Asked asked;
  const DWORD shown = uninstall_shown_by(uninstaller);
  if (shown == 0 || !eventually([&] {
        asked.page = window_of(shown, L"#32770");
        return asked.page != nullptr && ::IsWindowVisible(asked.page);
      })) {
    return {};
  }
  ::PostMessageW(asked.page, WM_COMMAND, IDOK, 0);
  eventually([&] { return (asked.box = message_box_of(shown)) != nullptr; });
  return asked;
}

std::string dialog_text(HWND dialog, int item) {
  wchar_t text[2048] = {};
  ::GetDlgItemTextW(dialog, item, text, 2048);
  return kc::sys::to_utf8(text);
}

// Closes the setup's last page with its Close button (IDOK) or, after an
// abort, its Cancel button, which it takes only once its work has ended; the
// exit code.
std::optional<DWORD> close_page(Process& setup, HWND page, WPARAM button) {
  std::optional<DWORD> code;
  eventually([&] {
    ::PostMessageW(page, WM_COMMAND, button, 0);
    return (code = setup.wait_exit(100ms)).has_value();
  });
  return code;
}

// The uninstall as a user meets it: a restore that fails names the setting
// and offers to try again; Cancel keeps everything, and Retry once the store
// is free finishes the job. The second time as a caller of the uninstaller
// run in place (_?=) may still start it.
// (A store held by another engine takes the engine's patience each time: the
// silent test above shows that one.)
TEST_F(Installed, AnInteractiveUninstallThatCannotRestoreAsksToRetry) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  const auto original_speed = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed");
  std::unique_ptr<Process> agent;
  ASSERT_NO_FATAL_FAILURE(apply_from_installed_agent(agent, install));

  // A reader of the store, as a backup may be: the restore puts the setting
  // back, but cannot write the store without its record, which stays.
  kc::sys::Handle reader(::CreateFileW((root_ / "local" / "KESTAL Core" / "snapshots.json").c_str(), GENERIC_READ,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(reader);

  // Confirm, meet the message, Cancel, close.
  {
    Process uninstaller(install / "uninstall.exe", L"");
    const auto [page, box] = confirm_until_asked(uninstaller);
    ASSERT_TRUE(box) << file_text(log("installer.log"));
    const std::string text = dialog_text(box, 0xFFFF);
    EXPECT_NE(text.find("Mouse acceleration off"), std::string::npos) << text;
    EXPECT_NE(text.find("Nothing has been removed."), std::string::npos) << text;
    ::PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(eventually([&] { return !::IsWindow(box); }));
    // The page stays, with nothing left to do but close it.
    EXPECT_EQ(close_page(uninstaller, page, IDCANCEL), static_cast<DWORD>(kc::hooks::kNotRestoredExitCode));
  }
  EXPECT_TRUE(fs::exists(install / "kestal-core.exe"));
  EXPECT_TRUE(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "UninstallString")
                  .value_or(std::nullopt)
                  .has_value());
  // The agent that the uninstall ended runs again.
  EXPECT_EQ(agent->wait_exit(kPatience), 0u);
  EXPECT_TRUE(eventually([&] { return processes_running_from(install) == 1; }));

  // Again: once the store is free, Retry runs the restore again and finishes.
  {
    Process uninstaller(install / "uninstall.exe", L"_?=" + install.wstring());
    const auto [page, box] = confirm_until_asked(uninstaller);
    ASSERT_TRUE(box) << file_text(log("installer.log"));
    reader.reset();
    ::PostMessageW(box, WM_COMMAND, IDRETRY, 0);
    EXPECT_TRUE(eventually([&] { return !fs::exists(install / "kestal-core.exe"); }))
        << file_text(log("installer.log"));
    EXPECT_EQ(close_page(uninstaller, page, IDOK), 0u);
  }
  EXPECT_EQ(processes_running_from(install), 0u);
  EXPECT_EQ(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed").value(),
            original_speed.value());
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
}

// The uninstall's last page may stay open as long as its user likes: once it
// is closed, uninstall.exe and the folder go all the same. (The program that
// deletes them waits a minute at most for uninstall.exe to end.)
TEST_F(Installed, AnInteractiveUninstallLeftOpenAtItsEndStillTakesItsFolder) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);

  Process uninstaller(install / "uninstall.exe", L"");
  const DWORD shown = uninstall_shown_by(uninstaller);
  ASSERT_NE(shown, 0u);
  HWND page = nullptr;
  ASSERT_TRUE(eventually([&] {
    page = window_of(shown, L"#32770");
    return page != nullptr && ::IsWindowVisible(page);
  }));
  ::PostMessageW(page, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(eventually([&] { return !fs::exists(install / "kestal-core.exe"); })) << file_text(log("installer.log"));
  std::this_thread::sleep_for(65s);
  EXPECT_EQ(close_page(uninstaller, page, IDOK), 0u);
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
}

// Interactively the setup names the file it cannot replace and offers to try
// again; once the file is free, Retry updates and ends with the product open.
TEST_F(Installed, AnInteractiveUpdateThatCannotReplaceAFileAsksToRetry) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  fs::copy_file(KC_AGENT_EXE, install / "kestal-ui.exe", fs::copy_options::overwrite_existing);
  kc::sys::Handle reader = held_open(install / "kestal-ui.exe");
  ASSERT_TRUE(reader);
  {
    Process setup(KC_TEST_SETUP, L"");
    HWND box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = message_box_of(setup.id())) != nullptr; }));
    const std::string text = dialog_text(box, 0xFFFF);
    EXPECT_NE(text.find(kc::sys::to_utf8((install / "kestal-ui.exe").wstring())), std::string::npos) << text;
    EXPECT_NE(text.find("Nothing has been replaced."), std::string::npos) << text;
    reader.reset();
    ::PostMessageW(box, WM_COMMAND, IDRETRY, 0);
    EXPECT_TRUE(eventually([&] { return !file_text(install / "started.txt").empty(); })) << file_text(log("agent.log"));
  }
  EXPECT_EQ(file_text(install / "kestal-ui.exe"), file_text(KC_UI_STAND_IN));
  fs::remove(install / "started.txt");  // the stand-in's own record, no file of the product
  EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience), 0u) << file_text(log("installer.log"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
}

// Without /S the setup ends by starting the agent, which starts the interface.
TEST_F(Installed, AnInteractiveInstallEndsWithTheInterfaceOpen) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  {
    // The setup's window stays on its last page until closed; the test closes it by ending it.
    Process setup(KC_TEST_SETUP, L"");
    EXPECT_TRUE(eventually([&] { return !file_text(install / "started.txt").empty(); })) << file_text(log("agent.log"));
  }
  EXPECT_EQ(file_text(install / "started.txt"), "\"" + kc::sys::to_utf8((install / "kestal-ui.exe").wstring()) + "\"");
  EXPECT_EQ(processes_running_from(install), 1u);
  fs::remove(install / "started.txt");  // the stand-in's own record, no file of the product

  // The uninstall ends the agent, and removes everything again.
  {
    Process uninstaller(install / "uninstall.exe", L"/S");
    ASSERT_TRUE(uninstaller.wait_exit(kPatience).has_value());
  }
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
  EXPECT_EQ(processes_running_from(install), 0u);
}

// The system service and its machine-wide values, which only one test at a
// time may have; whatever stops a test, the prefix is left without it.
constexpr std::string_view kDeliveryKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\DeliveryOptimization";

std::optional<std::uint32_t> delivery_mode() {
  return kc::sys::read_registry_dword(kc::sys::Hive::LocalMachine, kDeliveryKey, "DODownloadMode")
      .value_or(std::nullopt);
}

bool service_registered() {
  const auto state = kc::sys::query_service_state();
  return !state || state->has_value();
}

struct ServiceRemovedAtEnd {
  ~ServiceRemovedAtEnd() { kc::sys::testing::run_elevated(KC_SERVICE_EXE, L"--uninstall"); }
};

// Installed from the install folder as the window's permission banner runs
// it, then started, as the agent would start it for its first request.
void install_and_start_service(const fs::path& install) {
  ASSERT_EQ(kc::sys::testing::run_elevated(install / "kestal-core-service.exe", L"--install"), 0u);
  kc::sys::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager);
  kc::sys::ServiceHandle service;
  // Wine: a registration is once in a while seen late by another process.
  ASSERT_TRUE(eventually([&] {
    service.reset(::OpenServiceW(manager.get(), L"KESTALCoreService", SERVICE_START | SERVICE_QUERY_STATUS));
    return service.valid();
  }));
  ::StartServiceW(service.get(), 0, nullptr);
  ASSERT_TRUE(eventually([&] {
    SERVICE_STATUS status{};
    return ::QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
  }));
}

bool run_value_present() {
  return kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core")
      .value_or(std::nullopt)
      .has_value();
}
bool apps_entry_present() {
  return kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kUninstallKey, "UninstallString")
      .value_or(std::nullopt)
      .has_value();
}

// A service program that is gone (a scanner took it) cannot remove the
// service: the service stays with the setting it changed, so the product
// stays too, and the uninstall says so. Installed again over it, the program
// is back and the next uninstall finishes.
TEST_F(Installed, AnUninstallWhoseServiceProgramIsGoneKeepsTheProductAndTheService) {
  const kc::sys::testing::MachineWide exclusive;
  const ServiceRemovedAtEnd cleanup;
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  ASSERT_FALSE(service_registered()) << "an earlier run left the service";
  const auto original = delivery_mode();
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  ASSERT_NO_FATAL_FAILURE(install_and_start_service(install));
  std::unique_ptr<Process> agent;
  ASSERT_NO_FATAL_FAILURE(apply_from_installed_agent(agent, install, "delivery-optimization"));
  ASSERT_EQ(delivery_mode(), std::optional<std::uint32_t>(0));
  ASSERT_TRUE(fs::remove(install / "kestal-core-service.exe"));

  EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience),
            static_cast<DWORD>(kc::hooks::kNotRestoredExitCode))
      << file_text(log("installer.log"));
  EXPECT_NE(file_text(log("installer.log")).find("could not run the service uninstaller error=ShellExecuteExW failed"),
            std::string::npos)
      << file_text(log("installer.log"));
  for (const char* name : {"kestal-core.exe", "kestal-ui.exe", "uninstall.exe"}) {
    EXPECT_TRUE(fs::exists(install / name)) << name;
  }
  EXPECT_TRUE(apps_entry_present());
  EXPECT_TRUE(run_value_present());
  EXPECT_TRUE(service_registered());
  EXPECT_EQ(delivery_mode(), std::optional<std::uint32_t>(0));
  EXPECT_EQ(agent->wait_exit(kPatience), 0u);

  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience), 0u) << file_text(log("installer.log"));
  EXPECT_FALSE(service_registered());
  EXPECT_EQ(delivery_mode(), original);
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
  EXPECT_FALSE(run_value_present());
}

// A message box of the process that only tells: a dialog with an OK button
// alone and its text in the static control 0xFFFF.
HWND notice_of(DWORD process) {
  return window_of(process, L"#32770", [](HWND window) {
    return ::IsWindowVisible(window) && ::GetDlgItem(window, IDOK) != nullptr &&
           ::GetDlgItem(window, IDCANCEL) == nullptr && ::GetDlgItem(window, 0xFFFF) != nullptr;
  });
}

// An agent that cannot be started restores nothing: while a setting it
// changed is recorded, nothing goes, and the uninstall says how to mend it,
// silent (in installer.log, which the agent could not write) and
// interactive. Installed again over it, the next uninstall finishes.
TEST_F(Installed, AnUninstallWhoseAgentIsGoneKeepsTheProductWhileSomethingIsRecorded) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  const auto original_speed = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed");
  std::unique_ptr<Process> agent;
  ASSERT_NO_FATAL_FAILURE(apply_from_installed_agent(agent, install));
  const auto optimized_speed = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed");
  ASSERT_NE(optimized_speed.value(), original_speed.value());
  agent->kill();
  ASSERT_TRUE(fs::remove(install / "kestal-core.exe"));

  ASSERT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience),
            static_cast<DWORD>(kc::hooks::kNotRestoredExitCode));
  EXPECT_NE(file_text(log("installer.log"))
                .find("ERROR the agent could not be started for the uninstall, and something is recorded that only it "
                      "can put back: nothing was removed; install KESTAL Core again over this installation, then "
                      "uninstall it\n"),
            std::string::npos)
      << file_text(log("installer.log"));
  {
    Process uninstaller(install / "uninstall.exe", L"");
    const auto [page, box] = confirm_until_asked(uninstaller);
    ASSERT_TRUE(box);
    const std::string text = dialog_text(box, 0xFFFF);
    EXPECT_NE(text.find("could not start kestal-core.exe"), std::string::npos) << text;
    EXPECT_NE(text.find("Nothing has been removed."), std::string::npos) << text;
    EXPECT_NE(text.find("Install KESTAL Core again over this installation"), std::string::npos) << text;
    ::PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(eventually([&] { return !::IsWindow(box); }));
    EXPECT_EQ(close_page(uninstaller, page, IDCANCEL), static_cast<DWORD>(kc::hooks::kNotRestoredExitCode));
  }
  for (const char* name : {"kestal-ui.exe", "uninstall.exe"}) {
    EXPECT_TRUE(fs::exists(install / name)) << name;
  }
  EXPECT_TRUE(apps_entry_present());
  EXPECT_TRUE(run_value_present());
  EXPECT_EQ(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed").value(),
            *optimized_speed);

  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience), 0u) << file_text(log("installer.log"));
  EXPECT_EQ(kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, "MouseSpeed").value(),
            *original_speed);
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
  EXPECT_FALSE(run_value_present());
}

// With nothing recorded, an agent that cannot be started keeps nothing from
// going; the start-with-Windows value, which it would have deleted, goes with
// the product, but only while it starts this install's agent.
TEST_F(Installed, AnUninstallWhoseAgentIsGoneRemovesTheProductAndItsOwnStartWhenNothingIsRecorded) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  const std::string elsewhere = "\"C:\\Elsewhere\\kestal-core.exe\" --background";
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "this install's value" : "another program's value");
    ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
    ASSERT_TRUE(run_value_present());
    if (!ours) {
      ASSERT_TRUE(kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core", REG_SZ,
                                              kc::sys::utf16le_bytes_nul(elsewhere)));
    }
    ASSERT_FALSE(fs::exists(root_ / "local" / "KESTAL Core" / "snapshots.json"));
    ASSERT_TRUE(fs::remove(install / "kestal-core.exe"));
    EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience), 0u);
    EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
    EXPECT_FALSE(apps_entry_present());
    const auto left = kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core")
                          .value_or(std::nullopt);
    EXPECT_EQ(left, ours ? std::nullopt : std::optional<std::string>(elsewhere));
    kc::sys::delete_registry_value(kc::sys::Hive::CurrentUser, kc::hooks::kRunKey, "KESTAL Core");
  }
}

// An interactive uninstall that ends with a notice once the product is gone:
// its first page confirmed, the notice read and closed, its last page closed.
// The notice's text (empty when none came) and the exit code.
struct Noticed {
  std::string text;
  std::optional<DWORD> exit_code;
};
Noticed uninstall_until_noticed(Process& uninstaller) {
  Noticed noticed;
  const DWORD shown = uninstall_shown_by(uninstaller);
  HWND page = nullptr;
  if (!eventually([&] {
        page = window_of(shown, L"#32770");
        return page != nullptr && ::IsWindowVisible(page);
      })) {
    ADD_FAILURE() << "no page";
    return noticed;
  }
  ::PostMessageW(page, WM_COMMAND, IDOK, 0);
  HWND box = nullptr;
  if (!eventually([&] { return (box = notice_of(shown)) != nullptr; })) {
    ADD_FAILURE() << "no notice";
    return noticed;
  }
  noticed.text = dialog_text(box, 0xFFFF);
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  noticed.exit_code = close_page(uninstaller, page, IDOK);
  return noticed;
}

// Windows Game Mode at a value that reads optimized, put back as it was after the test.
class GameModeOn {
public:
  GameModeOn()
      : before_(
            kc::sys::read_registry_dword(kc::sys::Hive::CurrentUser, kGameBarKey, kGameMode).value_or(std::nullopt)) {
    EXPECT_TRUE(kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, kGameBarKey, kGameMode, REG_DWORD,
                                            kc::sys::dword_bytes(1)));
  }
  ~GameModeOn() {
    if (before_) {
      (void)kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, kGameBarKey, kGameMode, REG_DWORD,
                                        kc::sys::dword_bytes(*before_));
    } else {
      (void)kc::sys::delete_registry_value(kc::sys::Hive::CurrentUser, kGameBarKey, kGameMode);
    }
  }
  GameModeOn(const GameModeOn&) = delete;
  GameModeOn& operator=(const GameModeOn&) = delete;

private:
  static constexpr std::string_view kGameBarKey = "Software\\Microsoft\\GameBar";
  static constexpr std::string_view kGameMode = "AutoGameModeEnabled";
  std::optional<std::uint32_t> before_;
};

// A damaged store's copy beside the store, while Game Mode reads optimized:
// its original may be only in the copy, which no retry changes. The
// uninstall goes on (it never exits 3 for ever), keeps the copy where it is,
// and says so: silently with its own code and installer.log naming the copy,
// interactively with a message naming the setting and the file.
TEST_F(Installed, ADamagedCopyBesideTheStoreLetsTheUninstallGoOnKeepingItAndSayingSo) {
  const GameModeOn game_mode;
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  const fs::path copy = root_ / "local" / "KESTAL Core" / "snapshots.corrupt.json";
  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  {
    std::ofstream out(copy, std::ios::binary);
    out << "{\"game-mode\": {\"value\": 0";
  }

  ASSERT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience),
            static_cast<DWORD>(kc::hooks::kKeptInFileExitCode))
      << file_text(log("installer.log"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
  EXPECT_FALSE(apps_entry_present());
  EXPECT_FALSE(run_value_present());
  EXPECT_EQ(file_text(copy), "{\"game-mode\": {\"value\": 0");
  EXPECT_NE(
      file_text(log("installer.log"))
          .find("the uninstall goes on and keeps what no retry can restore kept=" + kc::sys::to_utf8(copy.wstring())),
      std::string::npos)
      << file_text(log("installer.log"));

  ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
  {
    Process uninstaller(install / "uninstall.exe", L"");
    const Noticed noticed = uninstall_until_noticed(uninstaller);
    EXPECT_NE(noticed.text.find("KESTAL Core has been removed."), std::string::npos) << file_text(log("installer.log"));
    EXPECT_NE(noticed.text.find("Windows Game Mode"), std::string::npos) << noticed.text;
    EXPECT_NE(noticed.text.find("%LOCALAPPDATA%\\KESTAL Core (snapshots.corrupt.json)"), std::string::npos)
        << noticed.text;
    EXPECT_EQ(noticed.exit_code, static_cast<DWORD>(kc::hooks::kKeptInFileExitCode));
  }
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
  EXPECT_EQ(file_text(copy), "{\"game-mode\": {\"value\": 0");
}

// An agent whose before-uninstall ends with 5 (some originals kept in a file)
// may say nothing on its standard output, cut short or of another build: the
// product goes all the same, the code stands, and the uninstall shows a text
// of its own that says where to look.
TEST_F(Installed, AKeptInFileCodeWithoutATextStandsWithTheSetupsOwnText) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "KESTAL Core";
  ASSERT_FALSE(fs::exists(install)) << "an earlier run left " << install.string();
  const auto install_with_a_silent_agent = [&] {
    ASSERT_EQ(Process(KC_TEST_SETUP, L"/S").wait_exit(kPatience), 0u);
    fs::copy_file(KC_HOOKS_TEST_DRIVER, install / "kestal-core.exe", fs::copy_options::overwrite_existing);
  };

  ASSERT_NO_FATAL_FAILURE(install_with_a_silent_agent());
  EXPECT_EQ(Process(install / "uninstall.exe", L"/S").wait_exit(kPatience),
            static_cast<DWORD>(kc::hooks::kKeptInFileExitCode));
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
  EXPECT_FALSE(apps_entry_present());

  ASSERT_NO_FATAL_FAILURE(install_with_a_silent_agent());
  {
    Process uninstaller(install / "uninstall.exe", L"");
    const Noticed noticed = uninstall_until_noticed(uninstaller);
    EXPECT_NE(noticed.text.find("KESTAL Core has been removed, but some of your original settings could not be put "
                                "back."),
              std::string::npos)
        << noticed.text;
    EXPECT_NE(noticed.text.find("installer.log"), std::string::npos) << noticed.text;
    EXPECT_EQ(noticed.exit_code, static_cast<DWORD>(kc::hooks::kKeptInFileExitCode));
  }
  EXPECT_TRUE(eventually([&] { return !fs::exists(install); }));
}

}  // namespace
