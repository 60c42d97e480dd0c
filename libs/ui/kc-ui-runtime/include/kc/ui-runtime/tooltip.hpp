// Tooltips: the full text of an element that carries one, or of a text cut
// with "…", shown once the pointer has rested on it for the system's hover
// time; kept inside the window and mirrored under right-to-left, and drawn by
// the window's own painting over the tree. The window keeps the state; these
// are the plain parts. UI thread only.
#pragma once

#include <optional>
#include <string>

#include "kc/ui/canvas.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/text_measurer.hpp"

namespace kc::ui_runtime {

// How tooltips look; the application's global of this type, when there is one.
struct TooltipLook {
  ui::Hsla background{0, 0, 0.98f, 1};
  ui::Hsla border{0, 0, 0.8f, 1};
  ui::Hsla text{0, 0, 0.1f, 1};
  std::string family = "IBM Plex Sans";
  friend bool operator==(const TooltipLook&, const TooltipLook&) = default;
};

// What shows a tooltip at a point: the innermost box under it whose
// interaction carries a tooltip text, or that shows a text cut with "…" (its
// whole text, then).
struct TooltipSource {
  std::string text;
  ui::Rect anchor{};  // that box
  friend bool operator==(const TooltipSource&, const TooltipSource&) = default;
};
[[nodiscard]] std::optional<TooltipSource> tooltip_at(const ui::Layout& layout, ui::Point at);

// Logical pixels: the text's size and line, the padding round it, the
// widest a tooltip gets, its distance from the window's edges and how far
// below the pointer it starts (the height of the cursor).
inline constexpr float kTooltipTextPx = 12;
inline constexpr float kTooltipLinePx = 16;
inline constexpr float kTooltipPaddingX = 8;
inline constexpr float kTooltipPaddingY = 4;
inline constexpr float kTooltipMaxWidthPx = 400;
inline constexpr float kTooltipMarginPx = 4;
inline constexpr float kTooltipBelowPointerPx = 20;

// Where a tooltip of `size` goes for the pointer, in a window of `window`
// (device pixels): its top kTooltipBelowPointerPx under the pointer, or its
// bottom above the pointer when there is no room below; its start edge at
// the pointer (the left one, the right one under right-to-left); then moved
// back inside the window by the margin where it would cross an edge.
[[nodiscard]] ui::Rect place_tooltip(ui::Point pointer, ui::Size size, ui::Size window, ui::ReadingDirection direction,
                                     float scale);

// A tooltip laid out for showing.
struct Tooltip {
  std::string text;
  ui::Rect bounds{};  // device pixels
  ui::ReadingDirection direction = ui::ReadingDirection::LeftToRight;
  float scale = 1;
  TooltipLook look{};
};
[[nodiscard]] Tooltip lay_out_tooltip(std::string text, ui::Point pointer, ui::Size window,
                                      ui::ReadingDirection direction, float scale, const TooltipLook& look,
                                      ui::TextMeasurer& measurer);
void paint_tooltip(ui::Canvas& canvas, const Tooltip& tooltip);

}  // namespace kc::ui_runtime
