// Readable geometry in test failures.
#pragma once

#include <ostream>

#include "kc/ui/geometry.hpp"

namespace kc::ui {
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace kc::ui
