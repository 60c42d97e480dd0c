#include "kc/ui-services/window_search.hpp"

#include <cctype>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/testing/eventually.hpp"

namespace fs = std::filesystem;
using kc::ui_services::find_process_window;
using kc::ui_services::WindowSearch;

namespace {

constexpr wchar_t kWindowClass[] = L"kc-ui-services-test-window";

void register_window_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  ::RegisterClassExW(&window_class);
}

HWND make_window(const wchar_t* title, HWND owner = nullptr) {
  return ::CreateWindowExW(0, kWindowClass, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 120, owner, nullptr,
                           ::GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

// ---- child side -------------------------------------------------------------

// Windows by kind; each title tells the parent which one it was given:
//   visible       "main", shown
//   minimised     "main", shown minimised
//   hidden-owned  "hidden", never shown; "owned", shown, owned by a hidden "owner"
//   mixed         "main", shown; "owned", shown and owned by "main"; "hidden"
int run_window_child(int argc, char** argv) {
  if (argc < 5) return 98;
  const std::string kind = argv[2];
  const kc::sys::Handle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kc::sys::to_wide(argv[3]).c_str()));
  const kc::sys::Handle quit(::OpenEventW(SYNCHRONIZE, FALSE, kc::sys::to_wide(argv[4]).c_str()));
  if (!ready || !quit) return 97;
  register_window_class();
  if (kind == "visible" || kind == "minimised" || kind == "mixed") {
    HWND main = make_window(L"main");
    ::ShowWindow(main, kind == "minimised" ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
    if (kind == "mixed") {
      // An owned window always lies above its owner, so it comes first in the enumeration.
      ::ShowWindow(make_window(L"owned", main), SW_SHOWNOACTIVATE);
      make_window(L"hidden");
    }
  } else if (kind == "hidden-owned") {
    make_window(L"hidden");
    ::ShowWindow(make_window(L"owned", make_window(L"owner")), SW_SHOWNOACTIVATE);
  } else {
    return 99;
  }
  ::SetEvent(ready.get());
  const HANDLE quit_event = quit.get();
  const ULONGLONG deadline = ::GetTickCount64() + 60000;
  while (::GetTickCount64() < deadline) {
    const DWORD woke = ::MsgWaitForMultipleObjects(1, &quit_event, FALSE, 1000, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return 0;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  return 0;
}

// ---- parent side ------------------------------------------------------------

namespace {

// As the start-up fills the search record: lower case, as process_image_path gives it.
std::string own_image_path() { return kc::sys::process_image_path(::GetCurrentProcess()).value_or(""); }

// A copy of this executable in a folder of its own.
class ProgramCopy {
public:
  ProgramCopy() {
    static std::atomic<unsigned> counter{0};
    folder_ = fs::temp_directory_path() /
              ("kc-ui-services-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++));
    fs::create_directories(folder_);
    path_ = folder_ / "kestal-ui.exe";
    fs::copy_file(kc::sys::to_wide(own_image_path()), path_);
  }
  ~ProgramCopy() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

private:
  fs::path folder_;
  fs::path path_;
};

using Desktop = kc::sys::UniqueHandle<kc::sys::NullableTraits<HDESK, &::CloseDesktop>>;

// A desktop of one test, so that tests running at the same time never see each
// other's windows. Wine: the test runner starts Wine's services before the X
// display exists, which leaves the default desktop unable to make windows; a
// desktop made here takes the display from this process.
class TestDesktop {
public:
  TestDesktop() {
    static std::atomic<unsigned> counter{0};
    name_ = L"kc-ui-services-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    desktop_.reset(::CreateDesktopW(name_.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr));
    EXPECT_TRUE(desktop_.valid()) << "CreateDesktopW failed: " << ::GetLastError();
  }

  [[nodiscard]] const std::wstring& name() const { return name_; }

  // Runs `work` on a new thread that belongs to this desktop: a thread that
  // already has windows cannot change its desktop.
  template <typename Work>
  void run(Work work) const {
    std::thread([&] {
      ASSERT_TRUE(::SetThreadDesktop(desktop_.get())) << "SetThreadDesktop failed: " << ::GetLastError();
      work();
    }).join();
  }

private:
  std::wstring name_;
  Desktop desktop_;
};

// A running child that holds windows of one kind on a desktop until it goes out of scope.
class WindowChild {
public:
  WindowChild(const fs::path& program, const TestDesktop& desktop, const std::string& kind) {
    const std::wstring ready_name = L"Local\\" + desktop.name() + L"-ready-" + kc::sys::to_wide(kind);
    const std::wstring quit_name = L"Local\\" + desktop.name() + L"-quit-" + kc::sys::to_wide(kind);
    ready_.reset(::CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    quit_.reset(::CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
    std::wstring command = L"\"" + program.wstring() + L"\" --window-child " + kc::sys::to_wide(kind) + L" " +
                           ready_name + L" " + quit_name;
    std::wstring desktop_name = desktop.name();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.lpDesktop = desktop_name.data();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
      return;
    }
    process_.reset(info.hProcess);
    kc::sys::Handle(info.hThread).reset();
    id_ = info.dwProcessId;
    const HANDLE either[] = {ready_.get(), process_.get()};
    if (::WaitForMultipleObjects(2, either, FALSE, static_cast<DWORD>(kc::sys::testing::kPatience.count())) !=
        WAIT_OBJECT_0) {
      ADD_FAILURE() << "child did not get ready";
    }
  }
  ~WindowChild() {
    if (!process_) return;
    ::SetEvent(quit_.get());
    if (::WaitForSingleObject(process_.get(), 10000) != WAIT_OBJECT_0) ::TerminateProcess(process_.get(), 1);
  }
  WindowChild(const WindowChild&) = delete;
  WindowChild& operator=(const WindowChild&) = delete;

  [[nodiscard]] DWORD id() const { return id_; }

private:
  kc::sys::Handle ready_, quit_, process_;
  DWORD id_ = 0;
};

WindowSearch search_for(const std::string& image_path, std::uint32_t process_id = ::GetCurrentProcessId()) {
  WindowSearch search{.found = false, .window = nullptr, .image_path = image_path, .process_id = process_id};
  ::EnumWindows(find_process_window, reinterpret_cast<LPARAM>(&search));
  return search;
}

std::string title_of(HWND window) {
  wchar_t buffer[64] = {};
  ::GetWindowTextW(window, buffer, 64);
  return kc::sys::to_utf8(buffer);
}

DWORD process_of(HWND window) {
  DWORD id = 0;
  ::GetWindowThreadProcessId(window, &id);
  return id;
}

// The form process_image_path gives for a path (the test folders are ASCII).
std::string path_text(const fs::path& path) {
  std::string text = kc::sys::to_utf8(path.wstring());
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(FindProcessWindowTest, FindsTheVisibleWindowOfAnotherCopy) {
  const std::string program = own_image_path();
  for (const char* kind : {"visible", "minimised", "mixed"}) {
    SCOPED_TRACE(kind);
    const TestDesktop desktop;
    const WindowChild child(kc::sys::to_wide(program), desktop, kind);
    desktop.run([&] {
      const WindowSearch search = search_for(program);
      ASSERT_TRUE(search.found);
      EXPECT_EQ(process_of(search.window), child.id());
      EXPECT_EQ(title_of(search.window), "main");
      EXPECT_EQ(::IsIconic(search.window) != FALSE, std::string(kind) == "minimised");
    });
  }
}

TEST(FindProcessWindowTest, PassesOverHiddenAndOwnedWindows) {
  const std::string program = own_image_path();
  const TestDesktop desktop;
  const WindowChild child(kc::sys::to_wide(program), desktop, "hidden-owned");
  desktop.run([&] {
    const WindowSearch search = search_for(program);
    EXPECT_FALSE(search.found);
    EXPECT_EQ(search.window, nullptr);
  });
}

TEST(FindProcessWindowTest, IgnoresTheSameProgramInAnotherFolder) {
  const ProgramCopy copy;
  const TestDesktop desktop;
  const WindowChild child(copy.path(), desktop, "visible");
  desktop.run([&] {
    EXPECT_FALSE(search_for(own_image_path()).found);
    // Paths are compared in the lower case that process_image_path gives, byte for byte.
    std::string shouted = path_text(copy.path());
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(search_for(shouted).found);
    // The copy is found under its own path.
    const WindowSearch search = search_for(path_text(copy.path()));
    ASSERT_TRUE(search.found);
    EXPECT_EQ(process_of(search.window), child.id());
  });
}

TEST(FindProcessWindowTest, PassesOverTheOwnProcess) {
  const TestDesktop desktop;
  desktop.run([&] {
    register_window_class();
    const HWND own = make_window(L"main");
    ASSERT_NE(own, nullptr);
    ::ShowWindow(own, SW_SHOWNOACTIVATE);
    // With another process id in the record, this process's window matches.
    const WindowSearch as_stranger = search_for(own_image_path(), /* process_id */ 0);
    ASSERT_TRUE(as_stranger.found);
    EXPECT_EQ(as_stranger.window, own);

    EXPECT_FALSE(search_for(own_image_path()).found);
    ::DestroyWindow(own);
  });
}

}  // namespace
