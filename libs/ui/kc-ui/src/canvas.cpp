/*
 * Converts palette colours to RGB, builds 2D affine transforms and records paths as lists of
 * segments. A path remembers whether a figure is open, where it began and where the pen stands,
 * and the drawing calls read and update these. Lines and curves open a figure at the pen when none
 * is open, and arcs are stored as cubics.
 */
#include "kc/ui/canvas.hpp"

#include <cmath>
#include <numbers>

namespace kc::ui {

namespace {

// Wrapping t into one turn lets the caller pass hues shifted by a third either way: -1/3 becomes
// 2/3.
float hue_channel(float p, float q, float t) {
  t -= std::floor(t);
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

constexpr float kRadiansPerDegree = std::numbers::pi_v<float> / 180;

}  // namespace

Color to_color(const Hsla& c) {
  if (c.s <= 0) return {c.l, c.l, c.l, c.a};
  // Pure red (h 0, s 1, l 0.5) gives q = 1 and p = 0: red, sampled at 1/3, gets q; green at 0 and
  // blue at 2/3 get p.
  const float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
  const float p = 2 * c.l - q;
  return {hue_channel(p, q, c.h + 1.0f / 3), hue_channel(p, q, c.h), hue_channel(p, q, c.h - 1.0f / 3), c.a};
}

Transform Transform::translation(float x, float y) { return {1, 0, 0, 1, x, y}; }

Transform Transform::rotation(float degrees, Point centre) {
  const float a = degrees * kRadiansPerDegree;
  const float cos = std::cos(a), sin = std::sin(a);
  // Around the origin, then moved so that the centre stays where it is.
  return {cos, sin, -sin, cos, centre.x - cos * centre.x + sin * centre.y, centre.y - sin * centre.x - cos * centre.y};
}

// Applies this transform first and `o` second.
Transform Transform::then(const Transform& o) const {
  return {m11 * o.m11 + m12 * o.m21, m11 * o.m12 + m12 * o.m22,      m21 * o.m11 + m22 * o.m21,
          m21 * o.m12 + m22 * o.m22, dx * o.m11 + dy * o.m21 + o.dx, dx * o.m12 + dy * o.m22 + o.dy};
}

Point Transform::apply(Point p) const { return {m11 * p.x + m21 * p.y + dx, m12 * p.x + m22 * p.y + dy}; }

Path& Path::move_to(Point p) {
  segments_.push_back({.verb = Verb::Move, .to = p});
  open_ = true;
  start_ = current_ = p;
  return *this;
}

void Path::ensure_figure() {
  if (!open_) move_to(current_);
}

Path& Path::line_to(Point p) {
  ensure_figure();
  segments_.push_back({.verb = Verb::Line, .to = p});
  current_ = p;
  return *this;
}

Path& Path::cubic_to(Point c1, Point c2, Point to) {
  ensure_figure();
  segments_.push_back({.verb = Verb::Cubic, .c1 = c1, .c2 = c2, .to = to});
  current_ = to;
  return *this;
}

Path& Path::arc(Point centre, float radius, float start_degrees, float sweep_degrees) {
  const auto on_circle = [&](float a) {
    return Point{centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
  };
  float a = start_degrees * kRadiansPerDegree;
  const Point first = on_circle(a);
  if (!open_) {
    move_to(first);
  } else if (std::abs(first.x - current_.x) > 1e-3f || std::abs(first.y - current_.y) > 1e-3f) {
    line_to(first);
  }
  // One cubic covers about 90 degrees at most: 100 makes two of 50. The small subtraction keeps a
  // rounding error from adding a piece, and the minimum of one avoids a division by zero for a
  // sweep of 0.
  const int arcs = std::max(1, static_cast<int>(std::ceil(std::abs(sweep_degrees) / 90 - 1e-4f)));
  const float step = sweep_degrees * kRadiansPerDegree / static_cast<float>(arcs);
  // The control points' distance along the tangents that keeps a cubic closest to the circle.
  const float k = 4.0f / 3 * std::tan(step / 4) * radius;
  for (int i = 0; i < arcs; ++i) {
    const float b = a + step;
    const Point p0 = on_circle(a), p3 = on_circle(b);
    cubic_to({p0.x - k * std::sin(a), p0.y + k * std::cos(a)}, {p3.x + k * std::sin(b), p3.y - k * std::cos(b)}, p3);
    a = b;
  }
  return *this;
}

// The pen returns to the figure's start, so a line drawn next opens a new figure there; closing
// twice adds nothing.
Path& Path::close() {
  if (open_) {
    segments_.push_back({.verb = Verb::Close, .to = start_});
    open_ = false;
    current_ = start_;
  }
  return *this;
}

}  // namespace kc::ui
