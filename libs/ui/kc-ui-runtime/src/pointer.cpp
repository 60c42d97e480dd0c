/*
 * Turns pointer positions, presses and wheel turns into a PointerOutcome that the caller carries
 * out. A position is resolved by climbing from the box found at it through parent indices to the
 * first ancestor that cares. Hover, press and thumb drag are kept between calls by element id, not
 * by box, so they survive a new layout; tree_changed must run after each new layout to drop what
 * is gone. While a thumb drag lasts, move only scrolls and leaves hover alone.
 */
#include "kc/ui-runtime/pointer.hpp"

#include <algorithm>

namespace kc::ui_runtime {

namespace {

// Climbs from the given box towards the root and returns the innermost claimant. No index, or no
// claimant up to a negative parent, gives null.
const ui::LayoutBox* find_claiming(const ui::Layout& layout, std::optional<std::size_t> index) {
  const auto boxes = layout.boxes();
  while (index) {
    const ui::LayoutBox& box = boxes[*index];
    const ui::Interaction* interaction = box.element->interaction.get();
    // Without an id there is nothing to keep the state under: such an element
    // passes the pointer on.
    if (interaction && interaction->claims_pointer() && !box.element->id.empty()) return &box;
    if (box.parent < 0) break;
    index = static_cast<std::size_t>(box.parent);
  }
  return nullptr;
}

// Null stands both for an id that left the layout and for an element without an interaction.
const ui::Interaction* interaction_of(const ui::Layout& layout, std::string_view id) {
  const ui::LayoutBox* box = layout.find(id);
  return box ? box->element->interaction.get() : nullptr;
}

}  // namespace

const ui::LayoutBox* pointer_target(const ui::Layout& layout, ui::Point at) {
  return find_claiming(layout, layout.box_at(at));
}

// Without a point the target is empty, which ends the hover and brings the arrow back.
void PointerDispatcher::hover(const ui::Layout& layout, std::optional<ui::Point> at, PointerOutcome& outcome,
                              bool by_layout) {
  const ui::LayoutBox* target = at ? pointer_target(layout, *at) : nullptr;
  const std::string_view id = target ? std::string_view(target->element->id) : std::string_view();
  if (id != hovered_) {
    hovered_ = id;
    // Changes only together with the hovered id: a button that a new layout slid under a still
    // pointer keeps the mark while the pointer moves within it.
    hovered_came_under_ = by_layout && !id.empty();
    outcome.repaint = true;
  }
  // Set even when the id is unchanged, since a new tree can give the same id another cursor.
  cursor_ = target ? target->element->interaction->effective_cursor() : ui::Cursor::Arrow;
}

PointerOutcome PointerDispatcher::move(const ui::Layout& layout, ui::Point at) {
  PointerOutcome outcome;
  // Kept during a drag too, so that tree_changed can look again at the latest position.
  last_ = at;
  if (drag_) {
    const float along = drag_->horizontal ? at.x : at.y;
    // Counted from the drag's start, not from the last move, so overshooting an end adds up no
    // error. With a start offset of 100 at pointer 50 and 4 per pixel, pointer 60 gives 140.
    const float offset =
        std::clamp(drag_->start_offset + (along - drag_->start_pointer) * drag_->per_pixel, 0.0f, drag_->max);
    const ui::LayoutBox* viewport = layout.find(drag_->id);
    if (viewport && offset != viewport->scroll_offset) outcome.scroll = PointerOutcome::ScrollTo{drag_->id, offset};
    return outcome;
  }
  hover(layout, at, outcome);
  return outcome;
}

// Leaves a press or a drag in force; only the hover ends. With last_ empty, a later layout finds
// nothing under the pointer.
PointerOutcome PointerDispatcher::leave() {
  PointerOutcome outcome;
  last_.reset();
  if (!hovered_.empty()) {
    hovered_.clear();
    outcome.repaint = true;
  }
  cursor_ = ui::Cursor::Arrow;
  return outcome;
}

// Tests the whole gutter, not just the thumb, so a press beside the thumb counts as well. A
// viewport whose gutter misses the point passes the search to its ancestors; a null viewport in
// the result means no hit.
ScrollThumbHit scroll_thumb_at(const ui::Layout& layout, ui::Point at, const PointerContext& context) {
  const auto boxes = layout.boxes();
  for (auto index = layout.box_at(at); index;) {
    const ui::LayoutBox& box = boxes[*index];
    const ui::Interaction* interaction = box.element->interaction.get();
    if (interaction && interaction->scroll_thumb && !box.element->id.empty()) {
      if (const auto thumb = ui::scroll_thumb(box, context.scale, context.direction);
          thumb && thumb->gutter.contains(at)) {
        return {&box, *thumb};
      }
    }
    if (box.parent < 0) break;
    index = static_cast<std::size_t>(box.parent);
  }
  return {};
}

// Starts a thumb drag and returns true, or returns false with the outcome untouched. A press in
// the gutter beside the thumb first scrolls by a page, then drags from there.
bool PointerDispatcher::press_thumb(const ui::Layout& layout, ui::Point at, const PointerContext& context,
                                    PointerOutcome& outcome) {
  const ScrollThumbHit hit = scroll_thumb_at(layout, at, context);
  if (!hit.viewport) return false;
  const ui::LayoutBox& box = *hit.viewport;
  const ui::ScrollThumb& thumb = hit.thumb;
  const bool horizontal = thumb.axis == ui::ScrollAxis::Horizontal;
  const float along = horizontal ? at.x : at.y;
  const float start = horizontal ? thumb.thumb.x : thumb.thumb.y;
  const float length = horizontal ? thumb.thumb.width : thumb.thumb.height;
  const float direction = thumb.mirrored ? -1.0f : 1.0f;
  float offset = box.scroll_offset;
  // The thumb covers start up to, but not including, start + length. In a viewport 400 high a page
  // is 350, so a press above the thumb at offset 500 goes to 150. A mirrored thumb reverses the
  // sign.
  if (along < start || along >= start + length) {
    // A page towards the press, as the system's scroll bars do.
    const float page = std::max(1.0f, horizontal ? box.bounds.width : box.bounds.height) * 0.875f;
    const float towards = along < start ? -direction : direction;
    offset = std::clamp(offset + towards * page, 0.0f, box.scroll_max);
    if (offset != box.scroll_offset) outcome.scroll = PointerOutcome::ScrollTo{box.element->id, offset};
  }
  // Offset gained per unit of pointer travel: a scroll_max of 900 over a travel of 300 gives 3, or
  // -3 when mirrored. Without travel it is 0, which avoids the division and holds the offset
  // still.
  const float per_pixel = thumb.travel > 0 ? direction * box.scroll_max / thumb.travel : 0;
  // Takes the offset after the page, which the layout does not have yet; otherwise the first move
  // would jump back.
  drag_ = ThumbDrag{box.element->id, horizontal, along, offset, per_pixel, box.scroll_max};
  outcome.capture = true;
  // move does not update the hover during a drag, so a highlight left here would stay until the
  // release.
  if (!hovered_.empty()) {
    hovered_.clear();
    outcome.repaint = true;
  }
  cursor_ = ui::Cursor::Arrow;
  return true;
}

// Moves first so that hover and cursor fit the position. The thumb is tried before the target, so
// it wins over a clickable element under the gutter.
PointerOutcome PointerDispatcher::press(const ui::Layout& layout, ui::Point at, const PointerContext& context) {
  PointerOutcome outcome = move(layout, at);
  if (press_thumb(layout, at, context, outcome)) return outcome;
  const ui::LayoutBox* target = pointer_target(layout, at);
  if (target && target->element->interaction->clickable()) {
    pressed_ = target->element->id;
    outcome.repaint = true;
    outcome.capture = true;
  }
  return outcome;
}

// Ends either a thumb drag or a press. A click comes out only if the press began on the same id
// and that element is still clickable.
PointerOutcome PointerDispatcher::release(const ui::Layout& layout, ui::Point at) {
  if (drag_) {
    // The drag must still be set here, so that the final position scrolls too; the hover is looked
    // up once it is gone.
    PointerOutcome outcome = move(layout, at);
    drag_.reset();
    outcome.release = true;
    hover(layout, at, outcome);
    return outcome;
  }
  PointerOutcome outcome = move(layout, at);
  // Without a recorded press there is neither a click nor a capture to give back.
  if (pressed_.empty()) return outcome;
  const ui::LayoutBox* target = pointer_target(layout, at);
  if (target && target->element->id == pressed_ && target->element->interaction->clickable()) {
    outcome.click = target->element->interaction->on_click;
  }
  pressed_.clear();
  outcome.repaint = true;
  outcome.release = true;
  return outcome;
}

// Scrolls the innermost viewport on this axis that can still move. One already at its end passes
// the turn to its ancestors: at offset 280 of 300 a delta of 50 stops at 300, and the next such
// turn goes outwards. The offset is written to scroll directly, so the outcome asks just for a
// relayout.
PointerOutcome PointerDispatcher::wheel(const ui::Layout& layout, ui::Point at, float delta, ui::ScrollOffsets& scroll,
                                        ui::ScrollAxis axis) {
  PointerOutcome outcome = move(layout, at);
  const auto boxes = layout.boxes();
  for (auto index = layout.box_at(at); index;) {
    const ui::LayoutBox& box = boxes[*index];
    const ui::Style& style = box.element->style;
    if (ui::scroll_axis(style) == axis && !box.element->id.empty()) {
      const float along = axis == ui::ScrollAxis::Horizontal && style.mirrored_scroll ? -delta : delta;
      const float offset = std::clamp(box.scroll_offset + along, 0.0f, box.scroll_max);
      if (offset != box.scroll_offset) {
        scroll.set(box.element->id, offset);
        outcome.relayout = true;
        return outcome;
      }
    }
    if (box.parent < 0) break;
    index = static_cast<std::size_t>(box.parent);
  }
  return outcome;
}

// Fits the kept state to a new layout. A drag whose viewport is gone ends, and a press whose
// element is gone or no longer clickable is dropped without a click; both give the capture back.
PointerOutcome PointerDispatcher::tree_changed(const ui::Layout& layout) {
  PointerOutcome outcome;
  if (drag_ && !layout.find(drag_->id)) {
    drag_.reset();
    outcome.release = true;
  }
  if (drag_) return outcome;
  if (!pressed_.empty()) {
    const ui::Interaction* interaction = interaction_of(layout, pressed_);
    if (!interaction || !interaction->clickable()) {
      pressed_.clear();
      outcome.repaint = true;
      outcome.release = true;
    }
  }
  // Marks a new target as brought by the layout, which came_under reports later.
  hover(layout, last_, outcome, true);
  return outcome;
}

// Ask before move or press handles the same position: either can change the hovered id and with it
// the mark.
bool PointerDispatcher::came_under(const ui::Layout& layout, ui::Point at) const {
  const ui::LayoutBox* target = pointer_target(layout, at);
  return hovered_came_under_ && target && target->element->id == hovered_;
}

// The pressed colour goes before the hover colour, and the element's own background comes last.
// While one element is pressed, others show no hover. A keyboard press counts through key_pressed.
std::optional<ui::Hsla> interactive_background(const ui::LayoutBox& box, const PointerDispatcher& pointer,
                                               std::string_view key_pressed) {
  const ui::Element& element = *box.element;
  if (const ui::Interaction* interaction = element.interaction.get(); interaction && !element.id.empty()) {
    if (interaction->pressed_background && (pointer.pressed() == element.id || key_pressed == element.id)) {
      return interaction->pressed_background;
    }
    if (interaction->hover_background && pointer.hovered() == element.id &&
        (pointer.pressed().empty() || pointer.pressed() == element.id)) {
      return interaction->hover_background;
    }
  }
  return element.style.background;
}

std::optional<CaptionButton> caption_button_at(const ui::Layout& layout, ui::Point p) {
  const ui::LayoutBox* target = pointer_target(layout, p);
  if (!target) return std::nullopt;
  switch (target->element->interaction->window_area) {
    case ui::WindowArea::MinimizeButton: return CaptionButton::Minimize;
    case ui::WindowArea::MaximizeButton: return CaptionButton::Maximize;
    case ui::WindowArea::CloseButton: return CaptionButton::Close;
    case ui::WindowArea::Client:
    case ui::WindowArea::Caption: break;
  }
  return std::nullopt;
}

// The order decides: scroll thumb, resize border, maximize button, then the nearest box that
// claims the pointer or is a caption.
FrameHit frame_hit_test(const ui::Layout& layout, ui::Point at, ui::Size window, float border, bool maximized,
                        const PointerContext& context) {
  // A page's thumb runs along the window's edge: there it is the thumb's, the
  // system's frame outside the client area still resizes.
  if (scroll_thumb_at(layout, at, context).viewport) return FrameHit::Client;
  if (!maximized && border > 0) {
    const bool left = at.x < border;
    const bool right = at.x >= window.width - border;
    const bool top = at.y < border;
    const bool bottom = at.y >= window.height - border;
    // Corners go before edges, as a corner point also lies on two edges: with a border of 8, (3,
    // 5) is TopLeft and (3, 100) in a tall window is Left.
    if (top && left) return FrameHit::TopLeft;
    if (top && right) return FrameHit::TopRight;
    if (bottom && left) return FrameHit::BottomLeft;
    if (bottom && right) return FrameHit::BottomRight;
    if (left) return FrameHit::Left;
    if (right) return FrameHit::Right;
    if (top) return FrameHit::Top;
    if (bottom) return FrameHit::Bottom;
  }
  if (caption_button_at(layout, at) == CaptionButton::Maximize) return FrameHit::MaximizeButton;
  const auto boxes = layout.boxes();
  for (auto index = layout.box_at(at); index;) {
    const ui::LayoutBox& box = boxes[*index];
    if (const ui::Interaction* interaction = box.element->interaction.get()) {
      // A control inside the caption is met before the caption itself and stays clickable, while
      // plain content climbs on to it. Unlike pointer_target, this accepts a claimant without an
      // id.
      if (interaction->claims_pointer()) return FrameHit::Client;
      if (interaction->window_area == ui::WindowArea::Caption) return FrameHit::Caption;
    }
    if (box.parent < 0) break;
    index = static_cast<std::size_t>(box.parent);
  }
  return FrameHit::Client;
}

}  // namespace kc::ui_runtime
