// The canvas over a Direct2D render target, for one frame.
//
// Made between the target's BeginDraw and EndDraw on the thread that owns the
// target; it borrows the target, its brush, the text system and the target
// owner's geometry cache (paths are drawn from the geometries kept there) and
// keeps nothing after the frame. Every primitive recolours the target's one brush
// instead of making its own. Round caps are drawn as discs at the open ends of
// each stroked figure, as some Direct2D implementations ignore stroke styles.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <d2d1.h>

#include "kc/ui-render/geometry_cache.hpp"
#include "kc/ui-render/text_system.hpp"
#include "kc/ui/canvas.hpp"

namespace kc::ui_render {

class Direct2DCanvas final : public ui::Canvas {
public:
  Direct2DCanvas(ID2D1RenderTarget& target, ID2D1SolidColorBrush& brush, TextSystem& text, GeometryCache& geometries);
  ~Direct2DCanvas() override;
  Direct2DCanvas(const Direct2DCanvas&) = delete;
  Direct2DCanvas& operator=(const Direct2DCanvas&) = delete;

  void fill_rect(const ui::Rect& rect, ui::Color color) override;
  void stroke_rect(const ui::Rect& rect, ui::Color color, float width) override;
  void fill_rounded_rect(const ui::Rect& rect, float radius, ui::Color color) override;
  void stroke_rounded_rect(const ui::Rect& rect, float radius, ui::Color color, float width) override;
  void fill_ellipse(const ui::Rect& bounds, ui::Color color) override;
  void stroke_ellipse(const ui::Rect& bounds, ui::Color color, float width) override;
  void fill_path(const ui::Path& path, ui::Color color) override;
  void stroke_path(const ui::Path& path, ui::Color color, float width) override;
  void push_clip(const ui::Rect& rect) override;
  void pop_clip() override;
  void push_transform(const ui::Transform& transform) override;
  void pop_transform() override;
  void draw_text(std::string_view text, const ui::Rect& box, const ui::TextParams& params) override;

private:
  ID2D1SolidColorBrush& paint(ui::Color color);

  ID2D1RenderTarget& target_;
  ID2D1SolidColorBrush& brush_;
  TextSystem& text_;
  GeometryCache& geometries_;
  std::vector<ui::Transform> transforms_;
  int clips_ = 0;
};

// What every target gets before its first frame: grey-level text antialiasing.
void prepare_target(ID2D1RenderTarget& target);

// The drawing of one frame, between the target's BeginDraw and EndDraw:
// cleared to the colour, then drawn by the callback. With an area (device
// pixels) both stay inside it, and the target keeps the rest of the frame
// before, as an animation frame wants it.
void draw_frame(ID2D1RenderTarget& target, ID2D1SolidColorBrush& brush, TextSystem& text, GeometryCache& geometries,
                const std::function<void(ui::Canvas&)>& draw, ui::Color clear,
                const std::optional<ui::Rect>& area = std::nullopt);

}  // namespace kc::ui_render
