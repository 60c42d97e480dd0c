// Rendering an element tree into an image, without a window: screenshots for
// the golden tests and for end-to-end tests, which click by element id
// through the layout dump that comes with each image.
//
// An offscreen renderer belongs to one thread: it initialises COM there for
// its own life and borrows the text system, which must outlive it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <d2d1.h>
#include <wincodec.h>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/ui-render/geometry_cache.hpp"
#include "kc/ui-render/text_system.hpp"
#include "kc/ui/canvas.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui_render {

enum class Theme : std::uint8_t { Light, Dark };

struct OffscreenOptions {
  ui::Size size{};  // logical pixels; the image is size × scale
  float scale = 1;
  Theme theme = Theme::Light;
  ui::ReadingDirection direction = ui::ReadingDirection::LeftToRight;
  // The root's text style, as a window's style gives it; absent fields take the layout's defaults.
  ui::TextStyle text{};
  // The element drawn with the keyboard focus ring, as after Tab; empty: none.
  std::string focused{};
  // Where the viewports stand, by id, as a user left them; none: at their start.
  ui::ScrollOffsets scroll{};
};

// The tree for a theme and direction, built the way a view builds it.
using ViewBuilder = std::function<ui::Element(const OffscreenOptions&)>;

// Rows top down, 4 bytes a pixel in the order B, G, R, A, straight alpha.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

struct LayoutEntry {
  std::string id;
  ui::Rect bounds;  // device pixels
};

struct OffscreenFrame {
  Image image;
  std::vector<LayoutEntry> layout;  // every element with an id, in paint order
};

class OffscreenRenderer {
public:
  [[nodiscard]] static std::expected<OffscreenRenderer, sys::SysError> create(TextSystem& text);
  OffscreenRenderer(OffscreenRenderer&&) noexcept;
  OffscreenRenderer& operator=(OffscreenRenderer&&) noexcept;
  ~OffscreenRenderer();

  [[nodiscard]] std::expected<OffscreenFrame, sys::SysError> render(const ViewBuilder& build,
                                                                    const OffscreenOptions& options);
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, sys::SysError> encode_png(const Image& image);
  [[nodiscard]] std::expected<Image, sys::SysError> decode_png(std::span<const std::uint8_t> png);

private:
  OffscreenRenderer(TextSystem& text, bool com_initialised);
  [[nodiscard]] std::expected<void, sys::SysError> prepare(std::uint32_t width, std::uint32_t height);
  void release_device_resources();

  TextSystem* text_;
  bool com_initialised_;
  sys::ComPtr<ID2D1Factory> d2d_;
  std::unique_ptr<GeometryCache> geometries_;  // over d2d_
  sys::ComPtr<IWICImagingFactory> wic_;
  // Device resources, kept while frames keep their size: making a target is
  // the costly part of a frame.
  sys::ComPtr<IWICBitmap> bitmap_;
  sys::ComPtr<ID2D1RenderTarget> target_;
  sys::ComPtr<ID2D1SolidColorBrush> brush_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// {"id": [x, y, width, height], ...}, in paint order.
[[nodiscard]] std::string layout_dump_json(std::span<const LayoutEntry> layout);

}  // namespace kc::ui_render
