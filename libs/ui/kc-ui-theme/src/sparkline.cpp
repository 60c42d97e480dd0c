/*
 * Turns a history of samples into rectangles and polylines and paints them. The geometry is
 * computed apart from any canvas, so it can be checked without drawing; painting recomputes it
 * from the bounds and scale of each draw. The element's closure owns the sparkline state, and
 * latency_sparkline prepares that state from the theme.
 */
#include "kc/ui-theme/sparkline.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "kc/ui-theme/theme_context.hpp"

namespace kc::ui_theme {

SparklineShapes sparkline_shapes(const Sparkline& sparkline, const ui::Rect& bounds, float scale) {
  const float bottom = bounds.bottom();
  SparklineShapes shapes;
  const float baseline = kSparklineBaseline * scale;
  shapes.baseline = {bounds.x, bottom - baseline, bounds.width, baseline};

  const std::vector<std::optional<float>>& history = sparkline.history;
  const std::size_t n = history.size();
  // One sample has no spacing, as n - 1 would be a zero divisor below, so only the baseline is
  // drawn.
  if (n < 2) return shapes;

  // Starting from the floor keeps small values low: with a floor of 20, a history that peaks at 5
  // reaches a quarter of the usable height.
  float max = sparkline.floor;
  for (const std::optional<float>& v : history) {
    if (v && !std::isnan(*v)) max = std::max(max, *v);
  }

  // Samples spread evenly from edge to edge. With five over a width of 200, the second lies 50
  // from the left, or 150 under right-to-left.
  const auto x_of = [&](std::size_t i) {
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    return bounds.x + (sparkline.right_to_left ? 1 - t : t) * bounds.width;
  };
  // With height 28, scale 1 and a maximum of 20, a value of 10 lies 13 above the bottom and a
  // value of 20 lies 26 above it.
  const auto y_of = [&](float v) {
    // A scale of zero (no floor, only zeros) would divide by zero: the values sit on the bottom.
    // fmin, as it takes 1 for a value that is not a number, keeps the line inside the bounds.
    const float ratio = max > 0 ? std::fmin(v / max, 1.0f) : 0.0f;
    // The top keeps room for the stroke's upper half and a little air.
    return bottom - ratio * (bounds.height - 2 * scale);
  };

  bool in_run = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!history[i]) {
      // Ends the run, so the line never bridges a lost sample.
      in_run = false;
      const float width = kSparklineTickWidth * scale;
      const float height = kSparklineTickHeight * scale;
      shapes.gap_ticks.push_back({x_of(i) - width / 2, bottom - height, width, height});
      continue;
    }
    // A run is opened only when a value is about to enter it, so none is empty; paint_sparkline
    // relies on that when it takes the front point.
    if (!in_run) shapes.line.emplace_back();
    shapes.line.back().push_back({x_of(i), y_of(*history[i])});
    in_run = true;
  }
  return shapes;
}

void paint_sparkline(const Sparkline& sparkline, ui::Canvas& canvas, const ui::Rect& bounds, float scale) {
  const SparklineShapes shapes = sparkline_shapes(sparkline, bounds, scale);
  canvas.fill_rect(shapes.baseline, ui::to_color(sparkline.baseline_color));
  ui::Path path;
  for (const std::vector<ui::Point>& run : shapes.line) {
    path.move_to(run.front());
    for (std::size_t i = 1; i < run.size(); ++i) path.line_to(run[i]);
  }
  // The path is empty when every sample was lost or there were fewer than two.
  if (!path.empty()) canvas.stroke_path(path, ui::to_color(sparkline.line_color), kSparklineStrokeWidth * scale);
  const ui::Color gap = ui::to_color(sparkline.gap_color);
  for (const ui::Rect& tick : shapes.gap_ticks) canvas.fill_rect(tick, gap);
}

ui::Element sparkline(Sparkline state, ui::Style style) {
  // The state moves into the closure, which only reads it, so the element can be drawn repeatedly
  // after the caller's copy is gone.
  return ui::canvas([state = std::move(state)](ui::Canvas& canvas, const ui::Rect& bounds,
                                               float scale) { paint_sparkline(state, canvas, bounds, scale); },
                    std::move(style));
}

Sparkline latency_sparkline(std::vector<std::optional<float>> history, const ThemeContext& context) {
  const Palette palette = palette_for(context);
  return Sparkline{
      .history = std::move(history),
      .baseline_color = palette.border,
      .line_color = palette.accent,
      .gap_color = palette.danger,
      .floor = kLatencyFloorMs,
      .right_to_left = right_to_left(context),
  };
}

}  // namespace kc::ui_theme
