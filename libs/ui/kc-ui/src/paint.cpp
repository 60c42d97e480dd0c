#include "kc/ui/paint.hpp"

#include "sides.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kc::ui {

void Widget::paint(Canvas&, const LayoutBox&, const PaintOptions&) const {}

namespace {

Rect inset(const Rect& r, const Sides& s) {
  return {r.x + s.left, r.y + s.top, std::max(0.0f, r.width - s.left - s.right),
          std::max(0.0f, r.height - s.top - s.bottom)};
}

void paint_border(Canvas& canvas, const Rect& b, const Sides& w, float radius, Color color) {
  const bool uniform = w.top == w.right && w.top == w.bottom && w.top == w.left;
  if (uniform && radius > 0) {
    const float half = w.top / 2;
    canvas.stroke_rounded_rect({b.x + half, b.y + half, b.width - w.top, b.height - w.top},
                               std::max(0.0f, radius - half), color, w.top);
    return;
  }
  // Square corners: one filled band per side, the top and bottom ones across the corners.
  if (w.top > 0) canvas.fill_rect({b.x, b.y, b.width, w.top}, color);
  if (w.bottom > 0) canvas.fill_rect({b.x, b.bottom() - w.bottom, b.width, w.bottom}, color);
  const float side_h = b.height - w.top - w.bottom;
  if (side_h <= 0) return;
  if (w.left > 0) canvas.fill_rect({b.x, b.y + w.top, w.left, side_h}, color);
  if (w.right > 0) canvas.fill_rect({b.right() - w.right, b.y + w.top, w.right, side_h}, color);
}

void paint_text(Canvas& canvas, const LayoutBox& box, const Rect& content, const PaintOptions& options) {
  const Element& e = *box.element;
  if (e.text.empty()) return;
  TextParams params{.font = box.text.font(),
                    .line_height = box.text.line_height,
                    .color = to_color(box.text.color),
                    .align = box.text.align,
                    .wrap = box.text.wrap,
                    .direction = options.direction};
  if (box.truncated()) {
    // Layout settled the cut with the same measurer, so the canvas draws exactly that.
    canvas.draw_text(e.text.substr(0, box.visible_bytes) + "\xE2\x80\xA6", content, params);
  } else {
    canvas.draw_text(e.text, content, params);
  }
}

}  // namespace

Rect content_box(const LayoutBox& box, float scale) {
  const Style& s = box.element->style;
  return inset(inset(box.bounds, sides(s.border, scale)), sides(s.padding, scale));
}

void paint_layout(const Layout& layout, Canvas& canvas, const PaintOptions& options) {
  const auto boxes = layout.boxes();
  std::vector<std::uint32_t> clip_ends;  // one past the last box under each pushed clip
  for (std::uint32_t i = 0; i < boxes.size(); ++i) {
    while (!clip_ends.empty() && i >= clip_ends.back()) {
      canvas.pop_clip();
      clip_ends.pop_back();
    }
    const LayoutBox& box = boxes[i];
    if (box.clip.empty()) {
      i = box.end - 1;  // nothing of it or its descendants can show
      continue;
    }
    const Element& e = *box.element;
    const Style& s = e.style;
    const float radius =
        std::min(fixed_px(s.corner_radius, options.scale), std::min(box.bounds.width, box.bounds.height) / 2);
    const bool visible = !intersect(box.bounds, box.clip).empty();
    if (!visible && s.overflow != Overflow::Visible) {
      i = box.end - 1;  // its descendants show only inside it
      continue;
    }
    if (!visible) continue;  // its descendants may overflow into view
    const std::optional<Hsla> background = options.background ? options.background(box) : s.background;
    if (background) {
      const Color color = to_color(*background);
      if (radius > 0) {
        canvas.fill_rounded_rect(box.bounds, radius, color);
      } else {
        canvas.fill_rect(box.bounds, color);
      }
    }
    const Sides border = sides(s.border, options.scale);
    if (s.border_color && (border.top > 0 || border.right > 0 || border.bottom > 0 || border.left > 0)) {
      paint_border(canvas, box.bounds, border, radius, to_color(*s.border_color));
    }
    const Rect content = inset(inset(box.bounds, border), sides(s.padding, options.scale));
    switch (e.kind) {
      case ElementKind::Text: paint_text(canvas, box, content, options); break;
      case ElementKind::Icon:
        if (options.icon) options.icon(canvas, e.text, content, to_color(box.text.color));
        break;
      case ElementKind::Canvas:
        if (e.paint) e.paint(canvas, box.bounds);
        break;
      case ElementKind::Widget:
        if (e.widget) e.widget->paint(canvas, box, options);
        break;
      case ElementKind::Box: break;
    }
    if (s.overflow != Overflow::Visible && box.end > i + 1) {
      canvas.push_clip(inset(box.bounds, border));
      clip_ends.push_back(box.end);
    }
  }
  for (std::size_t n = clip_ends.size(); n > 0; --n) canvas.pop_clip();
}

}  // namespace kc::ui
