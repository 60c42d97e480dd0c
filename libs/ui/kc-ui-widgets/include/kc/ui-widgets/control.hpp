// What makes an element interactive, and finding it under the pointer.
//
// Widgets are element-tree builders: a view passes in the state to show
// (value, disabled, hovered, pressed) and the handlers, and gets back an
// element whose Interaction holds the click handler, for the runtime's
// pointer dispatch. The pointer state itself lives with the window, keyed by
// element id, and comes back into the next build; a control never changes
// what it shows by itself. Trees are built on the UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kc/ui-runtime/pointer.hpp"
#include "kc/ui-theme/theme.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/interaction.hpp"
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

// The interaction every control carries: its click handler, which runs only
// while the control is enabled (not disabled, not loading), and the pointer
// claimed in any case, so that a control on the title bar never drags the
// window. Hover and press backgrounds, set only while the control is enabled,
// let the window repaint them without a rebuild.
[[nodiscard]] ui::Interaction control_interaction(std::function<void()> on_click, bool enabled,
                                                  std::optional<ui::Hsla> hover_background = std::nullopt,
                                                  std::optional<ui::Hsla> pressed_background = std::nullopt);

// The same interaction for a control the keyboard reaches: a Tab stop while
// it is enabled, ringed in the theme's focus colour while it holds the focus.
[[nodiscard]] ui::Interaction focusable(ui::Interaction interaction, const ui_theme::Theme& theme);

// The title bar's buttons are found by the area their interaction names, so
// the runtime's frame hit test sees them too (Windows offers its snap layouts
// over the maximise button).
using ui_runtime::caption_button_at;
using ui_runtime::CaptionButton;

// The theme in effect, or the library's default light theme before one exists.
[[nodiscard]] const ui_theme::Theme& theme_of(const ui_theme::ThemeContext& context);

}  // namespace kc::ui_widgets
