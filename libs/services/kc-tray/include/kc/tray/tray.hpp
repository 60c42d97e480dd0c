// The agent's notification-area icon: tooltip, a menu of three items (open the
// interface, restore every original setting, exit) and a double click that
// opens the interface.
//
// Lifecycle: made on the agent's main thread after the pipe server runs, served
// by that thread's message loop (every action runs inside DispatchMessageW),
// and destroyed on the same thread after the loop ends, which removes the icon.
// Never touched from another thread.
//
// The icon is put back when Explorer re-creates the taskbar, and a first add
// that fails (at sign-in the taskbar may not exist yet) is retried on a timer
// instead of failing the agent. A left click opens the menu only once the
// double-click time has passed, so a double click still reaches the icon; a
// double click also closes a menu that is already open.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kc/i18n/locale.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::tray {

// "KESTAL™ Core".
inline constexpr std::string_view kTooltip = "KESTAL\xE2\x84\xA2 Core";

struct TrayTexts {
  std::string open;
  std::string restore;
  std::string exit;
};

// Arabic only when settings.toml in the folder reads as preferences with the
// locale ar; English for a missing, unreadable or malformed file. Logs nothing.
kc::i18n::Locale tray_locale(const std::filesystem::path& config_dir);
// The catalogue texts of tray.open, tray.restore and tray.exit.
TrayTexts tray_texts(kc::i18n::Locale locale);

// What the items and the icon do; each runs on the main thread inside the
// message loop and must not throw.
struct TrayActions {
  std::function<void()> open_interface;
  // Restores every original setting and waits for it: nothing on success,
  // else the error reply in its debug form, which the tray logs.
  std::function<std::optional<std::string>()> restore_all;
  std::function<void()> exit;
};

struct TrayOptions {
  TrayTexts texts;
  HINSTANCE instance = nullptr;  // the module whose icon resource 1 is shown
  TrayActions actions;
  std::chrono::milliseconds add_retry{2000};  // while the notification area refuses the icon
  // Shell_NotifyIconW when empty; tests give a notification area that refuses.
  std::function<bool(DWORD, NOTIFYICONDATAW*)> notify;
};

class Tray {
public:
  static constexpr UINT kOpenItem = 1;
  static constexpr UINT kRestoreItem = 2;
  static constexpr UINT kExitItem = 3;
  // The message through which the shell reports mouse activity on the icon.
  static constexpr UINT kIconMessage = WM_APP + 1;

  // Fails when a menu item cannot be appended, icon resource 1 cannot be loaded
  // or the hidden window cannot be created.
  static std::expected<std::unique_ptr<Tray>, kc::sys::SysError> create(TrayOptions options);

  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  // The chosen menu item's identity, as the menu opened by the icon returns
  // it; a command posted to the tray's window from outside does nothing.
  void on_menu_event(UINT item);

  [[nodiscard]] HWND window() const noexcept { return window_.get(); }
  [[nodiscard]] HMENU menu() const noexcept { return menu_.get(); }
  // Whether the notification area holds the icon now.
  [[nodiscard]] bool icon_shown() const noexcept { return shown_; }
  [[nodiscard]] bool menu_open() const noexcept { return menu_open_; }

private:
  struct WindowTraits {
    using pointer = HWND;
    static pointer invalid() noexcept { return nullptr; }
    static bool valid(pointer h) noexcept { return h != nullptr; }
    static void close(pointer h) noexcept { ::DestroyWindow(h); }
  };
  using Window = kc::sys::UniqueHandle<WindowTraits>;
  using Menu = kc::sys::UniqueHandle<kc::sys::NullableTraits<HMENU, &::DestroyMenu>>;
  using Icon = kc::sys::UniqueHandle<kc::sys::NullableTraits<HICON, &::DestroyIcon>>;

  explicit Tray(TrayOptions options);

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void on_icon_event(UINT mouse_message);
  void show_menu();
  bool add_icon();
  void schedule_add();

  TrayOptions options_;
  UINT taskbar_created_ = 0;
  Menu menu_;
  Icon icon_;
  Window window_;
  bool shown_ = false;
  bool menu_open_ = false;
  bool menu_pending_ = false;
  bool skip_next_up_ = false;
};

// The agent's tray: language from settings.toml in the configuration folder,
// the icon of the running program.
std::expected<std::unique_ptr<Tray>, kc::sys::SysError> create_tray(const std::filesystem::path& config_dir,
                                                                    TrayActions actions);

}  // namespace kc::tray
