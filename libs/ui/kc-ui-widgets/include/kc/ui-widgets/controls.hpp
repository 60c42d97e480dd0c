// Buttons, switches, radio groups, the spinner and alerts.
//
// Colours come from the theme's colour roles at build time (the interface
// paints its palette over them), sizes are rem. Under right-to-left the rows
// inside a control run from the right. UI thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kc/ui-widgets/control.hpp"

namespace kc::ui_widgets {

// A built-in icon (an "icons/<name>.svg" name), square, drawn in the text
// colour in effect by the widget itself, so any canvas shows it.
[[nodiscard]] ui::Element icon(std::string name, ui::Length size = ui::rem(1));

// Time for the spinner: what it turns by. The default reads the steady clock.
using AnimationClock = std::function<std::chrono::nanoseconds()>;

// One turn every 0.8 s, clockwise, in degrees from 0 up to 360.
[[nodiscard]] float spinner_angle(std::chrono::nanoseconds elapsed);

struct SpinnerProps {
  ui::Length size = ui::rem(1);
  std::optional<ui::Hsla> color{};  // absent: the text colour in effect
  AnimationClock clock{};
};
// The loader icon, turned at paint time by the clock.
[[nodiscard]] ui::Element spinner(SpinnerProps props = {});

enum class ButtonVariant : std::uint8_t { Primary, Outline, Ghost };
enum class ButtonSize : std::uint8_t { Medium, Small };

struct ButtonProps {
  std::string id;
  ui::ElementText label;
  ButtonVariant variant = ButtonVariant::Outline;
  ButtonSize size = ButtonSize::Medium;
  bool disabled = false;
  // Shows the spinner before the label and takes no clicks.
  bool loading = false;
  // Disabled for its own action, which runs, without the spinner: like
  // loading it keeps the focus (ui::Interaction::busy).
  bool busy = false;
  PointerState pointer{};
  std::function<void()> on_click{};
  AnimationClock clock{};
  // Shared with the buttons that take this one's place (ui::Interaction::focus_slot).
  std::string focus_slot{};
  // Goes with nothing in its place once its action is done: the focus goes
  // on to the next control (ui::Interaction::focus_moves_on).
  bool focus_moves_on = false;
};
// Callers may change the returned element's padding, height and minimum width.
[[nodiscard]] ui::Element button(const ui_theme::ThemeContext& context, ButtonProps props);

struct SwitchProps {
  std::string id;
  bool on = false;
  bool disabled = false;
  std::optional<ui::Hsla> on_color{};  // absent: the theme's primary colour
  PointerState pointer{};
  // Gets the value the user asks for, the opposite of `on`; the switch keeps
  // showing `on` until the caller builds it again with another value.
  std::function<void(bool)> on_change{};
};
[[nodiscard]] ui::Element switch_control(const ui_theme::ThemeContext& context, SwitchProps props);

struct RadioGroupProps {
  std::string id;  // the options are "<id>-0", "<id>-1", ...
  std::vector<ui::ElementText> options;
  std::optional<std::size_t> selected{};
  bool disabled = false;
  const PointerTargets* pointer = nullptr;
  std::function<void(std::size_t)> on_change{};  // the clicked option's index
};
// The options one under the other.
[[nodiscard]] ui::Element radio_group(const ui_theme::ThemeContext& context, RadioGroupProps props);

enum class AlertVariant : std::uint8_t { Warning, Error };

struct AlertProps {
  std::string id;
  AlertVariant variant = AlertVariant::Warning;
  std::string icon;  // an icon name ("icons/triangle-alert.svg")
  ui::ElementText message;
};
// A full-width notice: icon and message, no title, no close.
[[nodiscard]] ui::Element alert(const ui_theme::ThemeContext& context, AlertProps props);

}  // namespace kc::ui_widgets
