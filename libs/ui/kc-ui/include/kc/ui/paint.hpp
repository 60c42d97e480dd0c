// Painting a laid-out tree onto a canvas.
//
// paint_layout runs on the UI thread right after compute_layout, with the
// layout's own scale. Boxes paint in layout order: background, border, then
// the element's content (text, icon, paint callback or widget), then the
// children, clipped to the padding box when the box clips its overflow, then
// the focus ring of the focused element over all of them, clipped as the box
// itself is. Nothing is kept between calls.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "kc/ui/canvas.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui {

// Draws a named icon into its content box in the text colour.
using IconPainter = std::function<void(Canvas&, std::string_view name, const Rect& box, Color color)>;

struct PaintOptions {
  float scale = 1;  // the scale the layout was computed at
  ReadingDirection direction = ReadingDirection::LeftToRight;
  IconPainter icon{};  // none: icons leave their box empty
  // A box's background in place of its style's (hover and press colours); none: the style's.
  std::function<std::optional<Hsla>(const LayoutBox&)> background{};
  // The element that shows the keyboard focus ring, in its Interaction's
  // focus_ring colour; empty: none does.
  std::string_view focused{};
  // Set: only the boxes that reach into this area (device pixels) paint, for
  // a frame that redraws part of the window; the caller clips to it.
  std::optional<Rect> area{};
};

// The keyboard focus ring: a line kFocusRingWidth px wide whose inner edge
// lies kFocusRingGap px outside the border box, following its corners.
inline constexpr float kFocusRingGap = 1;
inline constexpr float kFocusRingWidth = 2;

// The border box less border and padding.
[[nodiscard]] Rect content_box(const LayoutBox& box, float scale);

void paint_layout(const Layout& layout, Canvas& canvas, const PaintOptions& options);

// What an animation frame paints again: the visible part of each box whose
// widget needs animation frames, grown by a pixel for its antialiased edge
// and rounded out to whole pixels. Empty while nothing animates.
[[nodiscard]] std::vector<Rect> animated_areas(const Layout& layout);

}  // namespace kc::ui
