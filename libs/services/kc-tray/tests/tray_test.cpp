/*
 * Checks the tray's language choice, menu, mouse handling and icon registration with real window
 * messages. The fixture keeps the tray on the test's own thread: tests send it icon events, run
 * the message loop long enough for its timers, then compare the counters its actions raised. A
 * menu runs a message loop of its own, so a timer callback notices it from inside that loop and
 * closes it. The desktop test instead starts a helper program and reads the bitmap it leaves.
 */
#include "kc/tray/tray.hpp"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/logging/init.hpp"
#include "kc/sys/testing/eventually.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using kc::i18n::Locale;
using kc::tray::Tray;

// Only builds the path; callers create and remove the folder. The counter separates calls that
// fall in the same tick.
fs::path unique_folder() {
  static int counter = 0;
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  return fs::path(temp) / (L"kc-tray-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                           std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++));
}

TEST(TrayLanguage, ArabicOnlyForAReadableFileThatSaysAr) {
  struct Case {
    const char* text;  // nothing: no file
    Locale expected;
  };
  // A bad file is rejected whole: an unknown appearance, an unclosed string or the invalid UTF-8
  // byte 0xFF, even in a comment, turns a correct ar into English. An unknown key does no harm,
  // and the value is case-sensitive.
  const Case cases[] = {
      {nullptr, Locale::En},
      {"locale = \"ar\"\n", Locale::Ar},
      {"locale = \"ar\"\nappearance = \"dark\"\nother = 1\n", Locale::Ar},
      {"locale = \"ar\"\nappearance = \"sepia\"\n", Locale::En},
      {"locale = \"AR\"\n", Locale::En},
      {"locale = \"en\"\n", Locale::En},
      {"appearance = \"dark\"\n", Locale::En},
      {"locale = \"ar\n", Locale::En},
      {"locale = \"ar\"\n# \xFF\n", Locale::En},
  };
  for (const Case& c : cases) {
    const fs::path folder = unique_folder();
    fs::create_directories(folder);
    if (c.text != nullptr) std::ofstream(folder / L"settings.toml", std::ios::binary) << c.text;
    EXPECT_EQ(kc::tray::tray_locale(folder), c.expected) << (c.text ? c.text : "(no file)");
    fs::remove_all(folder);
  }
}

TEST(TrayLanguage, AFileTooDeepForTheReaderIsEnglish) {
  // The first line alone would give Arabic. The second is one dotted key of 20,001 parts, so
  // English shows that its depth made the whole file unusable.
  std::string deep = "locale = \"ar\"\na";
  for (int part = 0; part < 20'000; ++part) deep += ".a";
  const fs::path folder = unique_folder();
  fs::create_directories(folder);
  std::ofstream(folder / L"settings.toml", std::ios::binary) << deep << " = 1\n";
  EXPECT_EQ(kc::tray::tray_locale(folder), Locale::En);
  fs::remove_all(folder);
}

TEST(TrayLanguage, TextsComeFromTheCatalogue) {
  const auto en = kc::tray::tray_texts(Locale::En);
  EXPECT_EQ(en.open, "Open KESTAL Core");
  EXPECT_EQ(en.restore, "Restore original settings");
  EXPECT_EQ(en.exit, "Exit");
  const auto ar = kc::tray::tray_texts(Locale::Ar);
  EXPECT_EQ(ar.open, "\xD9\x81\xD8\xAA\xD8\xAD KESTAL Core");
  EXPECT_EQ(ar.restore,
            "\xD8\xA7\xD8\xB3\xD8\xAA\xD8\xB9\xD8\xA7\xD8\xAF\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xA5\xD8\xB9\xD8\xAF\xD8\xA7"
            "\xD8\xAF\xD8\xA7\xD8\xAA \xD8\xA7\xD9\x84\xD8\xA3\xD8\xB5\xD9\x84\xD9\x8A\xD8\xA9");
  EXPECT_EQ(ar.exit, "\xD8\xAE\xD8\xB1\xD9\x88\xD8\xAC");
}

// A tray of the test program, with actions that count, and a message pump
// that sees (and closes) any menu the tray opens.
class TrayFixture : public ::testing::Test {
protected:
  void SetUp() override { current_ = this; }
  void TearDown() override {
    // The tray goes before the fixture's counters do, because its actions capture this.
    tray_.reset();
    current_ = nullptr;
  }

  kc::tray::TrayOptions options(Locale locale = Locale::En) {
    kc::tray::TrayOptions o;
    o.texts = kc::tray::tray_texts(locale);
    o.instance = ::GetModuleHandleW(nullptr);
    o.actions.open_interface = [this] { ++opened_; };
    o.actions.restore_all = [this]() -> std::optional<std::string> {
      ++restored_;
      return restore_error_;
    };
    o.actions.exit = [this] { ++exited_; };
    o.add_retry = std::chrono::milliseconds(50);
    return o;
  }

  void make(kc::tray::TrayOptions o) {
    auto made = Tray::create(std::move(o));
    ASSERT_TRUE(made.has_value()) << kc::sys::format_sys_error(made.error());
    tray_ = std::move(*made);
  }

  // Plays the shell's part. The send is synchronous on this thread, so it returns after the tray
  // has handled the event; for a right click that includes the whole time its menu is open.
  void icon_event(UINT mouse_message) {
    ::SendMessageW(tray_->window(), Tray::kIconMessage, 1, static_cast<LPARAM>(mouse_message));
  }

  // Runs the thread's messages for about `ms` milliseconds; a watch timer,
  // which the menu's own loop also serves, records each open menu and acts on it.
  void pump(DWORD ms) {
    // Without a window the system picks the timer's id, so the returned value is the one to kill.
    const UINT_PTR watch = ::SetTimer(nullptr, 0, 20, &TrayFixture::watch);
    const ULONGLONG until = ::GetTickCount64() + ms;
    while (::GetTickCount64() < until) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    ::KillTimer(nullptr, watch);
  }

  static void CALLBACK watch(HWND, UINT, UINT_PTR, DWORD) {
    TrayFixture* self = current_;
    if (self == nullptr || !self->tray_ || !self->tray_->menu_open()) return;
    // Counts ticks that find a menu open, which equals the number of menus as long as one tick is
    // enough to close it.
    ++self->menus_;
    if (self->double_click_in_menu_) {
      // Cleared first, so a later tick that still finds a menu ends it instead of sending another
      // double click.
      self->double_click_in_menu_ = false;
      self->icon_event(WM_LBUTTONDBLCLK);
      self->icon_event(WM_LBUTTONUP);
    } else {
      ::EndMenu();
    }
  }

  // A timer callback gets no user pointer, so the running fixture is kept here.
  static inline TrayFixture* current_ = nullptr;
  std::unique_ptr<Tray> tray_;
  int opened_ = 0, restored_ = 0, exited_ = 0, menus_ = 0;
  bool double_click_in_menu_ = false;
  std::optional<std::string> restore_error_;
};

std::wstring item_text(HMENU menu, int position) {
  wchar_t text[128] = {};
  ::GetMenuStringW(menu, static_cast<UINT>(position), text, 128, MF_BYPOSITION);
  return text;
}

TEST_F(TrayFixture, MenuHoldsOpenSeparatorRestoreExitInTheTrayLanguage) {
  for (Locale locale : {Locale::En, Locale::Ar}) {
    make(options(locale));
    const auto texts = kc::tray::tray_texts(locale);
    HMENU menu = tray_->menu();
    ASSERT_EQ(::GetMenuItemCount(menu), 4);
    EXPECT_EQ(item_text(menu, 0), kc::sys::to_wide(texts.open));
    EXPECT_EQ(::GetMenuItemID(menu, 0), Tray::kOpenItem);
    EXPECT_EQ(::GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(item_text(menu, 2), kc::sys::to_wide(texts.restore));
    EXPECT_EQ(::GetMenuItemID(menu, 2), Tray::kRestoreItem);
    EXPECT_EQ(item_text(menu, 3), kc::sys::to_wide(texts.exit));
    EXPECT_EQ(::GetMenuItemID(menu, 3), Tray::kExitItem);
    for (int i : {0, 2, 3}) EXPECT_EQ(::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED, 0u);
    // Destroyed before the next language is made; otherwise make() would create the second tray
    // while the first still held its icon.
    tray_.reset();
  }
}

TEST_F(TrayFixture, HiddenTopLevelWindowHoldsTheIcon) {
  make(options());
  EXPECT_TRUE(tray_->icon_shown());
  EXPECT_FALSE(::IsWindowVisible(tray_->window()));
  // A message-only window would have another parent here and would miss broadcasts, and the shell
  // announces a new taskbar by broadcast.
  EXPECT_EQ(::GetAncestor(tray_->window(), GA_PARENT), ::GetDesktopWindow());

  // NIM_MODIFY succeeds only for an icon the shell already knows under this window and id, so it
  // proves the registration independently of icon_shown().
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = tray_->window();
  data.uID = 1;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"KESTAL\u2122 Core");
  EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &data));
}

TEST_F(TrayFixture, LeftClickOpensTheMenuAfterTheDoubleClickTime) {
  make(options());
  icon_event(WM_LBUTTONDOWN);
  icon_event(WM_LBUTTONUP);
  // This release may still be the start of a double click, so nothing may open until the
  // double-click time is over.
  EXPECT_FALSE(tray_->menu_open());
  pump(::GetDoubleClickTime() + 400);
  EXPECT_EQ(menus_, 1);
  EXPECT_EQ(opened_, 0);
}

TEST_F(TrayFixture, DoubleClickOpensTheInterfaceAndNoMenu) {
  make(options());
  // Windows' order of a double click; the double click comes after the first release.
  for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) icon_event(m);
  // Waits past the moment when the first release alone would have opened the menu; the last
  // release must not open one either.
  pump(::GetDoubleClickTime() + 400);
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(menus_, 0);
}

TEST_F(TrayFixture, DoubleClickClosesAMenuThatIsAlreadyOpen) {
  make(options());
  // The single release opens the menu after the delay, and the first watch tick sends the double
  // click from inside the menu's loop. If that left the menu open, the next tick would make menus_
  // 2.
  double_click_in_menu_ = true;
  icon_event(WM_LBUTTONUP);
  pump(::GetDoubleClickTime() + 400);
  EXPECT_EQ(menus_, 1);
  EXPECT_EQ(opened_, 1);
  EXPECT_FALSE(tray_->menu_open());
}

TEST_F(TrayFixture, RightClickOpensTheMenuAtOnceAndItsDoubleClickNothingMore) {
  make(options());
  // pump() can't supply the watch here: the menu's loop runs inside the send below, and without
  // this timer nothing would end it.
  const UINT_PTR watch = ::SetTimer(nullptr, 0, 20, &TrayFixture::watch);
  icon_event(WM_RBUTTONUP);  // returns once the watch has closed the menu
  ::KillTimer(nullptr, watch);
  EXPECT_EQ(menus_, 1);
  icon_event(WM_RBUTTONDBLCLK);
  pump(::GetDoubleClickTime() + 200);
  EXPECT_EQ(menus_, 1);
  EXPECT_EQ(opened_, 0);
}

TEST_F(TrayFixture, MenuItemsRunTheirActionsAndAFailedRestoreIsLogged) {
  make(options());
  kc::logging::CapturedEvents events;
  tray_->on_menu_event(Tray::kOpenItem);
  tray_->on_menu_event(Tray::kRestoreItem);
  EXPECT_TRUE(events.events().empty());
  // From here the restore action returns this text, which marks a failure; the earlier restore
  // returned nothing and logged nothing.
  restore_error_ = "ServiceUnavailable { reason: \"the system service is unreachable: x\" }";
  tray_->on_menu_event(Tray::kRestoreItem);
  tray_->on_menu_event(99);
  tray_->on_menu_event(Tray::kExitItem);
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(restored_, 2);
  EXPECT_EQ(exited_, 1);
  const auto failed = events.with_message("restore from tray failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "kestal_core::tray");
  EXPECT_EQ(*failed[0].field("e"), *restore_error_);
}

TEST_F(TrayFixture, CommandsPostedToTheWindowAreNotActedOn) {
  make(options());
  // Any process on the desktop can post these; only the agent's own menu chooses.
  for (const UINT item : {Tray::kOpenItem, Tray::kRestoreItem, Tray::kExitItem}) {
    ::PostMessageW(tray_->window(), WM_COMMAND, MAKEWPARAM(item, 0), 0);
    ::SendMessageW(tray_->window(), WM_COMMAND, MAKEWPARAM(item, 0), 0);
  }
  // The sent commands have been handled by now, but the posted copies are still queued and need
  // the loop.
  pump(200);
  EXPECT_EQ(opened_ + restored_ + exited_, 0);
}

TEST_F(TrayFixture, RefusedFirstAddIsRetriedAndTheIconReturnsWithANewTaskbar) {
  // Creation makes the first add and is refused, the first retry is refused as well, and the
  // second retry reaches the shell: refusals goes 2, 1, 0 while adds reaches 3.
  int adds = 0, refusals = 2;
  auto o = options();
  o.notify = [&](DWORD what, NOTIFYICONDATAW* data) {
    if (what != NIM_ADD) return ::Shell_NotifyIconW(what, data) != FALSE;
    ++adds;
    if (refusals > 0) {
      --refusals;
      return false;
    }
    return ::Shell_NotifyIconW(what, data) != FALSE;
  };
  make(std::move(o));
  EXPECT_FALSE(tray_->icon_shown());
  pump(600);
  EXPECT_TRUE(tray_->icon_shown());
  EXPECT_EQ(adds, 3);

  // Explorer restarted: its new taskbar knows no icon until it is added again.
  ::SendMessageW(tray_->window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_EQ(adds, 4);
  EXPECT_TRUE(tray_->icon_shown());
}

// The icon as a user sees it: a tray shown inside a virtual desktop, whose
// notification area then holds the icon's amber mark. The screenshot stays in
// the test output folder.
TEST(TrayOnDesktop, IconAppearsInTheNotificationArea) {
  const fs::path output = fs::path(KC_TRAY_OUTPUT_DIR);
  fs::create_directories(output);
  const fs::path shot = output / "tray-icon.bmp";
  // A bitmap left by an earlier run would pass the size check below and hide a failed start.
  fs::remove(shot);
  // Wine: the display of the last virtual desktop started becomes every later
  // program's primary display for the rest of the session; one of the
  // screen's own size leaves the display as the other tests know it.
  const std::wstring screen =
      std::to_wstring(::GetSystemMetrics(SM_CXSCREEN)) + L"x" + std::to_wstring(::GetSystemMetrics(SM_CYSCREEN));
  const std::wstring desktop = L"kc-tray-" + std::to_wstring(::GetCurrentProcessId());
  std::wstring command = L"explorer.exe /desktop=" + desktop + L"," + screen + L" \"" +
                         fs::path(KC_TRAY_SHOT).wstring() + L"\" \"" + fs::absolute(shot).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the mutable buffer.
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      << ::GetLastError();
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);

  // The file is complete once it holds as many bytes as its header says.
  std::vector<char> bytes;
  kc::sys::testing::eventually([&] {
    std::ifstream in(shot, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::uint32_t declared = 0;
    if (bytes.size() >= 6) std::memcpy(&declared, bytes.data() + 2, sizeof declared);
    // 54 is the 14-byte file header plus the 40-byte info header; a 100 by 100 capture is complete
    // at 54 + 100 * 100 * 4 = 40,054 bytes.
    return bytes.size() > 54 && bytes.size() == declared;
  });
  ASSERT_GT(bytes.size(), 54u) << shot.string();
  int amber = 0;
  // Pixels are stored as blue, green, red and an unused byte, and 32-bit rows have no padding, so
  // steps of 4 walk the whole image. Red 0xF0, green 0xB0, blue 0x20 counts; white fails on green
  // and blue.
  for (std::size_t i = 54; i + 3 < bytes.size(); i += 4) {
    const auto b = static_cast<unsigned char>(bytes[i]), g = static_cast<unsigned char>(bytes[i + 1]),
               r = static_cast<unsigned char>(bytes[i + 2]);
    if (r > 0xD0 && g > 0xA0 && g < 0xE0 && b < 0x80) ++amber;
  }
  EXPECT_GT(amber, 4) << "no icon in " << shot.string();
}

TEST(TrayCreate, MissingIconResourceFailsCreation) {
  kc::tray::TrayOptions o;
  o.texts = kc::tray::tray_texts(Locale::En);
  // A valid module that lacks the tray's icon, so creation fails at the load, and the error must
  // name that call.
  o.instance = ::GetModuleHandleW(L"kernel32.dll");
  const auto made = Tray::create(std::move(o));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().operation(), "LoadImageW");
}

}  // namespace
