// Plain geometry in device pixels (the window's pixels after DPI scaling).
#pragma once

#include <algorithm>

namespace kc::ui {

// How much wider than its box content may be and still count as fitting. A
// box sized to its content is the content's width plus padding and border,
// and the width its content is then laid out at that sum less them again,
// which float arithmetic can leave a rounding short of what the content
// measured. Layout breaks text and flex lines, and drawing breaks text, at
// the width plus this slack, so that they agree and content laid out at its
// own width stays whole.
inline constexpr float kFitSlack = 0.05f;

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  [[nodiscard]] float right() const { return x + width; }
  [[nodiscard]] float bottom() const { return y + height; }
  [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
  // Half-open, so that two boxes sharing an edge never both claim a point on it.
  [[nodiscard]] bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }

  friend bool operator==(const Rect&, const Rect&) = default;
};

[[nodiscard]] inline Rect intersect(const Rect& a, const Rect& b) {
  const float left = std::max(a.x, b.x);
  const float top = std::max(a.y, b.y);
  const float right = std::min(a.right(), b.right());
  const float bottom = std::min(a.bottom(), b.bottom());
  return {left, top, std::max(0.0f, right - left), std::max(0.0f, bottom - top)};
}

}  // namespace kc::ui
