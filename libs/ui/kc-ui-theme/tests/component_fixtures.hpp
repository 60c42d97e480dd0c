// One small view per component, in a given theme and direction, for the
// golden images. Arabic texts under right-to-left, English otherwise.
#pragma once

#include <span>
#include <string_view>

#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/geometry.hpp"

namespace kc::ui_theme::fixtures {

struct Fixture {
  std::string_view name;
  ui::Size size;  // logical pixels
  ui::Element (*build)(const ThemeContext& context);
};

[[nodiscard]] std::span<const Fixture> component_fixtures();

}  // namespace kc::ui_theme::fixtures
