// Scroll viewports as input and painting see them: the axis a box scrolls
// on, and where its thumb lies.
//
// The thumb runs in a gutter inside the viewport's border box: along the end
// side for a vertical viewport (the right, the left under right-to-left), along
// the bottom for a horizontal one. Its length shows how much of the content
// is in view, never less than kScrollThumbMinPx. Pure geometry of a layout box.
#pragma once

#include <cstdint>
#include <optional>

#include "kc/ui/canvas.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/style.hpp"

namespace kc::ui {

enum class ScrollAxis : std::uint8_t { None, Vertical, Horizontal };

[[nodiscard]] constexpr ScrollAxis scroll_axis(const Style& style) {
  switch (style.overflow) {
    case Overflow::ScrollY: return ScrollAxis::Vertical;
    case Overflow::ScrollX: return ScrollAxis::Horizontal;
    default: return ScrollAxis::None;
  }
}

// Logical pixels.
inline constexpr float kScrollGutterPx = 10;
inline constexpr float kScrollThumbPx = 6;
inline constexpr float kScrollThumbMinPx = 24;

struct ScrollThumb {
  ScrollAxis axis = ScrollAxis::None;
  Rect gutter{};          // the strip the thumb runs in, which takes the pointer
  Rect thumb{};           // the drawn thumb
  float travel = 0;       // device pixels the thumb moves from one end of the range to the other
  bool mirrored = false;  // horizontal, offset 0 at the right: the thumb moves left as the offset grows
};

// None when the box is no viewport or its content fits.
[[nodiscard]] std::optional<ScrollThumb> scroll_thumb(const LayoutBox& box, float scale, ReadingDirection direction);

}  // namespace kc::ui
