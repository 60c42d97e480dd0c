// What the theme operations and the view components need of the application:
// the global theme, the layout-direction global and the window redraw.
//
// The application runtime implements it over its own globals; the interface
// is this narrow so the theme code stays testable without windows. UI thread
// only, like the globals behind it.
#pragma once

#include <cstdint>
#include <optional>

#include "kc/ui-theme/palette.hpp"
#include "kc/ui-theme/theme.hpp"
#include "kc/ui/canvas.hpp"

namespace kc::ui_theme {

// The application-wide layout direction is the view layer's reading
// direction, whose numbers (left-to-right 0, right-to-left 1) are those of the
// interface language (en 0, ar 1), so a locale maps onto it unchanged.
using LayoutDirection = ui::ReadingDirection;
static_assert(static_cast<int>(LayoutDirection::RightToLeft) == 1);

class ThemeContext {
public:
  virtual ~ThemeContext() = default;

  // The global theme; null until it is first created.
  [[nodiscard]] virtual const Theme* theme() const = 0;
  virtual void set_theme(Theme theme) = 0;
  // The library's own change notification, after the theme's fonts or colours changed.
  virtual void theme_changed() = 0;

  // Absent until first set; readers take absent as left-to-right.
  [[nodiscard]] virtual std::optional<LayoutDirection> layout_direction() const = 0;
  // Replaces the global and notifies its observers.
  virtual void set_layout_direction(LayoutDirection direction) = 0;

  // Queues a redraw of every open window.
  virtual void refresh_windows() = 0;
};

// The palette of the theme's mode: dark for a dark theme, light otherwise
// (also before any theme exists).
[[nodiscard]] Palette palette_for(const ThemeContext& context);
[[nodiscard]] bool right_to_left(const ThemeContext& context);

}  // namespace kc::ui_theme
