// The interface as a real process under Wine and Xvfb: it is found on the
// screen through the layout record it writes when KESTAL_UI_LAYOUT_DUMP asks
// for it, driven with real input (xdotool through the X server), and seen
// through captures of the screen, which stay in e2e-output/ for a look.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/testing/child_process.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Process = kc::sys::testing::ChildProcess;
using namespace kc::ui_app::e2e;

constexpr std::string_view kPersonalize = R"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)";

// Each test gives the interface folders, a layout record and a log of its own,
// and a program folder with the agent beside it, as installed: the interface
// starts that agent when it finds none running.
class Interface : public ::testing::Test {
protected:
  void SetUp() override {
    // Programs that an earlier run left behind (a test that timed out) would
    // hold the session's interface and agent: end them first.
    programs_running_under(fs::temp_directory_path() / "kc ui ", /* end */ true);
    root_ = fs::temp_directory_path() / ("kc ui " + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "local");
    fs::create_directories(config_dir());
    fs::create_directories(program_folder());
    fs::copy_file(KC_AGENT_EXE, program_folder() / "kestal-core.exe");
    fs::copy_file(KC_UI_EXE, program_folder() / "kestal-ui.exe");
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", (root_ / "local").wstring().c_str());
    ::SetEnvironmentVariableW(L"APPDATA", (root_ / "roaming").wstring().c_str());
    ::SetEnvironmentVariableW(L"KESTAL_LOG", nullptr);
    ::SetEnvironmentVariableW(L"KESTAL_UI_LAYOUT_DUMP", dump().wstring().c_str());
  }
  void TearDown() override {
    if (HasFailure()) {
      std::printf("ui.log:\n%s\nagent.log:\n%s\n", file_text(log()).c_str(), file_text(agent_log()).c_str());
    }
    programs_running_under(program_folder() / "", /* end */ true);
    eventually([&] { return programs_running_under(program_folder() / "") == 0; }, 10s);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  [[nodiscard]] fs::path program_folder() const { return root_ / "Program Folder"; }
  [[nodiscard]] fs::path config_dir() const { return root_ / "roaming" / "KESTAL Core"; }
  [[nodiscard]] fs::path agent_log() const { return root_ / "local" / "KESTAL Core" / "logs" / "agent.log"; }
  [[nodiscard]] fs::path dump() const { return root_ / "layout.jsonl"; }
  [[nodiscard]] fs::path log() const { return root_ / "local" / "KESTAL Core" / "logs" / "ui.log"; }
  void write_settings(const std::string& text) const { std::ofstream(config_dir() / "settings.toml") << text; }

  std::unique_ptr<Process> start(const std::wstring& arguments = L"", const fs::path& errors = {}) {
    return std::make_unique<Process>(program_folder() / "kestal-ui.exe", arguments, errors);
  }

  // The latest frame once the record has stopped changing.
  Frame settled_frame(const std::string& name) {
    std::vector<Frame> frames;
    std::size_t seen = 0;
    int quiet = 0;
    eventually([&] {
      frames = frames_in(dump());
      if (frames.empty() || frames.size() != seen) {
        seen = frames.size();
        quiet = 0;
        return false;
      }
      return ++quiet >= 20;  // a second without a new frame
    });
    if (frames.empty()) {
      ADD_FAILURE() << "no layout recorded; ui.log:\n" << file_text(log());
      return {};
    }
    // Wine: content reaches the screen a moment after the layout; capture once it holds still.
    Frame last = frames.back();
    kc::ui_render::Image shot;
    eventually(
        [&] {
          kc::ui_render::Image next = capture(last.client);
          const bool same = next.bgra == shot.bgra;
          shot = std::move(next);
          return same;
        },
        20s);
    save_png(shot, fs::path("e2e-output") / (name + ".png"));
    return last;
  }

  fs::path root_;
};

TEST_F(Interface, FirstStartShowsOnboardingAndClosingTheWindowEndsTheProgram) {
  // The session's display as Wine reports it to every program (a virtual
  // desktop of another size, once started, would stand in for it).
  MONITORINFO display{};
  display.cbSize = sizeof display;
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &display));
  ASSERT_EQ(display.rcMonitor.right - display.rcMonitor.left, 1280) << "the session's display was changed";
  ASSERT_EQ(display.rcMonitor.bottom - display.rcMonitor.top, 800) << "the session's display was changed";

  // The interface finds no agent and starts the real one beside it.
  auto ui = kc::ui_app::e2e::start_with_its_agent(
      [&] { return start(); }, {.ui_log = log(),
                                .agent_log = agent_log(),
                                .dump = dump(),
                                .kept_log = fs::path("e2e-output") / "first-start-ui-first-run.log"});
  EXPECT_NE(file_text(agent_log()).find("background: true"), std::string::npos) << file_text(agent_log());
  const Frame frame = settled_frame("first-start-onboarding");
  EXPECT_TRUE(frame.has("title-bar"));
  EXPECT_FALSE(frame.has("navigation"));
  EXPECT_EQ(frame.direction, "ltr");
  // The window at its place for the 1280 × 800 display: 1040 × 700, centred.
  const HWND window = ::FindWindowW(L"kc-ui-host-window", L"KESTAL Core");
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, ui->id()) << "the window found is another program's";
  RECT bounds{};
  ASSERT_TRUE(::GetWindowRect(window, &bounds));
  EXPECT_EQ(bounds.left, 120);
  EXPECT_EQ(bounds.top, 50);
  EXPECT_EQ(bounds.right - bounds.left, 1040);
  EXPECT_EQ(bounds.bottom - bounds.top, 700);

  click_at(frame.centre("caption-close"));
  EXPECT_EQ(ui->wait_exit(kPatience), 0u) << file_text(log());
  const std::string log_text = file_text(log());
  EXPECT_NE(log_text.find("interface starting"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("interface exiting"), std::string::npos) << log_text;
  EXPECT_FALSE(fs::exists(config_dir() / "settings.toml"));
}

TEST_F(Interface, ContinueOverAnUnreadableSettingsFileKeepsItAsideAndTheNextStartSkipsTheOnboarding) {
  write_settings("locale = \"ar\nappearance = dark\n");
  const std::string broken = file_text(config_dir() / "settings.toml");
  {
    auto ui = start();
    const Frame onboarding = settled_frame("unreadable-settings-onboarding");
    ASSERT_TRUE(onboarding.has("continue")) << file_text(log());
    EXPECT_FALSE(onboarding.has("navigation"));
    click_at(onboarding.centre("continue"));
    EXPECT_TRUE(eventually([&] {
      return file_text(config_dir() / "settings.toml") == "locale = \"en\"\nappearance = \"system\"\n";
    })) << file_text(log());
    EXPECT_EQ(file_text(config_dir() / "settings.corrupt.toml"), broken);
    // The same window goes on with its pages.
    EXPECT_TRUE(eventually([&] { return frames_in(dump()).back().has("navigation"); })) << file_text(log());
    const Frame continued = settled_frame("unreadable-settings-continued");
    EXPECT_FALSE(continued.has("continue"));
    EXPECT_TRUE(continued.has("page-scroll-overview"));
    click_at(continued.centre("caption-close"));
    EXPECT_EQ(ui->wait_exit(30s), 0u) << file_text(log());
  }
  fs::remove(dump());
  auto ui = start();
  const Frame next = settled_frame("unreadable-settings-next-start");
  EXPECT_TRUE(next.has("navigation")) << file_text(log());
  EXPECT_FALSE(next.has("continue"));
  EXPECT_EQ(file_text(config_dir() / "settings.corrupt.toml"), broken);
  click_at(next.centre("caption-close"));
  EXPECT_EQ(ui->wait_exit(30s), 0u) << file_text(log());
}

// One key of 50,000 dotted parts (100 KB) is more than the reader can take:
// the window opens on the defaults instead of ending at every start.
TEST_F(Interface, ASettingsFileBeyondTheReadersBoundsOpensTheOnboarding) {
  std::string deep = "a";
  for (int part = 1; part < 50'000; ++part) deep += ".a";
  write_settings(deep + " = 1\n");
  auto ui = start();
  const Frame onboarding = settled_frame("unbounded-settings-onboarding");
  EXPECT_TRUE(onboarding.has("continue")) << file_text(log());
  const std::string log_text = file_text(log());
  EXPECT_NE(log_text.find("settings unreadable; using defaults"), std::string::npos) << log_text;
  click_at(onboarding.centre("caption-close"));
  EXPECT_EQ(ui->wait_exit(30s), 0u) << file_text(log());
}

TEST_F(Interface, ArabicPreferencesGiveARightToLeftFirstFrameInTheArabicFace) {
  write_settings("locale = \"ar\"\n");
  auto ui = start();
  ASSERT_TRUE(eventually([&] { return !frames_in(dump()).empty(); })) << file_text(log());
  const Frame first = frames_in(dump()).front();
  EXPECT_EQ(first.direction, "rtl");
  EXPECT_TRUE(first.families.contains("IBM Plex Sans Arabic")) << testing::PrintToString(first.families);
  const Frame frame = settled_frame("arabic-shell");
  ASSERT_TRUE(frame.has("navigation") && frame.has("page"));
  EXPECT_GT(frame.elements.at("navigation").x, frame.elements.at("page").x);
  EXPECT_LT(frame.elements.at("caption-close").x, frame.elements.at("caption-minimize").x);
}

TEST_F(Interface, ASecondStartBringsTheFirstForwardAndLeavesItsLog) {
  write_settings("");
  auto first = start();
  const Frame frame = settled_frame("second-start-first-window");
  ASSERT_TRUE(frame.has("caption-minimize"));
  click_at(frame.centre("caption-minimize"));
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] {
    window = ::FindWindowW(L"kc-ui-host-window", L"KESTAL Core");
    return window != nullptr && ::IsIconic(window);
  }));
  const std::string log_before = file_text(log());
  ASSERT_NE(log_before.find("interface starting"), std::string::npos);

  auto second = start();
  EXPECT_EQ(second->wait_exit(kPatience), 0u);
  EXPECT_TRUE(eventually([&] { return !::IsIconic(window); }));
  EXPECT_EQ(::GetForegroundWindow(), window);
  EXPECT_EQ(file_text(log()), log_before);
  EXPECT_FALSE(first->wait_exit(0ms).has_value());
}

TEST_F(Interface, ANameSquattedByAnotherKindOfObjectIsACreateMutexError) {
  kc::sys::Handle squatter(::CreateEventW(nullptr, TRUE, FALSE, L"Local\\KESTAL-Core-UI"));
  ASSERT_TRUE(squatter);
  const fs::path errors = root_ / "stderr.txt";
  auto ui = start(L"", errors);
  EXPECT_EQ(ui->wait_exit(kPatience), 1u);
  const std::string text = file_text(errors);
  EXPECT_EQ(text.rfind("Error: CreateMutexW failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("\n\nCaused by:\n    "), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dump()));
}

// The Unix path of a file of this machine, for a program of the Linux side.
// Wine: kernel32 exports the conversion.
std::string unix_path(const fs::path& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* converted = convert(path.c_str());
  if (converted == nullptr) return {};
  std::string out(converted);
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return out;
}

// Started where there is no display to show a window on, the interface can
// open none: the process ends at once with exit code 1 and says why.
TEST_F(Interface, WithNoDisplayTheWindowCannotOpenAndTheProcessEndsWithExitCodeOne) {
  // Wine: a program's display is the one its Unix environment names, which
  // it inherits from its parent's, whatever the Windows environment says; so
  // the program is started from the Linux side without one, and a shell
  // keeps its exit code.
  const fs::path errors = root_ / "stderr.txt", exit_code = root_ / "exit-code.txt", script = root_ / "start.sh";
  std::ofstream(script, std::ios::binary) << "cd \"$1\" && env -u DISPLAY wine ./kestal-ui.exe 2>\"$2\"\n"
                                          << "echo $? >\"$3.part\" && mv \"$3.part\" \"$3\"\n";
  const std::string folder = unix_path(program_folder()), sh = unix_path(script);
  ASSERT_FALSE(folder.empty() || sh.empty());
  ASSERT_TRUE(run_unix(kc::sys::to_wide("/bin/sh \"" + sh + "\" \"" + folder + "\" \"" + unix_path(errors) + "\" \"" +
                                        unix_path(exit_code) + "\"")));
  ASSERT_TRUE(eventually([&] { return fs::exists(exit_code); }));
  EXPECT_EQ(file_text(exit_code), "1\n");
  const std::string text = file_text(errors);
  EXPECT_EQ(text.rfind("Error: failed to open the window: CreateWindowExW failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("\n\nCaused by:\n    CreateWindowExW failed: "), std::string::npos) << text;
  EXPECT_EQ(::FindWindowW(L"kc-ui-host-window", L"KESTAL Core"), nullptr);
}

TEST_F(Interface, SystemAppearanceFollowsWindowsWhileLightAndDarkIgnoreIt) {
  const auto set_light = [](DWORD light) {
    ASSERT_TRUE(kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, kPersonalize, "AppsUseLightTheme", REG_DWORD,
                                            kc::sys::dword_bytes(light)));
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"),
                          SMTO_ABORTIFHUNG, 5000, &ignored);
  };
  struct Restore {
    ~Restore() { (void)kc::sys::delete_registry_value(kc::sys::Hive::CurrentUser, kPersonalize, "AppsUseLightTheme"); }
  } restore;

  set_light(0);
  write_settings("appearance = \"system\"\n");
  {
    auto ui = start();
    EXPECT_EQ(settled_frame("appearance-system-dark").theme, "dark");
    set_light(1);
    EXPECT_TRUE(eventually([&] { return frames_in(dump()).back().theme == "light"; })) << file_text(log());
    settled_frame("appearance-system-light");
  }
  fs::remove(dump());
  write_settings("appearance = \"light\"\n");
  {
    auto ui = start();
    EXPECT_EQ(settled_frame("appearance-light").theme, "light");
    set_light(0);
    settled_frame("appearance-light-ignores-dark");
    EXPECT_EQ(frames_in(dump()).back().theme, "light");
  }
  fs::remove(dump());
  write_settings("appearance = \"dark\"\n");
  {
    auto ui = start();
    EXPECT_EQ(settled_frame("appearance-dark").theme, "dark");
    set_light(1);
    settled_frame("appearance-dark-ignores-light");
    EXPECT_EQ(frames_in(dump()).back().theme, "dark");
  }
}

// The tray window that a process made.
HWND tray_window_of(DWORD process) {
  struct Search {
    DWORD process;
    HWND found;
  } search{process, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        if (owner != s->process || std::wstring_view(name) != L"KestalCoreTray") return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Chooses an item in the tray's own menu, the one way the tray acts (a posted
// WM_COMMAND is not obeyed): opens the menu as the shell reports a right
// click, then moves down `downs` items (the separator is skipped) and presses Enter.
void choose_tray_item(HWND tray, int downs) {
  constexpr UINT kTrayIconMessage = WM_APP + 1;
  ::PostMessageW(tray, kTrayIconMessage, 1, static_cast<LPARAM>(WM_RBUTTONUP));
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] {
    menu = ::FindWindowW(L"#32768", nullptr);
    return menu != nullptr && ::IsWindowVisible(menu);
  }));
  for (int i = 0; i < downs; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
  ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
}

TEST_F(Interface, TheAgentsTrayOpenItemBringsUpTheInterface) {
  write_settings("");
  Process agent(program_folder() / "kestal-core.exe", L"--background");
  HWND tray = nullptr;
  ASSERT_TRUE(eventually([&] { return (tray = tray_window_of(agent.id())) != nullptr; }));
  EXPECT_FALSE(fs::exists(dump()));

  choose_tray_item(tray, 1);  // Open
  const Frame frame = settled_frame("tray-open");
  EXPECT_TRUE(frame.has("navigation"));
  click_at(frame.centre("caption-close"));
  EXPECT_TRUE(eventually([] { return ::FindWindowW(L"kc-ui-host-window", L"KESTAL Core") == nullptr; }));

  choose_tray_item(tray, 3);  // Open, Restore, Exit
  EXPECT_EQ(agent.wait_exit(kPatience), 0u);
}

}  // namespace
