/*
 * Supplies the text, rows, cards and buttons that the Settings sections are put together from,
 * along with the lookups of ViewContext. Each helper reads theme, language and pointer from the
 * context it is given and returns a new element by value, with the caller's content moved into it.
 * No state is kept between calls.
 */
#include "blocks.hpp"

#include <utility>

#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-widgets/controls.hpp"

namespace kc::settings {

using ui::Element;
using ui::rem;

ui::ElementText ViewContext::text(std::string_view key) const { return ui_services::translate(locale, key); }

ui::TextAlign ViewContext::reading_start() const { return ui_theme::start_alignment(theme); }

ui_widgets::PointerState ViewContext::pointer_on(std::string_view id) const {
  return pointer ? pointer->of(id) : ui_widgets::PointerState{};
}

namespace detail {

// Title and Notice adjust the base style set up here, while Hint returns early with the shared
// body text and uses none of it. A change to the base size therefore does not reach hints.
Element styled_text(ui::ElementText content, TextKind kind, const ViewContext& context) {
  const ui_theme::Palette palette = context.palette();
  ui::TextStyle style{.size = rem(0.875f), .line_height = rem(1.25f), .weight = 400, .align = context.reading_start()};
  switch (kind) {
    case TextKind::Title:
      style.line_height = rem(1.125f);
      style.weight = 600;
      style.color = palette.text_primary;
      break;
    case TextKind::Hint: return ui_services::body_text(context.theme, std::move(content));
    case TextKind::Notice: style.color = palette.danger; break;
  }
  return ui::text(std::move(content), {.text = std::move(style)});
}

Element setting_text(ui::ElementText title, ui::ElementText hint, const ViewContext& context) {
  return ui_services::text_stack(context.theme, std::move(title), std::move(hint));
}

Element value_row(ui::ElementText label, ui::ElementText value, const ViewContext& context, ValueFit fit) {
  Element row = ui_theme::list_row(context.theme);
  // The label grows from a zero basis, which pushes the value to the far end of the row.
  Element label_box = ui::box({.grow = 1, .shrink = 1, .basis = rem(0), .min_width = rem(0)});
  label_box.child(styled_text(std::move(label), TextKind::Hint, context));
  row.child(std::move(label_box));
  Element shown = styled_text(std::move(value), TextKind::Title, context);
  // Removes the reading-start alignment that styled_text has just set, leaving the value without
  // one of its own.
  shown.style.text.align.reset();
  // Cut is for text of unknown length. The zero minimum lets the value shrink below its full
  // width, the ellipsis marks what is lost, and the limit of 60 percent keeps room for the label.
  // Without Cut a long value keeps its usual wrapping.
  if (fit == ValueFit::Cut) {
    shown.style.text.wrap = ui::TextWrap::Ellipsis;
    shown.style.min_width = rem(0);
    shown.style.max_width = ui::percent(60);
  }
  row.child(std::move(shown));
  return row;
}

Element card_row(const ViewContext& context) {
  return ui::box(
      {.direction = ui_theme::row_direction(context.theme), .align_items = ui::Align::Center, .column_gap = rem(1.5f)});
}

Element settings_card(Element row, const ViewContext& context) {
  Element card = ui_theme::surface(context.theme);
  // Replaces whatever padding the surface came with, on all four sides.
  card.style.padding = ui::Edges::all(rem(1.5f));
  card.child(std::move(row));
  return card;
}

Element settings_button(std::string id, ui::ElementText label, ButtonKind kind, std::function<void()> on_click,
                        const ViewContext& context, ButtonState state, std::string focus_slot) {
  // Looked up before the id is moved into the button below; afterwards the string would no longer
  // reliably hold the id, and hover and press could be lost.
  const ui_widgets::PointerState pointer = context.pointer_on(id);
  return ui_services::action_button(
      context.theme,
      {.id = std::move(id),
       .label = std::move(label),
       .variant = kind == ButtonKind::Primary ? ui_widgets::ButtonVariant::Primary : ui_widgets::ButtonVariant::Outline,
       .disabled = state.disabled,
       .loading = state.loading,
       .pointer = pointer,
       .on_click = std::move(on_click),
       .focus_slot = std::move(focus_slot)});
}

}  // namespace detail
}  // namespace kc::settings
