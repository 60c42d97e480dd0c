/*
 * Builds the sidebar, title bar and scroll viewport as element trees, and paints the caption
 * glyphs and scroll thumbs. The builders take their colours from the theme and apply the caller's
 * pointer state at build time. They also store hover and pressed backgrounds in the elements'
 * interactions, because the window repaints those without a rebuild; the two must agree or a
 * button would change colour on the next build. The paint methods run later, on the laid-out
 * boxes, and work in scaled pixels. Right-to-left is settled mostly while building, through row
 * direction, border and padding sides.
 */
#include "kc/ui-widgets/chrome.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "behaviours.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-widgets/controls.hpp"

namespace kc::ui_widgets {

using ui::Element;
using ui::Hsla;
using ui::px;
using ui::rem;

namespace {

// A null table gives a default PointerState, so a caller that does not track the pointer gets
// every element in its resting look.
PointerState pointer_of(const PointerTargets* pointer, std::string_view id) {
  return pointer ? pointer->of(id) : PointerState{};
}

// Edges with one side set: the start side, or the end side, of the reading direction.
ui::Edges on_side(const ui_theme::ThemeContext& context, bool end, ui::Length length) {
  // With end set, left-to-right gives true != false, the right side; right-to-left gives true !=
  // true, the left side. With end unset both answers flip.
  const bool right = end != ui_theme::right_to_left(context);
  return right ? ui::Edges{.right = length} : ui::Edges{.left = length};
}

}  // namespace

// Ids, labels and callbacks are moved out of props, so anything that still needs an id, such as
// the pointer lookup, has to run before the move.
Element sidebar(const ui_theme::ThemeContext& context, SidebarProps props) {
  const ui_theme::Theme& theme = theme_of(context);
  const ui_theme::ThemeColors& c = theme.colors;
  ui::Style style{
      .shrink = 0,
      .height = ui::percent(100),
      .border = on_side(context, true, px(1)),
      .background = c.sidebar_background,
      .border_color = c.sidebar_border,
  };
  style.text.color = c.sidebar_text;
  Element bar = ui::box(std::move(style));
  bar.id = std::move(props.id);

  // A zero basis with grow 1 gives the menu whatever height the footer leaves, and the zero
  // minimum lets it become shorter than its items.
  Element menu = ui::box({.grow = 1,
                          .shrink = 1,
                          .basis = rem(0),
                          .min_height = rem(0),
                          .padding = ui::Edges::all(rem(0.5f)),
                          .row_gap = rem(0.125f)});
  for (SidebarItem& item : props.items) {
    const PointerState pointer = pointer_of(props.pointer, item.id);
    ui::Style row{
        .direction = ui_theme::row_direction(context),
        .align_items = ui::Align::Center,
        .height = rem(2.25f),
        .padding = ui::Edges::symmetric(rem(0), rem(0.75f)),
        .column_gap = rem(0.75f),
        .corner_radius = px(theme.radius),
    };
    row.text.size = rem(0.875f);
    row.text.line_height = rem(1.25f);
    row.text.wrap = ui::TextWrap::Ellipsis;
    // Selection wins over hover, so a selected item under the pointer keeps its selected colours.
    if (item.selected) {
      row.background = c.sidebar_selected_background;
      row.text.color = c.sidebar_selected_text;
      row.text.weight = 600;
    } else if (pointer.hovered) {
      row.background = c.accent_background;
      row.text.color = c.accent_text;
    }
    // The same precedence for the window's own repaint: a selected item carries no hover or
    // pressed background, which would otherwise cover its selected one.
    const std::optional<Hsla> hover = item.selected ? std::nullopt : std::optional<Hsla>(c.accent_background);
    Element entry = ui::box(std::move(row));
    // Enabled is passed as true, yet an item with an empty on_click still ends up disabled in
    // control_interaction. Pressing shows the hover colour.
    entry.interaction = std::make_shared<const ui::Interaction>(focusable(
        control_interaction(std::move(item.on_click), true, hover, item.selected ? std::nullopt : hover), theme));
    entry.id = std::move(item.id);
    entry.child(icon(std::move(item.icon)));
    // The zero basis and minimum width let the label shrink below its text's width, which the
    // row's ellipsis needs in order to cut it.
    entry.child(ui::text(std::move(item.label), {.grow = 1,
                                                 .shrink = 1,
                                                 .basis = rem(0),
                                                 .min_width = rem(0),
                                                 .text = {.align = ui_theme::start_alignment(context)}}));
    menu.child(std::move(entry));
  }
  bar.child(std::move(menu));
  if (props.footer) {
    // Shrink 0 keeps the footer at its full height when the window is low; the menu gives way
    // instead.
    Element footer = ui::box({.shrink = 0, .padding = ui::Edges::all(rem(0.5f))});
    footer.child(std::move(*props.footer));
    bar.child(std::move(footer));
  }
  return bar;
}

// The glyph is designed on a square 10 units wide with lines one unit thick, and every offset is
// multiplied by the scale.
void detail::CaptionButtonBehaviour::paint(ui::Canvas& canvas, const ui::LayoutBox& box,
                                           const ui::PaintOptions& options) const {
  // The window repaints hover and press without rebuilding the tree, so the
  // glyph learns of them from the background it is painted over.
  const bool lit = lit_glyph_ && options.background && options.background(box) != box.element->style.background;
  // The close button alone is given a lit colour by title_bar; the others draw in the box's text
  // colour. If the tree was built with the pointer on the close button, the backgrounds can be
  // equal and lit false, but title_bar has then put the same colour into the text style.
  const ui::Color color = ui::to_color(lit ? *lit_glyph_ : box.text.color);
  const float s = options.scale;
  const float side = 10 * s;
  const float cx = box.bounds.x + box.bounds.width / 2, cy = box.bounds.y + box.bounds.height / 2;
  // Rounding the corner starts the glyph on a whole pixel. In a box from x = 0 that is 57.5 wide
  // at scale 1.25, the centre is 28.75 and the side 12.5, so the left edge moves from 22.5 to 23.
  const ui::Rect glyph{std::round(cx - side / 2), std::round(cy - side / 2), side, side};
  switch (kind_) {
    // A filled strip with a rounded top, so at scale 1 it covers exactly one row of pixels.
    case CaptionButton::Minimize: canvas.fill_rect({glyph.x, std::round(cy), side, s}, color); break;
    case CaptionButton::Maximize:
      if (maximized_) {
        // Restore: a square with a second one peeking out behind it.
        const float o = 2 * s;
        // A stroke lies half on each side of its path, hence the s / 2 insets. With the glyph at
        // 0,0 and scale 1, the path starts at 0.5,2.5 and is 7 wide, so the drawn square spans 0
        // to 8 across and 2 to 10 down.
        canvas.stroke_rect({glyph.x + s / 2, glyph.y + o + s / 2, side - o - s, side - o - s}, color, s);
        // An open path that draws just the part of the rear square the front one leaves visible.
        // At scale 1 from 0,0 it runs 2,2 to 2,0.5 to 9.5,0.5 to 9.5,8 to 8,8, ending at the front
        // square's right edge.
        ui::Path back;
        back.move_to({glyph.x + o, glyph.y + o}).line_to({glyph.x + o, glyph.y + s / 2});
        back.line_to({glyph.right() - s / 2, glyph.y + s / 2}).line_to({glyph.right() - s / 2, glyph.bottom() - o});
        back.line_to({glyph.right() - o, glyph.bottom() - o});
        canvas.stroke_path(back, color, s);
      } else {
        // Inset by half a line in the same way: at scale 1 a path 9 wide gives an outer edge of
        // 10.
        canvas.stroke_rect({glyph.x + s / 2, glyph.y + s / 2, side - s, side - s}, color, s);
      }
      break;
    case CaptionButton::Close: {
      ui::Path cross;
      cross.move_to({glyph.x, glyph.y}).line_to({glyph.right(), glyph.bottom()});
      // The second move_to starts a new line without joining the first, so both diagonals go out
      // in one stroke.
      cross.move_to({glyph.right(), glyph.y}).line_to({glyph.x, glyph.bottom()});
      canvas.stroke_path(cross, color, s);
      break;
    }
  }
}

// A row of the caller's content, which takes the free width, followed by three buttons of fixed
// width.
Element title_bar(const ui_theme::ThemeContext& context, TitleBarProps props) {
  const ui_theme::Theme& theme = theme_of(context);
  const ui_theme::ThemeColors& c = theme.colors;
  ui::Style style{
      .direction = ui_theme::row_direction(context),
      .align_items = ui::Align::Stretch,
      .shrink = 0,
      .height = rem(2.5f),
      .border = {.bottom = px(1)},
      .background = c.title_bar_background,
      .border_color = c.title_bar_border,
  };
  style.text.color = c.text;
  Element bar = ui::box(std::move(style));
  bar.id = std::move(props.id);
  // Marks the bar itself as the caption; the buttons get window areas of their own in the lambda
  // below.
  bar.interaction = std::make_shared<const ui::Interaction>(ui::Interaction{.window_area = ui::WindowArea::Caption});
  // The zero minimum width makes the content give way in a narrow window, while the buttons, with
  // shrink 0, keep their 46 px.
  Element content = ui::box({.direction = ui::Direction::Row,
                             .align_items = ui::Align::Center,
                             .grow = 1,
                             .shrink = 1,
                             .basis = rem(0),
                             .min_width = rem(0)});
  content.child(std::move(props.content));
  bar.child(std::move(content));

  // Captures by reference, so it may be used only inside this call. It reads props.pointer and
  // props.maximized, which nothing moves from.
  const auto caption = [&](std::string_view id, CaptionButton kind, std::function<void()> on_click) {
    const PointerState pointer = pointer_of(props.pointer, id);
    const bool close = kind == CaptionButton::Close;
    ui::Style b{.grow = 0, .shrink = 0, .width = px(46)};
    // Pressed is tested first because a pressed button is normally hovered too. The close button
    // darkens by scaling lightness: 0.60 becomes 0.51.
    if (pointer.pressed) {
      b.background = close ? ui_theme::Hsla{c.danger_background.h, c.danger_background.s, c.danger_background.l * 0.85f,
                                            c.danger_background.a}
                           : c.secondary_pressed_background;
    } else if (pointer.hovered) {
      b.background = close ? c.danger_background : c.secondary_hover_background;
    }
    // Covers a tree built with the pointer already on the button; lit_glyph_ covers a hover that
    // arrives without a rebuild.
    if (close && (pointer.hovered || pointer.pressed)) b.text.color = c.danger_text;
    const Hsla hover = close ? c.danger_background : c.secondary_hover_background;
    Element e = ui::widget(std::make_shared<detail::CaptionButtonBehaviour>(
                               kind, props.maximized, close ? std::optional<Hsla>(c.danger_text) : std::nullopt),
                           std::move(b));
    e.id = std::string(id);
    // Unlike the sidebar's entries, these do not pass through focusable.
    ui::Interaction interaction =
        control_interaction(std::move(on_click), true, hover, close ? hover : c.secondary_pressed_background);
    // Set after control_interaction has built the struct, and also for a button with no on_click,
    // which is disabled but keeps its area.
    interaction.window_area = kind == CaptionButton::Minimize   ? ui::WindowArea::MinimizeButton
                              : kind == CaptionButton::Maximize ? ui::WindowArea::MaximizeButton
                                                                : ui::WindowArea::CloseButton;
    e.interaction = std::make_shared<const ui::Interaction>(std::move(interaction));
    return e;
  };
  // Under right-to-left the row runs from the right, so the buttons end up
  // on the left in the same close-last order, as a mirrored window has them.
  bar.child(caption(kMinimizeId, CaptionButton::Minimize, std::move(props.on_minimize)));
  // When the window is maximized only the glyph differs; the id, window area and callback stay the
  // same.
  bar.child(caption(kMaximizeId, CaptionButton::Maximize, std::move(props.on_maximize)));
  bar.child(caption(kCloseId, CaptionButton::Close, std::move(props.on_close)));
  return bar;
}

// Both paint passes come here, each with its own axis. The one that does not match the viewport's
// style returns at once, so a thumb is drawn in one pass and not in both.
void detail::ScrollBehaviour::paint_thumb(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options,
                                          ui::ScrollAxis axis) const {
  if (ui::scroll_axis(box.element->style) != axis) return;
  const auto thumb = ui::scroll_thumb(box, options.scale, options.direction);
  if (!thumb) return;
  // Half the shorter side gives fully round ends on either axis: a thumb 6 by 80 gets radius 3.
  const float radius = std::min(thumb->thumb.width, thumb->thumb.height) / 2;
  canvas.fill_rounded_rect(thumb->thumb, radius, thumb_);
}

void detail::ScrollBehaviour::paint(ui::Canvas& canvas, const ui::LayoutBox& box,
                                    const ui::PaintOptions& options) const {
  paint_thumb(canvas, box, options, ui::ScrollAxis::Vertical);
}

void detail::ScrollBehaviour::paint_over(ui::Canvas& canvas, const ui::LayoutBox& box,
                                         const ui::PaintOptions& options) const {
  paint_thumb(canvas, box, options, ui::ScrollAxis::Horizontal);
}

// The behaviour is not told the axis. paint_thumb reads it back from the style, so the overflow
// set here decides which pass draws the thumb. Each branch assigns the whole style, so anything
// set on it earlier would be lost.
Element scroll_view(const ui_theme::ThemeContext& context, std::string id, Element content, ui::ScrollAxis axis) {
  const ui_theme::Theme& theme = theme_of(context);
  Element e = ui::widget(std::make_shared<detail::ScrollBehaviour>(ui::to_color(theme.derived.scrollbar_thumb)));
  if (axis == ui::ScrollAxis::Horizontal) {
    // As tall as its content, never squeezed below it; under right-to-left
    // the content starts at the right.
    e.style = {.shrink = 0,
               .min_width = rem(0),
               .overflow = ui::Overflow::ScrollX,
               .mirrored_scroll = ui_theme::right_to_left(context)};
  } else {
    // The thumb is painted before the content, so it gets a gutter of its own
    // that the content never covers.
    e.style = {.grow = 1,
               .shrink = 1,
               .basis = rem(0),
               .min_width = rem(0),
               .min_height = rem(0),
               .padding = on_side(context, true, px(ui::kScrollGutterPx)),
               .overflow = ui::Overflow::ScrollY};
  }
  e.id = std::move(id);
  e.interaction = std::make_shared<const ui::Interaction>(ui::Interaction{.scroll_thumb = true});
  // The content keeps its size and scrolls: as a flex item of the viewport it
  // would otherwise shrink to fit, down to its content's least height.
  content.style.shrink = 0;
  // The content is moved away here, so its shrink had to be changed first.
  e.child(std::move(content));
  return e;
}

}  // namespace kc::ui_widgets
