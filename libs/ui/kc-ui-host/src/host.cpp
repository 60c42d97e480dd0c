/*
 * Connects the application runtime to Win32 through one thread's message loop. Background threads
 * post a wake message to a hidden window, and the runtime's next due time is a timer on that same
 * window; its procedure hands both to the app that run() has set. Window bounds come from the
 * runtime in scale-independent units and are converted with the primary display's DPI. Creation
 * must succeed before run(), and quit() ends the loop by posting the quit message.
 */
#include "kc/ui-host/host.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "host_window.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-host/dpi.hpp"
#include "kc/ui-render/window_renderer.hpp"

namespace kc::ui_host {

namespace {

constexpr wchar_t kMessageClass[] = L"kc-ui-host-messages";
constexpr UINT kWakeMessage = WM_APP + 2;
constexpr UINT_PTR kRuntimeTimer = 1;

std::expected<void, sys::SysError> register_classes() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window{};
  window.cbSize = sizeof(WNDCLASSEXW);
  // Without CS_DBLCLKS the window would get two plain clicks in place of a double-click message;
  // the redraw styles invalidate the whole client area when its size changes.
  window.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  window.lpfnWndProc = &HostWindow::window_proc;
  window.hInstance = instance;
  window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window.lpszClassName = kWindowClass;
  // The class outlives a Host, so a second one in the same process finds it registered and carries
  // on.
  if (!RegisterClassExW(&window) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(sys::SysError::last("RegisterClassExW"));
  }
  return {};
}

}  // namespace

ui_runtime::Appearance read_system_appearance() {
  const auto light = sys::read_registry_dword(
      sys::Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", "AppsUseLightTheme");
  // Wine: the value is absent, which Windows also reads as light.
  return light && *light && **light == 0 ? ui_runtime::Appearance::Dark : ui_runtime::Appearance::Light;
}

HWND native_handle(const ui_runtime::Window& window) {
  // The cast gives null for a window that has no platform window or one of another kind, and the
  // result is then a null handle.
  const auto* native = dynamic_cast<const HostWindow*>(window.platform_window());
  return native ? native->hwnd() : nullptr;
}

std::expected<std::unique_ptr<Host>, sys::SysError> Host::create(HostOptions options) {
  if (auto registered = register_classes(); !registered) return std::unexpected(registered.error());
  auto factory = ui_render::create_direct2d_factory();
  if (!factory) return std::unexpected(factory.error());
  auto text = ui_render::TextSystem::create();
  if (!text) return std::unexpected(text.error());
  std::unique_ptr<Host> host(new Host(options, std::move(*factory), std::move(*text)));

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW messages{};
  messages.cbSize = sizeof(WNDCLASSEXW);
  messages.lpfnWndProc = &Host::message_proc;
  messages.hInstance = instance;
  messages.lpszClassName = kMessageClass;
  if (!RegisterClassExW(&messages) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(sys::SysError::last("RegisterClassExW"));
  }
  host->messages_ = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!host->messages_) return std::unexpected(sys::SysError::last("CreateWindowExW"));
  // Set after creation, so messages sent while the window is being created find no host and get
  // default handling.
  SetWindowLongPtrW(host->messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host.get()));
  return host;
}

Host::Host(HostOptions options, sys::ComPtr<ID2D1Factory> factory, std::unique_ptr<ui_render::TextSystem> text)
    : options_(options), factory_(std::move(factory)), text_(std::move(text)) {}

Host::~Host() {
  if (messages_) {
    // Cleared first, because DestroyWindow sends messages to the procedure, which must not reach a
    // host that is being destroyed.
    SetWindowLongPtrW(messages_, GWLP_USERDATA, 0);
    DestroyWindow(messages_);
  }
}

LRESULT CALLBACK Host::message_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* host = reinterpret_cast<Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Outside run() app_ is null, and a wake-up or timer dispatched then falls through to the
  // default procedure without effect.
  if (host && host->app_) {
    if (message == kWakeMessage) {
      host->app_->run_posted();
      return 0;
    }
    if (message == WM_TIMER && wparam == kRuntimeTimer) {
      // Windows timers repeat until killed. Killing it before the call matters: the app may
      // schedule its next timer in there under the same id, and a later kill would remove that
      // one.
      KillTimer(hwnd, kRuntimeTimer);
      host->app_->run_due_timers();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Host::run(ui_runtime::App& app, const std::function<void(ui_runtime::App&)>& launch) {
  app_ = &app;
  app.update([&](ui_runtime::App& a) { launch(a); });
  // The windows' observers were registered while their content was built: they
  // hear the system's reading once, so the theme starts out as Windows has it.
  for (ui_runtime::Window* window : app.windows()) window->set_appearance(read_system_appearance(), true);
  // Work posted before the loop existed.
  app.run_posted();
  MSG msg;
  int exit_code = 0;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      exit_code = static_cast<int>(msg.wParam);
      break;
    }
    // GetMessageW returns -1 on an error, so a plain test for non-zero would dispatch a message
    // that was not filled in.
    if (got < 0) {
      exit_code = 1;
      break;
    }
    ++dispatched_;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  app_ = nullptr;
  return exit_code;
}

std::function<bool()> Host::waker() {
  // The message window may be gone when a late background job finishes; posting then fails harmlessly.
  return [hwnd = messages_] { return PostMessageW(hwnd, kWakeMessage, 0, 0) != FALSE; };
}

void Host::schedule_timer(std::optional<ui_runtime::Clock::time_point> due) {
  if (!due) {
    KillTimer(messages_, kRuntimeTimer);
    return;
  }
  // Rounded up so the timer doesn't fire before the due time, then clamped: 3.2 ms becomes 4 and
  // then the minimum of 10, and a time already past also gives 10. Setting the same id again
  // replaces the pending timer.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - clock_.now()).count();
  SetTimer(messages_, kRuntimeTimer, static_cast<UINT>(std::clamp<long long>(wait, USER_TIMER_MINIMUM, 0x7FFFFFFF)),
           nullptr);
}

std::expected<std::unique_ptr<ui_runtime::PlatformWindow>, std::string> Host::open_window(
    const ui_runtime::WindowOptions& options, ui_runtime::Window& window) {
  const float scale = static_cast<float>(primary_display_dpi()) / USER_DEFAULT_SCREEN_DPI;
  // The edges are rounded, not the size. At 144 DPI the scale is 1.5, so x = 101 gives 151.5 and
  // lands on pixel 152.
  const RECT bounds{static_cast<LONG>(std::lround(options.bounds.x * scale)),
                    static_cast<LONG>(std::lround(options.bounds.y * scale)),
                    static_cast<LONG>(std::lround(options.bounds.right() * scale)),
                    static_cast<LONG>(std::lround(options.bounds.bottom() * scale))};
  auto native = std::make_unique<HostWindow>(*this, window, options.min_size);
  if (auto created = native->create(bounds, sys::to_wide(options.title)); !created) {
    return std::unexpected(sys::format_sys_error(created.error()));
  }
  window.set_appearance(read_system_appearance());
  return native;
}

std::optional<ui::Rect> Host::primary_display() const {
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(MONITORINFO);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  const float scale = static_cast<float>(primary_display_dpi()) / USER_DEFAULT_SCREEN_DPI;
  const RECT& r = info.rcMonitor;
  // The whole monitor, taskbar included: 1920 by 1080 pixels at 144 DPI is reported as 1280 by
  // 720.
  return ui::Rect{r.left / scale, r.top / scale, (r.right - r.left) / scale, (r.bottom - r.top) / scale};
}

ui_runtime::Appearance Host::system_appearance() const { return read_system_appearance(); }

ui_runtime::Clock::duration Host::hover_time() const {
  // Read each time: the user may change it while the interface runs.
  UINT ms = 0;
  // A failed read or a zero falls back to the platform's default time.
  if (!SystemParametersInfoW(SPI_GETMOUSEHOVERTIME, 0, &ms, 0) || ms == 0) return Platform::hover_time();
  return std::chrono::milliseconds(ms);
}

// Read each time too; the same time that makes two clicks a double click.
ui_runtime::Clock::duration Host::double_click_time() const { return std::chrono::milliseconds(GetDoubleClickTime()); }

// The quit message goes to the calling thread's queue, so this must run on the thread that is in
// run(); the 0 becomes its exit code.
void Host::quit() { PostQuitMessage(0); }

}  // namespace kc::ui_host
