/*
 * Shows the notification-area icon through a hidden window and turns the mouse messages sent to
 * that window into calls of the caller's actions. Creation builds the menu, the icon image and
 * then the window, because adding the icon needs all three. From then on window_proc finds the
 * Tray stored in the window and passes messages to handle, which sorts them into icon clicks, a
 * new taskbar and two timers. One timer delays the menu after a left click, the other repeats a
 * refused add. Both paths to the menu end in show_menu, which hands the choice to on_menu_event.
 */
#include "kc/tray/tray.hpp"

#include <shellapi.h>

#include <cwchar>

#include "kc/i18n/catalog.hpp"
#include "kc/i18n/preferences.hpp"
#include "kc/logging/log.hpp"
#include "kc/sys/text.hpp"

namespace kc::tray {
namespace {

constexpr std::string_view kTarget = "kestal_core::tray";
constexpr wchar_t kWindowClass[] = L"KestalCoreTray";
constexpr UINT kIconId = 1;
constexpr UINT_PTR kMenuTimer = 1;
constexpr UINT_PTR kAddTimer = 2;

// The window and the id together name the icon to the shell, so the add and the delete must both
// start from this data.
NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

}  // namespace

kc::i18n::Locale tray_locale(const std::filesystem::path& config_dir) {
  const auto preferences = kc::i18n::load_preferences(config_dir);
  // The first test rules out a failed load and the second a load that gave no preferences; the
  // locale may be read only after both.
  if (preferences && preferences->has_value() && (*preferences)->locale == kc::i18n::Locale::Ar) {
    return kc::i18n::Locale::Ar;
  }
  return kc::i18n::Locale::En;
}

TrayTexts tray_texts(kc::i18n::Locale locale) {
  const kc::i18n::Catalog& catalog = kc::i18n::catalog_for(locale);
  return TrayTexts{std::string(kc::i18n::catalog_text(catalog, "tray.open")),
                   std::string(kc::i18n::catalog_text(catalog, "tray.restore")),
                   std::string(kc::i18n::catalog_text(catalog, "tray.exit"))};
}

Tray::Tray(TrayOptions options) : options_(std::move(options)) {}

std::expected<std::unique_ptr<Tray>, kc::sys::SysError> Tray::create(TrayOptions options) {
  // From here on notify is never empty, so add_icon and the destructor call it without a check.
  if (!options.notify)
    options.notify = [](DWORD what, NOTIFYICONDATAW* data) { return ::Shell_NotifyIconW(what, data) != FALSE; };
  // Every early return below destroys this half-built Tray, so the destructor has to cope with a
  // missing window, menu or icon.
  std::unique_ptr<Tray> tray(new Tray(std::move(options)));

  tray->menu_.reset(::CreatePopupMenu());
  if (!tray->menu_) return std::unexpected(kc::sys::SysError::last("CreatePopupMenu"));
  const std::wstring open = kc::sys::to_wide(tray->options_.texts.open);
  const std::wstring restore = kc::sys::to_wide(tray->options_.texts.restore);
  const std::wstring exit = kc::sys::to_wide(tray->options_.texts.exit);
  if (!::AppendMenuW(tray->menu_.get(), MF_STRING, kOpenItem, open.c_str()) ||
      !::AppendMenuW(tray->menu_.get(), MF_SEPARATOR, 0, nullptr) ||
      !::AppendMenuW(tray->menu_.get(), MF_STRING, kRestoreItem, restore.c_str()) ||
      !::AppendMenuW(tray->menu_.get(), MF_STRING, kExitItem, exit.c_str())) {
    return std::unexpected(kc::sys::SysError::last("AppendMenuW"));
  }

  // Loaded without LR_SHARED, so the Tray owns the icon and must destroy it.
  tray->icon_.reset(static_cast<HICON>(::LoadImageW(tray->options_.instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                    ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                                    LR_DEFAULTCOLOR)));
  if (!tray->icon_) return std::unexpected(kc::sys::SysError::last("LoadImageW"));

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &Tray::window_proc;
  window_class.hInstance = tray->options_.instance;
  window_class.lpszClassName = kWindowClass;
  // The class stays registered for the life of the process, so a second Tray finds it there and
  // uses it.
  if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(kc::sys::SysError::last("RegisterClassExW"));
  }
  // Explorer announces a new taskbar only to top-level windows; a message-only
  // window would never hear it, and the tray refuses such windows anyway.
  tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // The last argument reaches window_proc in WM_NCCREATE. Messages are handled before this call
  // returns, while window_ is still empty, which is why handle takes the window as a parameter.
  HWND window = ::CreateWindowExW(0, kWindowClass, L"KESTAL Core", WS_OVERLAPPED, 0, 0, 0, 0, /* parent */ nullptr,
                                  nullptr, tray->options_.instance, tray.get());
  if (window == nullptr) return std::unexpected(kc::sys::SysError::last("CreateWindowExW"));
  tray->window_.reset(window);

  if (!tray->add_icon()) tray->schedule_add();
  return tray;
}

Tray::~Tray() {
  if (window_) {
    if (shown_) {
      // The icon is removed while its window still exists, since the window handle is part of its
      // identity.
      NOTIFYICONDATAW data = icon_data(window_.get());
      if (!options_.notify(NIM_DELETE, &data)) kc::logging::debug(kTarget, "tray icon was already gone");
    }
    // The window procedure must not reach a Tray that is going away.
    ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    window_.reset();
  }
  menu_.reset();
  icon_.reset();
}

bool Tray::add_icon() {
  NOTIFYICONDATAW data = icon_data(window_.get());
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_.get();
  const std::wstring tip = kc::sys::to_wide(kTooltip);
  // The structure starts zeroed and the last element is left alone, so a tip cut to fit still ends
  // in a null.
  std::wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
  // After Explorer restarts the old entry is gone; one left from before is replaced.
  options_.notify(NIM_DELETE, &data);
  shown_ = options_.notify(NIM_ADD, &data);
  // A failed add leaves the timer running, so the next attempt comes without setting it again.
  if (shown_) ::KillTimer(window_.get(), kAddTimer);
  return shown_;
}

// The timer repeats until add_icon stops it. Calling this again replaces the timer with the same
// id instead of adding a second one.
void Tray::schedule_add() {
  kc::logging::warn(kTarget, "tray icon not added yet, retrying");
  ::SetTimer(window_.get(), kAddTimer, static_cast<UINT>(options_.add_retry.count()), nullptr);
}

void Tray::on_menu_event(UINT item) {
  switch (item) {
    case kOpenItem:
      if (options_.actions.open_interface) options_.actions.open_interface();
      break;
    case kRestoreItem:
      if (options_.actions.restore_all) {
        if (const auto failed = options_.actions.restore_all()) {
          kc::logging::error(kTarget, "restore from tray failed", {kc::logging::debug_form("e", *failed)});
        }
      }
      break;
    case kExitItem:
      if (options_.actions.exit) options_.actions.exit();
      break;
    default: break;
  }
}

// A double click arrives here as up, double click, up: the first up starts the menu timer, the
// double click cancels it and opens the interface, and the last up is swallowed through
// skip_next_up_.
void Tray::on_icon_event(UINT mouse_message) {
  switch (mouse_message) {
    case WM_LBUTTONUP:
      // The release that ends a double click opens nothing.
      if (std::exchange(skip_next_up_, false)) break;
      // KillTimer does not remove a WM_TIMER that is already queued; with this flag cleared, such
      // a late message opens no menu.
      menu_pending_ = true;
      ::SetTimer(window_.get(), kMenuTimer, ::GetDoubleClickTime(), nullptr);
      break;
    case WM_LBUTTONDBLCLK:
      menu_pending_ = false;
      skip_next_up_ = true;
      ::KillTimer(window_.get(), kMenuTimer);
      // The menu's own message loop delivers this click, so show_menu is still waiting further up
      // the stack and returns once the menu has ended.
      if (menu_open_) ::EndMenu();
      if (options_.actions.open_interface) options_.actions.open_interface();
      break;
    case WM_RBUTTONUP:
      menu_pending_ = false;
      ::KillTimer(window_.get(), kMenuTimer);
      show_menu();
      break;
    default: break;
  }
}

void Tray::show_menu() {
  // TrackPopupMenuEx dispatches messages while the menu is open, so another click or timer can get
  // here again before the first call returns.
  if (menu_open_) return;
  POINT at{};
  ::GetCursorPos(&at);
  // Without the foreground the menu does not close when the user clicks elsewhere.
  ::SetForegroundWindow(window_.get());
  menu_open_ = true;
  // TPM_RETURNCMD makes the result the item's id, or 0 when nothing was chosen; item ids must
  // therefore not be 0.
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(menu_.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                           at.x, at.y, window_.get(), nullptr));
  menu_open_ = false;
  ::PostMessageW(window_.get(), WM_NULL, 0, 0);
  if (chosen != 0) on_menu_event(chosen);
}

LRESULT Tray::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kIconMessage) {
    on_icon_event(static_cast<UINT>(LOWORD(lparam)));
    return 0;
  }
  // If registering the message failed, the id is 0, which equals the WM_NULL that show_menu posts;
  // without the second test each closed menu would add the icon again.
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    if (!add_icon()) schedule_add();
    return 0;
  }
  // No WM_COMMAND is acted on: the menu returns its choice to show_menu
  // directly, and any process on the desktop can post a command to this window.
  if (message == WM_TIMER && wparam == kMenuTimer) {
    ::KillTimer(window_.get(), kMenuTimer);
    if (std::exchange(menu_pending_, false)) show_menu();
    return 0;
  }
  if (message == WM_TIMER && wparam == kAddTimer) {
    add_icon();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK Tray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* tray = static_cast<Tray*>(create->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
  }
  auto* tray = reinterpret_cast<Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE has stored the pointer, and others after the
  // destructor has cleared it; both get the default handling.
  if (tray == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return tray->handle(window, message, wparam, lparam);
}

std::expected<std::unique_ptr<Tray>, kc::sys::SysError> create_tray(const std::filesystem::path& config_dir,
                                                                    TrayActions actions) {
  TrayOptions options;
  // The language is read once, here; a later change of the setting shows only in a newly created
  // tray.
  options.texts = tray_texts(tray_locale(config_dir));
  options.instance = ::GetModuleHandleW(nullptr);
  options.actions = std::move(actions);
  return Tray::create(std::move(options));
}

}  // namespace kc::tray
