/*
 * Draws a window's frames with Direct2D, whole through paint() or in parts through repaint(). The
 * render target and brush are made on the first paint and again after they were dropped, so
 * callers need not prepare them. holds_frame_ records whether the target still shows a complete
 * frame, which repaint() needs because it draws over what is there. Both ways of drawing finish in
 * end_frame(), where a lost device is handled.
 */
#include "kc/ui-render/window_renderer.hpp"

#include "kc/ui-render/direct2d_canvas.hpp"

namespace kc::ui_render {

using sys::ComPtr;
using sys::SysError;

// Single-threaded: the factory and all made from it must be used by one thread at a time.
std::expected<ComPtr<ID2D1Factory>, SysError> create_direct2d_factory() {
  ComPtr<ID2D1Factory> factory;
  const HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                       reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return std::unexpected(SysError("D2D1CreateFactory", hr));
  return factory;
}

// The factory and text system are held by reference and must outlive the renderer.
WindowRenderer::WindowRenderer(HWND window, ID2D1Factory& factory, TextSystem& text)
    : window_(window), factory_(factory), text_(text), geometries_(factory) {}

std::expected<void, SysError> WindowRenderer::create_device_resources() {
  RECT client{};
  if (!GetClientRect(window_, &client)) return std::unexpected(SysError::last("GetClientRect"));
  // Pixels, not DIPs: layout already works in device pixels.
  const auto properties = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96,
      96);
  // Contents are retained after presenting, so repaint() can redraw some areas and leave the rest
  // as they were.
  const auto window = D2D1::HwndRenderTargetProperties(
      window_,
      D2D1::SizeU(static_cast<UINT32>(client.right - client.left), static_cast<UINT32>(client.bottom - client.top)),
      D2D1_PRESENT_OPTIONS_RETAIN_CONTENTS);
  HRESULT hr = factory_.CreateHwndRenderTarget(properties, window, target_.put());
  if (FAILED(hr)) return std::unexpected(SysError("CreateHwndRenderTarget", hr));
  hr = target_->CreateSolidColorBrush({0, 0, 0, 1}, brush_.put());
  if (FAILED(hr)) {
    // The target goes too, so that a target always comes with a brush; paint() tests only the
    // target before using both.
    target_.reset();
    return std::unexpected(SysError("CreateSolidColorBrush", hr));
  }
  prepare_target(*target_.get());
  holds_frame_ = false;
  return {};
}

void WindowRenderer::release_device_resources() {
  brush_.reset();
  target_.reset();
  holds_frame_ = false;
}

// A target that cannot be resized is dropped, and the next paint() makes one at the window's
// client size.
void WindowRenderer::resize(UINT width, UINT height) {
  holds_frame_ = false;
  if (target_ && FAILED(target_->Resize(D2D1::SizeU(width, height)))) release_device_resources();
}

std::expected<void, SysError> WindowRenderer::paint(const std::function<void(ui::Canvas&)>& draw, ui::Color clear) {
  if (!target_) {
    if (auto made = create_device_resources(); !made) return made;
  }
  target_->BeginDraw();
  draw_frame(*target_.get(), *brush_.get(), text_, geometries_, draw, clear);
  return end_frame();
}

std::expected<void, SysError> WindowRenderer::repaint(std::span<const ui::Rect> areas,
                                                      const std::function<void(ui::Canvas&, const ui::Rect&)>& draw,
                                                      ui::Color clear) {
  if (!holds_frame()) return std::unexpected(SysError("WindowRenderer::repaint", E_UNEXPECTED));
  // All areas share one BeginDraw and EndDraw, so they appear together.
  target_->BeginDraw();
  for (const ui::Rect& area : areas) {
    draw_frame(
        *target_.get(), *brush_.get(), text_, geometries_, [&](ui::Canvas& canvas) { draw(canvas, area); }, clear,
        area);
  }
  return end_frame();
}

std::expected<void, SysError> WindowRenderer::end_frame() {
  // Direct2D collects errors from the drawing calls and reports them here.
  const HRESULT hr = target_->EndDraw();
  geometries_.end_frame();
  holds_frame_ = SUCCEEDED(hr);
  // A lost device counts as success: invalidating the window brings a new paint message, and that
  // paint makes the resources anew.
  if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
    release_device_resources();
    InvalidateRect(window_, nullptr, FALSE);
    return {};
  }
  if (FAILED(hr)) return std::unexpected(SysError("EndDraw", hr));
  return {};
}

}  // namespace kc::ui_render
