// A small latency history chart: a baseline, a line through the measured
// values and a tick under every lost sample.
//
// The element owns its copy of the history for one draw and is rebuilt with
// every render of its parent; it draws into whatever bounds the layout gives
// it and holds no text. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include "kc/ui/canvas.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/style.hpp"

namespace kc::ui_theme {

using ui::Hsla;

struct Sparkline {
  std::vector<std::optional<float>> history;  // oldest first; absent: a lost sample
  Hsla baseline_color{};
  Hsla line_color{};
  Hsla gap_color{};
  float floor = 0;             // the smallest full-scale value
  bool right_to_left = false;  // oldest at the right edge
};

// Logical pixels, multiplied by the scale when drawn: the line's stroke, the
// baseline's height and the gap ticks' width and height.
inline constexpr float kSparklineStrokeWidth = 1.5f;
inline constexpr float kSparklineBaseline = 1;
inline constexpr float kSparklineTickWidth = 2;
inline constexpr float kSparklineTickHeight = 6;

// What a sparkline draws in the given bounds (device pixels) at the scale, in
// drawing order: the baseline, the line (one sub-path per run of measured
// values, each stroked kSparklineStrokeWidth × scale wide), then the gap ticks.
struct SparklineShapes {
  ui::Rect baseline{};
  std::vector<std::vector<ui::Point>> line{};
  std::vector<ui::Rect> gap_ticks{};
};

[[nodiscard]] SparklineShapes sparkline_shapes(const Sparkline& sparkline, const ui::Rect& bounds, float scale = 1);

// Draws the shapes: the baseline and ticks filled, the line as one path.
void paint_sparkline(const Sparkline& sparkline, ui::Canvas& canvas, const ui::Rect& bounds, float scale = 1);

// The element that draws the sparkline into its bounds; the caller sizes it
// through the style (the quality rows: full width, 28 px high).
[[nodiscard]] ui::Element sparkline(Sparkline state, ui::Style style = {});

class ThemeContext;

// Latencies under this many milliseconds never reach the top of the chart.
inline constexpr float kLatencyFloorMs = 20;

// A latency history in milliseconds as the quality rows draw it: baseline in
// `border`, line in `accent`, lost probes in `danger`, the current direction.
[[nodiscard]] Sparkline latency_sparkline(std::vector<std::optional<float>> history, const ThemeContext& context);

}  // namespace kc::ui_theme
