// Painting a window's client area with Direct2D.
//
// Owned by the window, used on its thread. The render target and its brush
// are device resources: made on the first paint, dropped when Direct2D asks
// for the target to be made again (a lost device, a driver update), and made
// anew on the next paint. That is ordinary flow, not an error. The target
// keeps its pixels through each present, so that a frame can be drawn again
// only where it changed (repaint), and the geometries of the paths it draws
// are kept between frames (GeometryCache).
#pragma once

#include <expected>
#include <functional>
#include <span>

#include <d2d1.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/ui-render/geometry_cache.hpp"
#include "kc/ui-render/text_system.hpp"
#include "kc/ui/canvas.hpp"

namespace kc::ui_render {

// One Direct2D factory for a thread's windows and offscreen frames.
[[nodiscard]] std::expected<sys::ComPtr<ID2D1Factory>, sys::SysError> create_direct2d_factory();

class WindowRenderer {
public:
  // Borrows the factory and the text system, which must outlive it.
  WindowRenderer(HWND window, ID2D1Factory& factory, TextSystem& text);

  // One frame, cleared to the colour and drawn by the callback. After a lost
  // device the window is invalidated, so that a fresh target paints it again.
  [[nodiscard]] std::expected<void, sys::SysError> paint(const std::function<void(ui::Canvas&)>& draw, ui::Color clear);
  // The last frame kept, and each area (client pixels) cleared to the colour
  // and drawn by the callback under a clip to it; with no area the kept frame
  // is presented again. Only while holds_frame().
  [[nodiscard]] std::expected<void, sys::SysError> repaint(
      std::span<const ui::Rect> areas, const std::function<void(ui::Canvas&, const ui::Rect&)>& draw, ui::Color clear);
  // Whether the target shows the last frame painted: not before the first
  // paint, nor after its size changed or it was made again.
  [[nodiscard]] bool holds_frame() const { return target_ && holds_frame_; }
  // The client area's new size in pixels (WM_SIZE).
  void resize(UINT width, UINT height);
  void release_device_resources();
  [[nodiscard]] bool has_device_resources() const { return static_cast<bool>(target_); }

private:
  [[nodiscard]] std::expected<void, sys::SysError> create_device_resources();
  [[nodiscard]] std::expected<void, sys::SysError> end_frame();

  HWND window_;
  ID2D1Factory& factory_;
  TextSystem& text_;
  GeometryCache geometries_;  // over factory_
  sys::ComPtr<ID2D1HwndRenderTarget> target_;
  sys::ComPtr<ID2D1SolidColorBrush> brush_;
  bool holds_frame_ = false;
};

}  // namespace kc::ui_render
