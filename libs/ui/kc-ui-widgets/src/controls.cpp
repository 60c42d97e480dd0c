/*
 * Builds icons, spinners, buttons, switches, radio groups and alerts as element trees, and paints
 * the parts that have a drawing of their own. A builder turns props and pointer state into theme
 * colours, wraps the callback in an interaction through control_interaction, and hands both to a
 * new element. Nothing here remembers a value between builds: a switch or radio group shows what
 * the caller passed in and reports what was asked for. The spinner's angle and the side of the
 * switch's thumb are worked out only at paint time, from the clock and the reading direction.
 */
#include "kc/ui-widgets/controls.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "behaviours.hpp"
#include "kc/ui-icons/icon_set.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::ui_widgets {

using ui::Element;
using ui::Hsla;
using ui::rem;

namespace {

constexpr std::chrono::nanoseconds kTurn = std::chrono::milliseconds(800);

// Scales the alpha the colour already has, so fading adds up: 0.5 faded by 0.8 becomes 0.4.
Hsla faded(Hsla color, float factor) {
  color.a *= factor;
  return color;
}

std::chrono::nanoseconds steady_now() { return std::chrono::steady_clock::now().time_since_epoch(); }

// An absent background leaves the button see-through. An absent border means button() gives it no
// border width either, not merely no colour.
struct ButtonLook {
  std::optional<Hsla> background;
  std::optional<Hsla> border;
  Hsla text;
};

// Outline and ghost buttons are see-through until the pointer is on them.
std::optional<Hsla> secondary_fill(const ui_theme::ThemeColors& c, bool pressed, bool hovered) {
  if (pressed) return c.secondary_pressed_background;
  if (hovered) return c.secondary_hover_background;
  return std::nullopt;
}

// Disabled and loading both ignore the pointer, but only disabled greys the button; a loading one
// keeps its normal colours behind the spinner. The busy flag plays no part in the look.
ButtonLook button_look(const ui_theme::Theme& theme, const ButtonProps& p) {
  const ui_theme::ThemeColors& c = theme.colors;
  const bool live = !p.disabled && !p.loading;
  const bool pressed = live && p.pointer.pressed;
  const bool hovered = live && p.pointer.hovered;
  switch (p.variant) {
    case ButtonVariant::Primary:
      if (p.disabled) return {theme.derived.disabled_background, std::nullopt, theme.derived.disabled_text};
      return {pressed   ? c.primary_button_pressed_background
              : hovered ? c.primary_button_hover_background
                        : c.primary_button_background,
              std::nullopt, c.primary_button_text};
    case ButtonVariant::Outline:
      // A disabled outline button keeps its normal border; only the text goes grey.
      return {secondary_fill(c, pressed, hovered), c.border,
              p.disabled ? theme.derived.disabled_text : c.secondary_text};
    case ButtonVariant::Ghost:
      return {secondary_fill(c, pressed, hovered), std::nullopt, p.disabled ? theme.derived.disabled_text : c.text};
  }
  // Reached only by a value outside the enumerators; it keeps a return on every path.
  return {std::nullopt, std::nullopt, c.text};
}

}  // namespace

float spinner_angle(std::chrono::nanoseconds elapsed) {
  // The remainder is taken in whole nanoseconds before anything becomes floating point, so a clock
  // that has run for long loses no precision. 1000 ms leaves 200 ms, a quarter turn, 90 degrees.
  const auto into_turn = elapsed % kTurn;
  // The remainder keeps the sign of elapsed, so a clock below zero needs one turn added: -200 ms
  // becomes 600 ms, 270 degrees.
  const auto positive = into_turn < std::chrono::nanoseconds::zero() ? into_turn + kTurn : into_turn;
  return static_cast<float>(static_cast<double>(positive.count()) / static_cast<double>(kTurn.count()) * 360.0);
}

void detail::SpinnerBehaviour::paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions&) const {
  const ui_icons::IconGeometry* loader = ui_icons::find_icon(ui_icons::kLoaderIcon);
  if (!loader) return;
  const ui::Rect& b = box.bounds;
  // An empty AnimationClock falls back to the steady clock here, at each paint; calling it empty
  // would throw.
  const float angle = spinner_angle(clock_ ? clock_() : steady_now());
  // Turns about the centre of the box so the icon stays in place. The pop below must match this
  // push, or whatever is painted next would be turned as well; the early return comes before it.
  canvas.push_transform(ui::Transform::rotation(angle, {b.x + b.width / 2, b.y + b.height / 2}));
  ui_icons::paint_icon(canvas, *loader, b, ui::to_color(box.text.color));
  canvas.pop_transform();
}

void detail::IconBehaviour::paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const {
  // The icon fills the content box, so padding on the element makes it smaller.
  if (geometry_)
    ui_icons::paint_icon(canvas, *geometry_, ui::content_box(box, options.scale), ui::to_color(box.text.color));
}

Element icon(std::string name, ui::Length size) {
  // The lookup has to come before the name is moved into e.text. The behaviour keeps only a
  // pointer to the geometry and reports an empty content size, so the width and height given here
  // are what size the icon.
  Element e = ui::widget(std::make_shared<detail::IconBehaviour>(ui_icons::find_icon(name)),
                         {.grow = 0, .shrink = 0, .width = size, .height = size});
  e.text = std::move(name);  // kept for whoever reads the tree
  return e;
}

Element spinner(SpinnerProps props) {
  // Resolved at scale 1 because content_size multiplies by the scale itself; resolving at the real
  // scale would apply it twice.
  const float size_px = ui::fixed_px(props.size, 1);
  ui::Style style{.grow = 0, .shrink = 0, .width = props.size, .height = props.size};
  if (props.color) style.text.color = *props.color;
  return ui::widget(std::make_shared<detail::SpinnerBehaviour>(size_px, std::move(props.clock)), std::move(style));
}

Element button(const ui_theme::ThemeContext& context, ButtonProps props) {
  const ui_theme::Theme& theme = theme_of(context);
  // Taken while props is still whole, before the id, label and callbacks are moved out.
  const ButtonLook look = button_look(theme, props);
  const bool small = props.size == ButtonSize::Small;
  ui::Style style{
      .direction = ui_theme::row_direction(context),
      .justify = ui::Justify::Center,
      .align_items = ui::Align::Center,
      .shrink = 0,
      .height = small ? rem(1.75f) : rem(2.25f),
      .padding = ui::Edges::symmetric(rem(0), small ? rem(0.5f) : rem(1)),
      .column_gap = rem(0.5f),
      .background = look.background,
      .corner_radius = ui::px(theme.radius),
  };
  if (look.border) {
    style.border = ui::Edges::all(ui::px(1));
    style.border_color = look.border;
  }
  style.text.size = small ? rem(0.75f) : rem(0.875f);
  style.text.line_height = small ? rem(1) : rem(1.25f);
  style.text.weight = 400;
  style.text.color = look.text;
  style.text.wrap = ui::TextWrap::Ellipsis;
  // The busy flag alone does not stop clicks; it has an effect only together with disabled.
  const bool clickable = !props.disabled && !props.loading;
  Element e = ui::box(std::move(style));
  e.id = std::move(props.id);
  const bool primary = props.variant == ButtonVariant::Primary;
  const ui_theme::ThemeColors& c = theme.colors;
  // These are the colours button_look picks for hover and press, so the window's repaint and a
  // rebuild look alike. When the button is not clickable or has no on_click, control_interaction
  // drops them.
  ui::Interaction interaction =
      focusable(control_interaction(std::move(props.on_click), clickable,
                                    primary ? c.primary_button_hover_background : c.secondary_hover_background,
                                    primary ? c.primary_button_pressed_background : c.secondary_pressed_background),
                theme);
  interaction.focus_slot = std::move(props.focus_slot);
  interaction.focus_moves_on = props.focus_moves_on;
  // True for loading, or for disabled with busy. With busy set but neither of the others, the
  // button is clickable and this stays false.
  interaction.busy = !clickable && (props.loading || props.busy);
  e.interaction = std::make_shared<const ui::Interaction>(std::move(interaction));
  // Added before the label so it comes first in the reading direction. It is given no colour and
  // so follows the button's text.
  if (props.loading) e.child(spinner({.size = small ? rem(0.75f) : rem(1), .clock = std::move(props.clock)}));
  e.child(ui::text(std::move(props.label)));
  return e;
}

ui::Size detail::SwitchBehaviour::content_size(ui::TextMeasurer&, float scale) const {
  return {ui::fixed_px(rem(2.25f), scale), ui::fixed_px(rem(1.25f), scale)};
}

void detail::SwitchBehaviour::paint(ui::Canvas& canvas, const ui::LayoutBox& box,
                                    const ui::PaintOptions& options) const {
  const ui::Rect& b = box.bounds;
  canvas.fill_rounded_rect(b, b.height / 2, look_.track);
  const float inset = 2 * options.scale;
  // Never below zero, even in a box lower than the two insets together.
  const float d = std::max(0.0f, b.height - 2 * inset);
  // The thumb sits at the end of the reading direction when on.
  const bool at_right = on_ == (options.direction == ui::ReadingDirection::LeftToRight);
  // In a box 36 by 20 from x = 0 at scale 1, the inset is 2 and the thumb 16 across, so x is 18 at
  // the right and 2 at the left. Off under right-to-left compares false == false and puts it at
  // the right, where reading starts.
  const float x = at_right ? b.right() - inset - d : b.x + inset;
  canvas.fill_ellipse({x, b.y + inset, d, d}, look_.thumb);
}

Element switch_control(const ui_theme::ThemeContext& context, SwitchProps props) {
  const ui_theme::Theme& theme = theme_of(context);
  const ui_theme::ThemeColors& c = theme.colors;
  const bool live = !props.disabled;
  // The caller's on_color counts only while the switch is on; off uses the theme's track colour.
  Hsla track = props.on ? props.on_color.value_or(c.primary) : c.switch_track;
  if (live && props.pointer.pressed) track = faded(track, 0.8f);
  Hsla thumb = c.primary_button_text;
  // The pressed fade above needs a live switch, so the two fades never stack.
  if (!live) {
    track = faded(track, 0.5f);
    thumb = faded(thumb, 0.7f);
  }
  std::function<void()> on_click;
  // Without on_change the click handler stays empty, and control_interaction disables the switch
  // even though its colours remain those of a live one.
  if (props.on_change) {
    // The wanted value is fixed at build time: with `on` false, two clicks before the next build
    // both report true.
    on_click = [report = std::move(props.on_change), wanted = !props.on] { report(wanted); };
  }
  // The widget draws the pill itself; the radius is for the focus ring, which follows it.
  Element e = ui::widget(std::make_shared<detail::SwitchBehaviour>(
                             props.on, detail::SwitchBehaviour::Look{ui::to_color(track), ui::to_color(thumb)}),
                         ui::Style{.grow = 0, .shrink = 0, .corner_radius = rem(0.625f)});
  e.id = std::move(props.id);
  // No hover or pressed background is passed; a press shows in the faded track instead, which
  // takes a rebuild.
  e.interaction =
      std::make_shared<const ui::Interaction>(focusable(control_interaction(std::move(on_click), live), theme));
  return e;
}

ui::Size detail::RadioMark::content_size(ui::TextMeasurer&, float scale) const {
  return {ui::fixed_px(rem(1), scale), ui::fixed_px(rem(1), scale)};
}

void detail::RadioMark::paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const {
  const ui::Rect& b = box.bounds;
  const float w = options.scale;
  // Inset by half the line width so the ring's outer edge stays within the box.
  canvas.stroke_ellipse({b.x + w / 2, b.y + w / 2, b.width - w, b.height - w}, ring_, w);
  if (selected_) {
    // The dot is half as wide as the mark and centred: in a box 16 across it is 8 wide and starts
    // 4 in.
    const float d = b.width / 2;
    canvas.fill_ellipse({b.x + (b.width - d) / 2, b.y + (b.height - d) / 2, d, d}, dot_);
  }
}

Element radio_group(const ui_theme::ThemeContext& context, RadioGroupProps props) {
  const ui_theme::Theme& theme = theme_of(context);
  const ui_theme::ThemeColors& c = theme.colors;
  // The options keep to their content, so a click beside one chooses nothing
  // and the focus ring hugs the option.
  Element group = ui::box(
      {.align_items = ui_theme::right_to_left(context) ? ui::Align::End : ui::Align::Start, .row_gap = rem(0.5f)});
  group.id = props.id;
  // The options share one handler, moved here once; their click lambdas keep it alive after props
  // is gone.
  const auto on_change = std::make_shared<std::function<void(std::size_t)>>(std::move(props.on_change));
  for (std::size_t i = 0; i < props.options.size(); ++i) {
    // The pointer lookup uses this exact id, so it must be built the same way as the one given to
    // the element below.
    std::string id = props.id + "-" + std::to_string(i);
    const PointerState pointer = props.pointer ? props.pointer->of(id) : PointerState{};
    // An empty selection equals no index, and one past the last option matches none, so either way
    // nothing is marked.
    const bool selected = props.selected == i;
    Hsla ring = selected || (pointer.hovered && !props.disabled) ? c.primary : c.input_border;
    Hsla label = c.text;
    if (props.disabled) {
      ring = faded(ring, 0.5f);
      label = theme.derived.disabled_text;
    }
    std::function<void()> on_click;
    // Clicking the option already chosen reports its index again; nothing here filters it out.
    // Disabling is left to control_interaction.
    if (*on_change) on_click = [on_change, i] { (*on_change)(i); };
    ui::Style row{
        .direction = ui_theme::row_direction(context), .align_items = ui::Align::Center, .column_gap = rem(0.5f)};
    row.text.size = rem(0.875f);
    row.text.line_height = rem(1.25f);
    row.text.color = label;
    Element option = ui::box(std::move(row));
    ui::Interaction interaction = focusable(control_interaction(std::move(on_click), !props.disabled), theme);
    // One Tab stop for the group, at the chosen option; the arrows choose among them.
    interaction.focus_group = props.id;
    interaction.selected = selected;
    option.interaction = std::make_shared<const ui::Interaction>(std::move(interaction));
    option.id = std::move(id);
    option.child(ui::widget(std::make_shared<detail::RadioMark>(selected, ui::to_color(ring), ui::to_color(c.primary)),
                            {.grow = 0, .shrink = 0}));
    option.child(ui::text(props.options[i], {.text = {.align = ui_theme::start_alignment(context)}}));
    group.child(std::move(option));
  }
  return group;
}

Element alert(const ui_theme::ThemeContext& context, AlertProps props) {
  const ui_theme::Theme& theme = theme_of(context);
  const ui_theme::ThemeColors& c = theme.colors;
  // One tone colours the border and icon at full strength and the background at 12 % of its alpha,
  // so the text behind the notice's tint stays in the normal text colour.
  const Hsla tone = props.variant == AlertVariant::Warning ? c.warning_background : c.danger_background;
  ui::Style style{
      .direction = ui_theme::row_direction(context),
      .align_items = ui::Align::Start,
      .padding = ui::Edges::symmetric(rem(0.75f), rem(1)),
      .border = ui::Edges::all(ui::px(1)),
      .column_gap = rem(0.75f),
      .background = faded(tone, 0.12f),
      .border_color = tone,
      .corner_radius = ui::px(theme.radius_lg),
  };
  style.text.size = rem(0.875f);
  style.text.line_height = rem(1.25f);
  style.text.color = c.text;
  Element e = ui::box(std::move(style));
  e.id = std::move(props.id);
  // The margin and colour are set on the finished icon, and must be set before it is moved into
  // the notice.
  Element mark = icon(std::move(props.icon));
  mark.style.margin = {.top = rem(0.125f)};  // centred on the first line of the message
  mark.style.text.color = tone;
  e.child(std::move(mark));
  // The message takes the width the icon leaves, and the zero minimum lets it become narrower than
  // its content instead of pushing past the edge.
  e.child(ui::text(std::move(props.message), {.grow = 1,
                                              .shrink = 1,
                                              .basis = rem(0),
                                              .min_width = rem(0),
                                              .text = {.align = ui_theme::start_alignment(context)}}));
  return e;
}

}  // namespace kc::ui_widgets
