/*
 * Finds the tooltip text for a position, lays it out as a box near the pointer and paints that
 * box. The Tooltip carries its look, scale and direction, so painting needs nothing more than a
 * canvas. Measuring and painting must use the same font and padding, or the text would wrap
 * differently from the box made for it.
 */
#include "kc/ui-runtime/tooltip.hpp"

#include <algorithm>
#include <cmath>

namespace kc::ui_runtime {

namespace {

ui::Font tooltip_font(const Tooltip& tooltip) { return {tooltip.look.family, kTooltipTextPx * tooltip.scale, 400}; }

ui::TextParams text_params(const Tooltip& tooltip) {
  const bool rtl = tooltip.direction == ui::ReadingDirection::RightToLeft;
  return {.font = tooltip_font(tooltip),
          .line_height = kTooltipLinePx * tooltip.scale,
          .color = ui::to_color(tooltip.look.text),
          .align = rtl ? ui::TextAlign::Right : ui::TextAlign::Left,
          .wrap = ui::TextWrap::Wrap,
          .direction = tooltip.direction};
}

}  // namespace

// The nearest box wins. On one box its own tooltip goes before its truncated text, but a truncated
// child goes before a tooltip set on its parent.
std::optional<TooltipSource> tooltip_at(const ui::Layout& layout, ui::Point at) {
  const auto boxes = layout.boxes();
  for (auto index = layout.box_at(at); index;) {
    const ui::LayoutBox& box = boxes[*index];
    if (const ui::Interaction* interaction = box.element->interaction.get();
        interaction && !interaction->tooltip.empty()) {
      return TooltipSource{interaction->tooltip, box.bounds};
    }
    if (box.truncated()) return TooltipSource{box.element->text, box.bounds};
    if (box.parent < 0) break;
    index = static_cast<std::size_t>(box.parent);
  }
  return std::nullopt;
}

ui::Rect place_tooltip(ui::Point pointer, ui::Size size, ui::Size window, ui::ReadingDirection direction, float scale) {
  const float margin = kTooltipMarginPx * scale;
  const float below = pointer.y + kTooltipBelowPointerPx * scale;
  // Goes above the pointer when the space below, less the margin, is too small.
  const float y = below + size.height <= window.height - margin ? below : pointer.y - size.height;
  const float x = direction == ui::ReadingDirection::RightToLeft ? pointer.x - size.width : pointer.x;
  // The far limit first: one wider than the window keeps its left edge in view.
  const auto inside = [margin](float at, float extent, float limit) {
    // With a margin of 4, a limit of 100 and an extent of 120 the far limit gives -24, and the
    // margin then wins with 4.
    return std::max(margin, std::min(at, limit - margin - extent));
  };
  return {std::round(inside(x, size.width, window.width)), std::round(inside(y, size.height, window.height)),
          size.width, size.height};
}

Tooltip lay_out_tooltip(std::string text, ui::Point pointer, ui::Size window, ui::ReadingDirection direction,
                        float scale, const TooltipLook& look, ui::TextMeasurer& measurer) {
  Tooltip tooltip{.text = std::move(text), .direction = direction, .scale = scale, .look = look};
  const float pad_x = kTooltipPaddingX * scale, pad_y = kTooltipPaddingY * scale;
  // Margins and padding come off first so that the whole box fits the window; a very narrow window
  // gives 0, not a negative width.
  const float widest =
      std::max(0.0f, std::min(kTooltipMaxWidthPx * scale, window.width - 2 * kTooltipMarginPx * scale) - 2 * pad_x);
  const ui::TextExtent extent = measurer.measure(tooltip.text, tooltip_font(tooltip), widest);
  // Rounded up so that a lost fraction does not wrap the text again when it is painted. An empty
  // text still gets the height of one line.
  const ui::Size size{std::ceil(std::min(extent.width, widest)) + 2 * pad_x,
                      static_cast<float>(std::max(extent.lines, 1)) * kTooltipLinePx * scale + 2 * pad_y};
  tooltip.bounds = place_tooltip(pointer, size, window, direction, scale);
  return tooltip;
}

void paint_tooltip(ui::Canvas& canvas, const Tooltip& tooltip) {
  const float s = tooltip.scale;
  const ui::Rect& b = tooltip.bounds;
  canvas.fill_rounded_rect(b, 4 * s, ui::to_color(tooltip.look.background));
  // The path runs half a stroke inside the bounds, and its radius shrinks by the same half, from
  // 4s to 3.5s, to stay concentric with the fill.
  canvas.stroke_rounded_rect({b.x + s / 2, b.y + s / 2, b.width - s, b.height - s}, 4 * s - s / 2,
                             ui::to_color(tooltip.look.border), s);
  const float pad_x = kTooltipPaddingX * s, pad_y = kTooltipPaddingY * s;
  canvas.draw_text(tooltip.text, {b.x + pad_x, b.y + pad_y, b.width - 2 * pad_x, b.height - 2 * pad_y},
                   text_params(tooltip));
}

}  // namespace kc::ui_runtime
