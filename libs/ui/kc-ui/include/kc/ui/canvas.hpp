// The drawing surface that painting talks to.
//
// A canvas is handed to the painter for one frame, on the UI thread, and is
// not kept afterwards. Coordinates are device pixels in the current
// transform's space; clips and transforms nest and are undone in the reverse
// order. The Direct2D canvas draws; the recording canvas of the tests keeps
// the calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kc/ui/geometry.hpp"
#include "kc/ui/style.hpp"
#include "kc/ui/text_measurer.hpp"

namespace kc::ui {

// sRGB with straight alpha, every channel 0..1.
struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

[[nodiscard]] Color to_color(const Hsla& hsla);

// An affine map: x' = m11·x + m21·y + dx, y' = m12·x + m22·y + dy (Direct2D's layout).
struct Transform {
  float m11 = 1;
  float m12 = 0;
  float m21 = 0;
  float m22 = 1;
  float dx = 0;
  float dy = 0;

  [[nodiscard]] static Transform translation(float x, float y);
  // Clockwise on screen (y grows downwards), around the centre.
  [[nodiscard]] static Transform rotation(float degrees, Point centre);
  // This map first, then the other.
  [[nodiscard]] Transform then(const Transform& other) const;
  [[nodiscard]] Point apply(Point p) const;

  friend constexpr bool operator==(const Transform&, const Transform&) = default;
};

// Figures of lines and cubic curves; arcs are turned into cubics when added,
// so every canvas only needs those two.
class Path {
public:
  enum class Verb : std::uint8_t { Move, Line, Cubic, Close };
  struct Segment {
    Verb verb = Verb::Move;
    Point c1{};  // Cubic only
    Point c2{};  // Cubic only
    Point to{};  // the end point (Move: the figure's start)
    friend bool operator==(const Segment&, const Segment&) = default;
  };

  Path& move_to(Point p);
  // A line or curve without a figure open starts one at the last point (or the origin).
  Path& line_to(Point p);
  Path& cubic_to(Point c1, Point c2, Point to);
  // Part of the circle around the centre, from start_degrees sweeping sweep_degrees
  // (clockwise on screen when positive), in cubics of at most a quarter turn; joined
  // to the open figure by a line, or starting a figure.
  Path& arc(Point centre, float radius, float start_degrees, float sweep_degrees);
  Path& close();

  [[nodiscard]] std::span<const Segment> segments() const { return segments_; }
  [[nodiscard]] bool empty() const { return segments_.empty(); }

  friend bool operator==(const Path&, const Path&) = default;

private:
  void ensure_figure();

  std::vector<Segment> segments_;
  bool open_ = false;
  Point start_{};
  Point current_{};
};

enum class ReadingDirection : std::uint8_t { LeftToRight, RightToLeft };

// How a text is set: alignment is physical (left is left under right-to-left too).
struct TextParams {
  Font font{};
  float line_height = 0;  // every line is this tall
  Color color{};
  TextAlign align = TextAlign::Left;
  TextWrap wrap = TextWrap::Wrap;
  ReadingDirection direction = ReadingDirection::LeftToRight;
  friend bool operator==(const TextParams&, const TextParams&) = default;
};

class Canvas {
public:
  virtual ~Canvas() = default;

  virtual void fill_rect(const Rect& rect, Color color) = 0;
  // Strokes are centred on the outline.
  virtual void stroke_rect(const Rect& rect, Color color, float width) = 0;
  // The radius is cut to half the shorter side.
  virtual void fill_rounded_rect(const Rect& rect, float radius, Color color) = 0;
  virtual void stroke_rounded_rect(const Rect& rect, float radius, Color color, float width) = 0;
  virtual void fill_ellipse(const Rect& bounds, Color color) = 0;
  virtual void stroke_ellipse(const Rect& bounds, Color color, float width) = 0;
  virtual void fill_path(const Path& path, Color color) = 0;
  // Round caps at both ends of every open figure.
  virtual void stroke_path(const Path& path, Color color, float width) = 0;

  // Intersects the visible area with the rectangle (taken through the current transform).
  virtual void push_clip(const Rect& rect) = 0;
  virtual void pop_clip() = 0;
  // Applied to what is drawn before the transform already in effect.
  virtual void push_transform(const Transform& transform) = 0;
  virtual void pop_transform() = 0;

  // The text set in the box: lines start at its top and wrap at its width.
  virtual void draw_text(std::string_view text, const Rect& box, const TextParams& params) = 0;
};

// The calls above, for the canvases that keep them.
enum class CanvasCall : std::uint8_t {
  FillRect,
  StrokeRect,
  FillRoundedRect,
  StrokeRoundedRect,
  FillEllipse,
  StrokeEllipse,
  FillPath,
  StrokePath,
  PushClip,
  PopClip,
  PushTransform,
  PopTransform,
  Text,
};

}  // namespace kc::ui
