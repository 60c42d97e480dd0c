// Painting a window's client area with Direct2D.
//
// Owned by the window, used on its thread. The render target and its brush
// are device resources: made on the first paint, dropped when Direct2D asks
// for the target to be made again (a lost device, a driver update), and made
// anew on the next paint. That is ordinary flow, not an error.
#pragma once

#include <expected>
#include <functional>
#include <optional>

#include <d2d1.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/ui-render/text_system.hpp"
#include "kc/ui/canvas.hpp"

namespace kc::ui_render {

// One Direct2D factory for a thread's windows and offscreen frames.
[[nodiscard]] std::expected<sys::ComPtr<ID2D1Factory>, sys::SysError> create_direct2d_factory();

class WindowRenderer {
public:
  // Borrows the factory and the text system, which must outlive it.
  WindowRenderer(HWND window, ID2D1Factory& factory, TextSystem& text);

  // Draws a frame; `area` is where it draws, when not all of the window.
  using Draw = std::function<void(ui::Canvas&, const std::optional<ui::Rect>& area)>;
  // One frame, cleared to the colour and drawn by the callback; with an area
  // only inside it (see draw_frame), unless the target is new and holds no
  // frame yet: then all of it, and the callback is told so. After a lost
  // device the window is invalidated, so that a fresh target paints it again.
  [[nodiscard]] std::expected<void, sys::SysError> paint(const Draw& draw, ui::Color clear,
                                                         std::optional<ui::Rect> area = std::nullopt);
  // The client area's new size in pixels (WM_SIZE).
  void resize(UINT width, UINT height);
  void release_device_resources();
  [[nodiscard]] bool has_device_resources() const { return static_cast<bool>(target_); }

private:
  [[nodiscard]] std::expected<void, sys::SysError> create_device_resources();

  HWND window_;
  ID2D1Factory& factory_;
  TextSystem& text_;
  sys::ComPtr<ID2D1HwndRenderTarget> target_;
  sys::ComPtr<ID2D1SolidColorBrush> brush_;
};

}  // namespace kc::ui_render
