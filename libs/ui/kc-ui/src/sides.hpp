// Per-side lengths in device pixels, shared by layout and painting.
#pragma once

#include "kc/ui/style.hpp"

namespace kc::ui {

struct Sides {
  float top = 0, right = 0, bottom = 0, left = 0;
  [[nodiscard]] float horizontal() const { return left + right; }
  [[nodiscard]] float vertical() const { return top + bottom; }
};

[[nodiscard]] inline Sides sides(const Edges& e, float scale) {
  return {fixed_px(e.top, scale), fixed_px(e.right, scale), fixed_px(e.bottom, scale), fixed_px(e.left, scale)};
}

}  // namespace kc::ui
