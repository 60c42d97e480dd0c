/*
 * Draws a laid-out tree onto a canvas in one forward pass over its boxes, and reports which areas
 * hold widgets that need animation frames. A box comes before its descendants and its end index is
 * one past the last of them, so a whole subtree is skipped by jumping to that index. Each visible
 * box draws its background, border and content at once. Work that must follow its descendants
 * waits on a stack, which is emptied as the pass reaches each end.
 */
#include "kc/ui/paint.hpp"

#include "sides.hpp"

#include "kc/text/bidi.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kc::ui {

void Widget::paint(Canvas&, const LayoutBox&, const PaintOptions&) const {}
void Widget::paint_over(Canvas&, const LayoutBox&, const PaintOptions&) const {}

namespace {

// The size stops at zero while the origin still moves: a width of 10 with 6 on each side becomes
// 0, at x + 6.
Rect inset(const Rect& r, const Sides& s) {
  return {r.x + s.left, r.y + s.top, std::max(0.0f, r.width - s.left - s.right),
          std::max(0.0f, r.height - s.top - s.bottom)};
}

void paint_border(Canvas& canvas, const Rect& b, const Sides& w, float radius, Color color) {
  const bool uniform = w.top == w.right && w.top == w.bottom && w.top == w.left;
  if (uniform && radius > 0) {
    // The stroke straddles its path, so the path runs half a border inside the bounds. A border of
    // 2 and radius 8 on a 100 by 40 box strokes a 98 by 38 rectangle, 1 in from each edge, with
    // radius 7, which puts the outer edge on the bounds.
    const float half = w.top / 2;
    canvas.stroke_rounded_rect({b.x + half, b.y + half, b.width - w.top, b.height - w.top},
                               std::max(0.0f, radius - half), color, w.top);
    return;
  }
  // Square corners: one filled band per side, the top and bottom ones across the corners.
  if (w.top > 0) canvas.fill_rect({b.x, b.y, b.width, w.top}, color);
  if (w.bottom > 0) canvas.fill_rect({b.x, b.bottom() - w.bottom, b.width, w.bottom}, color);
  // The side bands fill only the height between the top and bottom ones, so a translucent colour
  // is not laid twice in the corners.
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
    // Layout settled the cut with the same measurer, so the canvas draws exactly that. A cut
    // inside an isolated run closes it first: the "…" then goes to the paragraph's reading end.
    std::string shown(e.text.substr(0, box.visible_bytes));
    shown += text::closing_isolates(shown);
    shown += "\xE2\x80\xA6";
    canvas.draw_text(shown, content, params);
  } else {
    canvas.draw_text(e.text, content, params);
  }
}

void paint_focus_ring(Canvas& canvas, const LayoutBox& box, float radius, const PaintOptions& options) {
  const Interaction* interaction = box.element->interaction.get();
  if (!interaction || !interaction->focus_ring) return;
  const float width = kFocusRingWidth * options.scale;
  // The stroke is centred on its rectangle.
  const float out = kFocusRingGap * options.scale + width / 2;
  const Rect& b = box.bounds;
  // Measuring to the middle of the stroke leaves its inner edge exactly the scaled gap away from
  // the box.
  const Rect ring{b.x - out, b.y - out, b.width + 2 * out, b.height + 2 * out};
  const Color color = to_color(*interaction->focus_ring);
  if (radius > 0) {
    // Growing the radius by the same distance keeps the ring's corners concentric with the box's.
    canvas.stroke_rounded_rect(ring, radius + out, color, width);
  } else {
    canvas.stroke_rect(ring, color, width);
  }
}

}  // namespace

// Takes off the border first, then the padding. paint_layout works out its content rectangle in
// the same way, so the two must change together.
Rect content_box(const LayoutBox& box, float scale) {
  const Style& s = box.element->style;
  return inset(inset(box.bounds, sides(s.border, scale)), sides(s.padding, scale));
}

void paint_layout(const Layout& layout, Canvas& canvas, const PaintOptions& options) {
  const auto boxes = layout.boxes();
  // What waits for the end of a box's descendants: a clip to pop, or what a
  // widget draws over its children and the focus ring, drawn once the box's
  // own clip is popped and before those of its ancestors are.
  struct Pending {
    std::uint32_t end;  // one past the box's last descendant
    const LayoutBox* ring = nullptr;
    float radius = 0;
    const LayoutBox* over = nullptr;
  };
  // Subtrees nest, so the entry on top has the smallest end, and checking the back alone is
  // enough.
  std::vector<Pending> pending;
  // Runs and removes the top entry; one with neither ring nor over set stands for a clip to pop.
  const auto finish = [&] {
    const Pending& p = pending.back();
    if (p.ring) {
      paint_focus_ring(canvas, *p.ring, p.radius, options);
    } else if (p.over) {
      p.over->element->widget->paint_over(canvas, *p.over, options);
    } else {
      canvas.pop_clip();
    }
    pending.pop_back();
  };
  for (std::uint32_t i = 0; i < boxes.size(); ++i) {
    while (!pending.empty() && i >= pending.back().end) finish();
    const LayoutBox& box = boxes[i];
    if (box.clip.empty()) {
      // The loop's increment then lands on the end index: a box whose end is 7 sets i to 6, and
      // the next box seen is 7.
      i = box.end - 1;  // nothing of it or its descendants can show
      continue;
    }
    const Element& e = *box.element;
    const Style& s = e.style;
    // Capped at half the shorter side: a radius of 16 on a 40 by 20 box becomes 10.
    const float radius =
        std::min(fixed_px(s.corner_radius, options.scale), std::min(box.bounds.width, box.bounds.height) / 2);
    const Rect shown = intersect(box.bounds, box.clip);
    bool visible = !shown.empty();
    // With no area given, every box that shows within its clip is painted.
    if (visible && options.area) {
      // The focus ring reaches beyond the box; into the area, too.
      const float ring = !options.focused.empty() && e.id == options.focused
                             ? (kFocusRingGap + kFocusRingWidth) * options.scale + 1
                             : 0;
      visible =
          !intersect({shown.x - ring, shown.y - ring, shown.width + 2 * ring, shown.height + 2 * ring}, *options.area)
               .empty();
    }
    if (!visible && s.overflow != Overflow::Visible) {
      i = box.end - 1;  // its descendants show only inside it
      continue;
    }
    if (!visible) continue;  // its descendants may overflow into view
    // When the callback is set it replaces the style's background entirely, so an empty result
    // from it paints none.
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
        if (e.paint) e.paint(canvas, box.bounds, options.scale);
        break;
      case ElementKind::Widget:
        if (e.widget) e.widget->paint(canvas, box, options);
        break;
      case ElementKind::Box: break;
    }
    // These entries run in reverse of the order they are pushed: the clip is popped first, then
    // paint_over draws, and the focus ring comes last, on top of both.
    if (!options.focused.empty() && e.id == options.focused) pending.push_back({box.end, &box, radius});
    if (e.kind == ElementKind::Widget && e.widget) pending.push_back({.end = box.end, .over = &box});
    // A box without descendants needs no clip. The clip lies inside the border but includes the
    // padding, so overflowing children can cover the padding and never the border.
    if (s.overflow != Overflow::Visible && box.end > i + 1) {
      canvas.push_clip(inset(box.bounds, border));
      pending.push_back({box.end});
    }
  }
  while (!pending.empty()) finish();
}

// Gives one rectangle per showing widget that asks for frames; overlapping ones are not merged.
std::vector<Rect> animated_areas(const Layout& layout) {
  std::vector<Rect> areas;
  for (const LayoutBox& box : layout.boxes()) {
    if (box.element->kind != ElementKind::Widget || !box.element->widget ||
        !box.element->widget->needs_animation_frames()) {
      continue;
    }
    const Rect shown = intersect(box.bounds, box.clip);
    if (shown.empty()) continue;
    // Rounds out to whole pixels and adds one more on each side. A shown span from 10.4 to 20.2
    // becomes 9 to 22, a width of 13, before the clip trims it again.
    const float left = std::floor(shown.x) - 1, top = std::floor(shown.y) - 1;
    areas.push_back(
        intersect({left, top, std::ceil(shown.right()) + 1 - left, std::ceil(shown.bottom()) + 1 - top}, box.clip));
  }
  return areas;
}

}  // namespace kc::ui
