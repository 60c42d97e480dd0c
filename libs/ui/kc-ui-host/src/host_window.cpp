#include "host_window.hpp"

#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "kc/logging/log.hpp"
#include "kc/ui-host/dpi.hpp"
#include "kc/ui/paint.hpp"

namespace kc::ui_host {

namespace {

constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameMs = 16;
// One notch of the wheel scrolls three lines of the base text size.
constexpr float kWheelNotchPx = 48;
constexpr DWORD kInputAgeLimitMs = 60'000;

LRESULT frame_code(ui_runtime::FrameHit hit) {
  switch (hit) {
    case ui_runtime::FrameHit::Client: return HTCLIENT;
    case ui_runtime::FrameHit::Caption: return HTCAPTION;
    case ui_runtime::FrameHit::MaximizeButton: return HTMAXBUTTON;
    case ui_runtime::FrameHit::Left: return HTLEFT;
    case ui_runtime::FrameHit::Right: return HTRIGHT;
    case ui_runtime::FrameHit::Top: return HTTOP;
    case ui_runtime::FrameHit::Bottom: return HTBOTTOM;
    case ui_runtime::FrameHit::TopLeft: return HTTOPLEFT;
    case ui_runtime::FrameHit::TopRight: return HTTOPRIGHT;
    case ui_runtime::FrameHit::BottomLeft: return HTBOTTOMLEFT;
    case ui_runtime::FrameHit::BottomRight: return HTBOTTOMRIGHT;
  }
  return HTCLIENT;
}

std::optional<ui_runtime::Key> key_of(WPARAM virtual_key) {
  switch (virtual_key) {
    case VK_TAB: return ui_runtime::Key::Tab;
    case VK_RETURN: return ui_runtime::Key::Enter;
    case VK_SPACE: return ui_runtime::Key::Space;
    case VK_ESCAPE: return ui_runtime::Key::Escape;
    case VK_LEFT: return ui_runtime::Key::Left;
    case VK_RIGHT: return ui_runtime::Key::Right;
    case VK_UP: return ui_runtime::Key::Up;
    case VK_DOWN: return ui_runtime::Key::Down;
    case VK_PRIOR: return ui_runtime::Key::PageUp;
    case VK_NEXT: return ui_runtime::Key::PageDown;
    case VK_HOME: return ui_runtime::Key::Home;
    case VK_END: return ui_runtime::Key::End;
    default: return std::nullopt;
  }
}

}  // namespace

HostWindow::HostWindow(Host& host, ui_runtime::Window& window, ui::Size min_size)
    : host_(host), window_(window), min_size_(min_size) {}

HostWindow::~HostWindow() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

std::expected<void, sys::SysError> HostWindow::create(const RECT& bounds, const std::wstring& title) {
  HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, bounds.left, bounds.top,
                              bounds.right - bounds.left, bounds.bottom - bounds.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
  if (!hwnd) return std::unexpected(sys::SysError::last("CreateWindowExW"));
  // The frame changed its meaning with WM_NCCALCSIZE: have it computed anew.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  update_viewport();
  ShowWindow(hwnd, SW_SHOWNORMAL);
  return {};
}

LRESULT CALLBACK HostWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<HostWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

float HostWindow::scale() const { return static_cast<float>(window_dpi(hwnd_)) / USER_DEFAULT_SCREEN_DPI; }

int HostWindow::frame_thickness() const {
  const UINT dpi = window_dpi(hwnd_);
  return system_metric(SM_CXFRAME, dpi) + system_metric(SM_CXPADDEDBORDER, dpi);
}

ui::Point HostWindow::client_point(LPARAM lparam) {
  return {static_cast<float>(GET_X_LPARAM(lparam)), static_cast<float>(GET_Y_LPARAM(lparam))};
}

ui::Point HostWindow::screen_to_client(LPARAM lparam) const {
  POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  ScreenToClient(hwnd_, &at);
  return {static_cast<float>(at.x), static_cast<float>(at.y)};
}

void HostWindow::track_leave(DWORD area, bool& tracking) {
  if (tracking) return;
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof(TRACKMOUSEEVENT);
  track.dwFlags = TME_LEAVE | area;
  track.hwndTrack = hwnd_;
  tracking = TrackMouseEvent(&track) != FALSE;
}

void HostWindow::update_viewport() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  const auto width = static_cast<UINT>(std::max<LONG>(0, client.right - client.left));
  const auto height = static_cast<UINT>(std::max<LONG>(0, client.bottom - client.top));
  if (renderer_) renderer_->resize(width, height);
  window_.set_viewport({static_cast<float>(width), static_cast<float>(height)}, scale());
}

LRESULT HostWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE: {
      if (!wparam) break;
      auto& rect = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0];
      const int frame = frame_thickness();
      // The client area reaches up under the title bar. Left, right and bottom
      // keep the system's resize frame; a maximised window hangs over the
      // monitor by the frame on every side, so it is inset there too.
      rect.left += frame;
      rect.right -= frame;
      rect.bottom -= frame;
      if (maximized()) rect.top += frame;
      return 0;
    }
    case WM_NCHITTEST: {
      const LRESULT system = DefWindowProcW(hwnd_, message, wparam, lparam);
      if (system != HTCLIENT && system != HTCAPTION && system != HTSYSMENU && system != HTMINBUTTON &&
          system != HTMAXBUTTON && system != HTCLOSE) {
        return system;
      }
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(hwnd_, &at);
      const float border = maximized() ? 0 : static_cast<float>(frame_thickness());
      return frame_code(window_.frame_hit({static_cast<float>(at.x), static_cast<float>(at.y)}, border));
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const float s = hwnd_ ? scale() : 1;
      info->ptMinTrackSize.x = static_cast<LONG>(std::lround(min_size_.width * s));
      info->ptMinTrackSize.y = static_cast<LONG>(std::lround(min_size_.height * s));
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      update_viewport();
      return 0;
    }
    case WM_SIZE:
      update_viewport();
      // The maximise button shows restore while maximised: built anew.
      if (const bool now = wparam == SIZE_MAXIMIZED; now != was_maximized_ && wparam != SIZE_MINIMIZED) {
        was_maximized_ = now;
        window_.frame_state_changed();
      }
      return 0;
    case WM_ERASEBKGND: erased_ = true; return 1;
    case kRenderMessage:
      render_posted_ = false;
      window_.render();
      rendered_ = true;
      InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case WM_TIMER:
      if (wparam == kFrameTimer) {
        KillTimer(hwnd_, kFrameTimer);
        window_.frame();
        return 0;
      }
      break;
    case WM_PAINT: paint(); return 0;
    case WM_MOUSEMOVE:
      track_leave(0, tracking_leave_);
      window_.pointer_move(client_point(lparam));
      return 0;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      window_.pointer_leave();
      return 0;
    // Over the maximise button the system sends the non-client messages (the
    // hit test said HTMAXBUTTON, so that Windows 11 offers its snap layouts);
    // the button is ours all the same: its hover, press and click go to the
    // tree, and DefWindowProc never draws or tracks a button of its own there.
    case WM_NCMOUSEMOVE:
      if (wparam == HTMAXBUTTON) {
        track_leave(TME_NONCLIENT, tracking_nc_leave_);
        window_.pointer_move(screen_to_client(lparam));
        return 0;
      }
      window_.pointer_leave();  // a resize border, or the caption beside the buttons
      break;
    case WM_NCMOUSELEAVE:
      tracking_nc_leave_ = false;
      window_.pointer_leave();
      return 0;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      if (wparam == HTMAXBUTTON) {
        // Captured, the release comes as WM_LBUTTONUP wherever it happens.
        SetCapture(hwnd_);
        window_.pointer_press(screen_to_client(lparam), input_time());
        return 0;
      }
      break;
    case WM_NCLBUTTONUP:
      if (wparam == HTMAXBUTTON) {
        window_.pointer_release(screen_to_client(lparam), input_time());
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      SetCapture(hwnd_);
      window_.pointer_press(client_point(lparam), input_time());
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd_) ReleaseCapture();
      window_.pointer_release(client_point(lparam), input_time());
      return 0;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      const float notches = static_cast<float>(GET_WHEEL_DELTA_WPARAM(wparam)) / WHEEL_DELTA;
      // The tilt wheel is positive to the right, the wheel positive away from
      // the user (up); Shift turns the wheel sideways, as in Explorer.
      const bool sideways = message == WM_MOUSEHWHEEL || (GET_KEYSTATE_WPARAM(wparam) & MK_SHIFT) != 0;
      const float delta = (message == WM_MOUSEHWHEEL ? notches : -notches) * kWheelNotchPx * scale();
      window_.wheel(screen_to_client(lparam), delta, sideways ? ui::ScrollAxis::Horizontal : ui::ScrollAxis::Vertical);
      return 0;
    }
    // Only plain keys: with Alt they come as WM_SYSKEYDOWN, which the system
    // keeps (Alt+F4, Alt+Space and the menu keys), and whatever the window
    // does not handle goes to the system too. WM_CHAR carries no text here.
    case WM_KEYDOWN:
      if (const auto key = key_of(wparam)) {
        const ui_runtime::KeyModifiers modifiers{.shift = GetKeyState(VK_SHIFT) < 0,
                                                 .control = GetKeyState(VK_CONTROL) < 0};
        if (window_.key_down(*key, modifiers, (lparam & (LPARAM{1} << 30)) != 0, input_time())) return 0;
      }
      break;
    case WM_KEYUP:
      if (const auto key = key_of(wparam); key && window_.key_up(*key, input_time())) return 0;
      break;
    case WM_KILLFOCUS: window_.keyboard_lost(); break;
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT) {
        set_cursor(window_.pointer().cursor());
        return TRUE;
      }
      break;
    case WM_SETTINGCHANGE:
      if (lparam && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
        window_.set_appearance(read_system_appearance());
      }
      break;
    case WM_CLOSE: DestroyWindow(hwnd_); return 0;
    case WM_DESTROY:
      if (ui_runtime::App* app = host_.app()) app->window_closed(window_);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void HostWindow::paint() {
  PAINTSTRUCT ps;
  BeginPaint(hwnd_, &ps);
  std::optional<ui::Rect> area;
  if (window_.needs_render()) {
    window_.render();
  } else if (RECT client{}; !rendered_ && GetClientRect(hwnd_, &client) && !EqualRect(&client, &ps.rcPaint)) {
    // Only part of the window was invalidated (an animation frame, or a part
    // the system uncovered): the rest stays as the last frame left it.
    const RECT& r = ps.rcPaint;
    area = ui::Rect{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right - r.left),
                    static_cast<float>(r.bottom - r.top)};
  }
  if (!renderer_) renderer_.emplace(hwnd_, host_.direct2d(), host_.text());
  ui::PaintOptions options{.scale = window_.scale(), .direction = window_.style().direction};
  options.background = [this](const ui::LayoutBox& box) {
    return ui_runtime::interactive_background(box, window_.pointer(), window_.keyboard().pressed());
  };
  options.focused = window_.keyboard().ring();
  const ui_runtime::Tooltip* tooltip = window_.tooltip();
  std::expected<void, sys::SysError> painted;
  if (area && shown_ && !erased_ && renderer_->holds_frame()) {
    // An animation frame: its area alone, straight from the layout. What the
    // window shows then differs from shown_ only there, and the next frame
    // compared with it draws the area again.
    painted = renderer_->repaint(
        std::span(&*area, 1),
        [&](ui::Canvas& canvas, const ui::Rect& drawn) {
          options.area = drawn;
          ui::paint_layout(window_.layout(), canvas, options);
          if (tooltip) ui_runtime::paint_tooltip(canvas, *tooltip);
        },
        host_.options().clear);
  } else {
    ui::DisplayList frame;
    ui::paint_layout(window_.layout(), frame, options);
    if (tooltip) ui_runtime::paint_tooltip(frame, *tooltip);
    // Only what changed is drawn again while the target keeps the frame shown;
    // the whole frame after a size change, a new target, or an erase the system asked for.
    std::optional<std::vector<ui::Rect>> changed;
    if (shown_ && !erased_ && renderer_->holds_frame()) changed = ui::changed_areas(*shown_, frame);
    painted = changed ? renderer_->repaint(
                            *changed, [&](ui::Canvas& canvas, const ui::Rect& drawn) { frame.replay(canvas, drawn); },
                            host_.options().clear)
                      : renderer_->paint([&](ui::Canvas& canvas) { frame.replay(canvas); }, host_.options().clear);
    if (painted) shown_ = std::move(frame);
  }
  erased_ = false;
  rendered_ = false;
  if (!painted) {
    shown_.reset();
    logging::error("kc_ui_host", "could not paint the window",
                   {logging::display("error", sys::format_sys_error(painted.error()))});
  }
  EndPaint(hwnd_, &ps);
}

ui_runtime::InputTime HostWindow::input_time() const {
  // The message carries the tick count of its input. A UI thread kept busy
  // takes two quick presses from its queue far apart; they are timed as they came.
  const DWORD age = GetTickCount() - static_cast<DWORD>(GetMessageTime());
  // Older than that, the time is not this message's own (one sent, not taken from the queue).
  if (age > kInputAgeLimitMs) return std::nullopt;
  return host_.clock().now() - std::chrono::milliseconds(age);
}

void HostWindow::request_render() {
  if (!hwnd_ || render_posted_) return;
  render_posted_ = PostMessageW(hwnd_, kRenderMessage, 0, 0) != FALSE;
}

void HostWindow::request_frame() {
  if (hwnd_) SetTimer(hwnd_, kFrameTimer, kFrameMs, nullptr);
}

void HostWindow::request_repaint() {
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

void HostWindow::request_repaint(const ui::Rect& area) {
  if (!hwnd_) return;
  const RECT r{static_cast<LONG>(std::floor(area.x)), static_cast<LONG>(std::floor(area.y)),
               static_cast<LONG>(std::ceil(area.right())), static_cast<LONG>(std::ceil(area.bottom()))};
  InvalidateRect(hwnd_, &r, FALSE);
}

void HostWindow::set_cursor(ui::Cursor cursor) {
  const wchar_t* name = IDC_ARROW;
  if (cursor == ui::Cursor::Hand) name = IDC_HAND;
  if (cursor == ui::Cursor::IBeam) name = IDC_IBEAM;
  SetCursor(LoadCursorW(nullptr, name));
}

void HostWindow::minimize() {
  if (hwnd_) ShowWindow(hwnd_, SW_MINIMIZE);
}

void HostWindow::toggle_maximize() {
  if (hwnd_) ShowWindow(hwnd_, maximized() ? SW_RESTORE : SW_MAXIMIZE);
}

bool HostWindow::maximized() const { return hwnd_ && IsZoomed(hwnd_); }

void HostWindow::close() {
  // Posted: a click handler that closes its own window runs inside that window's input handling.
  if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace kc::ui_host
