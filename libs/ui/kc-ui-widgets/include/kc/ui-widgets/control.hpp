// What makes an element interactive, and finding it under the pointer.
//
// Widgets are element-tree builders: a view passes in the state to show
// (value, disabled, hovered, pressed) and the handlers, and gets back an
// element whose behaviour object, a Control, holds the click handler. The
// pointer state itself lives with the window host, keyed by element id, and
// comes back into the next build; a control never changes what it shows by
// itself. Trees are built and dispatched on the UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kc/ui-theme/theme.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui_widgets {

struct PointerState {
  bool hovered = false;
  bool pressed = false;
};

// The ids the window host last saw under the pointer and holding the button.
struct PointerTargets {
  std::string hovered{};
  std::string pressed{};

  [[nodiscard]] PointerState of(std::string_view id) const {
    return {.hovered = !id.empty() && hovered == id, .pressed = !id.empty() && pressed == id};
  }
};

// The behaviour of an interactive element. A disabled control, or one
// without a handler, takes clicks without doing anything.
class Control : public ui::Widget {
public:
  Control(std::function<void()> on_click, bool enabled) : on_click_(std::move(on_click)), enabled_(enabled) {}

  [[nodiscard]] ui::Size content_size(ui::TextMeasurer&, float) const override { return {}; }
  [[nodiscard]] bool enabled() const { return enabled_ && on_click_ != nullptr; }
  void click() const {
    if (enabled()) on_click_();
  }

private:
  std::function<void()> on_click_;
  bool enabled_;
};

struct ControlHit {
  std::string_view id;
  const Control* control = nullptr;
};

// The control under the point: the element hit testing finds, or its nearest
// ancestor that is a control.
[[nodiscard]] std::optional<ControlHit> control_at(const ui::Layout& layout, ui::Point p);

// Clicks the control under the point; false when there is none or it is disabled.
bool click_at(const ui::Layout& layout, ui::Point p);

// Moves the innermost scroll view under the point by the wheel's distance in
// device pixels (positive scrolls the content up); false when there is none.
bool wheel_at(const ui::Layout& layout, ui::Point p, float delta, ui::ScrollOffsets& offsets);

// What the window's non-client hit test should answer for a point: the title
// bar drags the window except where a control sits on it.
enum class WindowArea : std::uint8_t { Client, Caption, Minimize, Maximize, Close };
[[nodiscard]] WindowArea window_area_at(const ui::Layout& layout, ui::Point p);

// True while the laid-out tree holds a spinner, which needs a redraw every frame.
[[nodiscard]] bool needs_animation_frames(const ui::Layout& layout);

// The theme in effect, or the library's default light theme before one exists.
[[nodiscard]] const ui_theme::Theme& theme_of(const ui_theme::ThemeContext& context);

}  // namespace kc::ui_widgets
