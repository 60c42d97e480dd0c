/*
 * Works out where a box's scroll thumb and its gutter lie, from the box's bounds, scroll offset
 * and scroll range. The gutter runs along the right or left edge for vertical scrolling and along
 * the bottom otherwise.
 */
#include "kc/ui/scroll.hpp"

#include <algorithm>

namespace kc::ui {

std::optional<ScrollThumb> scroll_thumb(const LayoutBox& box, float scale, ReadingDirection direction) {
  const ScrollAxis axis = scroll_axis(box.element->style);
  // A positive range is also what keeps the division for progress valid.
  if (axis == ScrollAxis::None || box.scroll_max <= 0) return std::nullopt;
  const Rect& b = box.bounds;
  const float gutter = kScrollGutterPx * scale;
  const float thickness = kScrollThumbPx * scale;
  const float margin = (gutter - thickness) / 2;
  const float progress = std::clamp(box.scroll_offset / box.scroll_max, 0.0f, 1.0f);
  ScrollThumb t{.axis = axis};
  if (axis == ScrollAxis::Vertical) {
    // The thumb's share of the track is the visible share of the content. A height of 200 with a
    // range of 600 gives 50, if the minimum is no larger, leaving 150 of travel; an offset of 300
    // puts the thumb 75 down.
    const float length = std::max(kScrollThumbMinPx * scale, b.height * b.height / (b.height + box.scroll_max));
    t.travel = std::max(0.0f, b.height - length);
    const bool left = direction == ReadingDirection::RightToLeft;
    t.gutter = {left ? b.x : b.right() - gutter, b.y, gutter, b.height};
    t.thumb = {t.gutter.x + margin, b.y + t.travel * progress, thickness, length};
  } else {
    const float length = std::max(kScrollThumbMinPx * scale, b.width * b.width / (b.width + box.scroll_max));
    t.travel = std::max(0.0f, b.width - length);
    t.mirrored = box.element->style.mirrored_scroll;
    t.gutter = {b.x, b.bottom() - gutter, b.width, gutter};
    // When mirrored, offset 0 sits at the right end and scrolling moves the thumb left.
    const float x = t.mirrored ? b.right() - length - t.travel * progress : b.x + t.travel * progress;
    t.thumb = {x, t.gutter.y + margin, length, thickness};
  }
  return t;
}

}  // namespace kc::ui
