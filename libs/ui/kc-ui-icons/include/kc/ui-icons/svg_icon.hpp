// Stroked line icons read from SVG text and drawn on the canvas.
//
// The reader knows the small part of SVG that the interface's icons are drawn
// with: the root's viewBox and stroke-width, <path> with the commands
// M L H V C A Z in absolute and relative form, <rect> (with rx/ry) and
// <circle>. Anything else is refused rather than drawn wrong. Elliptical arcs
// become cubics as they are read, since the canvas has only lines and cubics.
//
// Icons are drawn with round caps, as the canvas strokes every open figure;
// a figure of almost no length (the "!" of a warning) shows as a dot.
// Plain values; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ui/canvas.hpp"
#include "kc/ui/geometry.hpp"

namespace kc::ui_icons {

struct IconGeometry {
  ui::Rect view_box{0, 0, 24, 24};
  float stroke_width = 2;  // in view-box units
  ui::Path path{};         // every figure, in view-box units

  friend bool operator==(const IconGeometry&, const IconGeometry&) = default;
};

struct SvgError {
  std::string message;  // what was refused and where, for the build's own tests
};

[[nodiscard]] std::expected<IconGeometry, SvgError> parse_svg_icon(std::string_view svg);

// The SVG arc from `from` to `to` (radii, x-axis rotation in degrees, the two
// flags) appended to the path's open figure as cubics of at most a quarter
// turn each. Radii too small to reach are scaled up as SVG asks; a zero
// radius gives a straight line and equal end points add nothing.
void append_svg_arc(ui::Path& path, ui::Point from, float rx, float ry, float x_rotation_degrees, bool large_arc,
                    bool sweep, ui::Point to);

// Strokes the icon into the box in the colour: the view box is fitted to the
// box's shorter side and centred, the stroke width scales with it.
void paint_icon(ui::Canvas& canvas, const IconGeometry& icon, const ui::Rect& box, ui::Color color);

}  // namespace kc::ui_icons
