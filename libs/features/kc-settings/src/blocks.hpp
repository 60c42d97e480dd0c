// The building blocks the Settings page's sections share.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "kc/settings/settings_view.hpp"
#include "kc/ui/element.hpp"

namespace kc::settings::detail {

enum class TextKind : std::uint8_t { Title, Hint, Notice };
// Text in one of the page's three styles, aligned to the reading start.
[[nodiscard]] ui::Element styled_text(ui::ElementText content, TextKind kind, const ViewContext& context);

// Title over hint, taking the rest of its row.
[[nodiscard]] ui::Element setting_text(ui::ElementText title, ui::ElementText hint, const ViewContext& context);
// How a value that does not fit its row is shown: wrapped, or on one line
// cut with "…" at most 60% of the row wide (text from outside, of any length).
enum class ValueFit : std::uint8_t { Wrap, Cut };
// A list row: the label takes the rest of the row, the value follows.
[[nodiscard]] ui::Element value_row(ui::ElementText label, ui::ElementText value, const ViewContext& context,
                                    ValueFit fit = ValueFit::Wrap);
// A horizontal row of the reading direction, children centred, 1.5 rem apart.
[[nodiscard]] ui::Element card_row(const ViewContext& context);
// A surface padded 1.5 rem around `row`; further children (notices) go under it.
[[nodiscard]] ui::Element settings_card(ui::Element row, const ViewContext& context);

enum class ButtonKind : std::uint8_t { Primary, Outline };
struct ButtonState {
  bool disabled = false;
  bool loading = false;
};
// `focus_slot`: shared by the buttons that take each other's place as an action ends.
[[nodiscard]] ui::Element settings_button(std::string id, ui::ElementText label, ButtonKind kind,
                                          std::function<void()> on_click, const ViewContext& context,
                                          ButtonState state = {}, std::string focus_slot = {});

}  // namespace kc::settings::detail
