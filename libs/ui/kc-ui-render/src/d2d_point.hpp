// A view point as Direct2D takes it.
#pragma once

#include <d2d1.h>

#include "kc/ui/geometry.hpp"

namespace kc::ui_render::detail {

inline D2D1_POINT_2F point_f(ui::Point p) { return {p.x, p.y}; }

}  // namespace kc::ui_render::detail
