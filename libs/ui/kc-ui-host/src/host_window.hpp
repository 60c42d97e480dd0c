// One top-level window of the Host: the Win32 side of a runtime Window.
#pragma once

#include <memory>
#include <optional>

#include <windows.h>

#include "kc/ui-host/host.hpp"
#include "kc/ui-render/window_renderer.hpp"
#include "kc/ui/display_list.hpp"

namespace kc::ui_host {

inline constexpr wchar_t kWindowClass[] = L"kc-ui-host-window";
inline constexpr UINT kRenderMessage = WM_APP + 1;

class HostWindow final : public ui_runtime::PlatformWindow {
public:
  HostWindow(Host& host, ui_runtime::Window& window, ui::Size min_size);
  ~HostWindow() override;

  // Creates the native window at the bounds (device pixels), shown.
  std::expected<void, sys::SysError> create(const RECT& bounds, const std::wstring& title);
  [[nodiscard]] HWND hwnd() const { return hwnd_; }

  void request_render() override;
  void request_frame() override;
  void request_repaint() override;
  void request_repaint(const ui::Rect& area) override;
  void set_cursor(ui::Cursor cursor) override;
  void minimize() override;
  void toggle_maximize() override;
  [[nodiscard]] bool maximized() const override;
  void close() override;
  ui::TextMeasurer& measurer() override { return host_.text(); }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void update_viewport();
  void paint();
  [[nodiscard]] float scale() const;
  [[nodiscard]] int frame_thickness() const;
  [[nodiscard]] static ui::Point client_point(LPARAM lparam);
  [[nodiscard]] ui::Point screen_to_client(LPARAM lparam) const;
  // When the system took the input of the message being handled, on the
  // host's clock.
  [[nodiscard]] ui_runtime::InputTime input_time() const;
  // Asks once for WM_MOUSELEAVE (area 0) or WM_NCMOUSELEAVE (TME_NONCLIENT).
  void track_leave(DWORD area, bool& tracking);

  Host& host_;
  ui_runtime::Window& window_;
  ui::Size min_size_;
  HWND hwnd_ = nullptr;
  std::optional<ui_render::WindowRenderer> renderer_;
  // What the window shows, to draw the next frame only where it differs.
  std::optional<ui::DisplayList> shown_;
  // The system asked for the background to be erased: what it shows may be lost.
  bool erased_ = false;
  bool render_posted_ = false;
  // A render invalidated the whole window for the next paint, which then
  // compares the frame with the one shown, whatever part the system says
  // needs painting (only what is on the screen, when the window is not wholly).
  bool rendered_ = false;
  bool tracking_leave_ = false;
  bool tracking_nc_leave_ = false;
  bool was_maximized_ = false;
};

}  // namespace kc::ui_host
