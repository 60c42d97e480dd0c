#include "kc/ui-runtime/pointer.hpp"

#include <algorithm>

namespace kc::ui_runtime {

namespace {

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

const ui::Interaction* interaction_of(const ui::Layout& layout, std::string_view id) {
  const ui::LayoutBox* box = layout.find(id);
  return box ? box->element->interaction.get() : nullptr;
}

}  // namespace

const ui::LayoutBox* pointer_target(const ui::Layout& layout, ui::Point at) {
  return find_claiming(layout, layout.box_at(at));
}

void PointerDispatcher::hover(const ui::Layout& layout, std::optional<ui::Point> at, PointerOutcome& outcome) {
  const ui::LayoutBox* target = at ? pointer_target(layout, *at) : nullptr;
  const std::string_view id = target ? std::string_view(target->element->id) : std::string_view();
  if (id != hovered_) {
    hovered_ = id;
    outcome.repaint = true;
  }
  cursor_ = target ? target->element->interaction->effective_cursor() : ui::Cursor::Arrow;
}

PointerOutcome PointerDispatcher::move(const ui::Layout& layout, ui::Point at) {
  PointerOutcome outcome;
  last_ = at;
  hover(layout, at, outcome);
  return outcome;
}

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

PointerOutcome PointerDispatcher::press(const ui::Layout& layout, ui::Point at) {
  PointerOutcome outcome = move(layout, at);
  const ui::LayoutBox* target = pointer_target(layout, at);
  if (target && target->element->interaction->clickable()) {
    pressed_ = target->element->id;
    outcome.repaint = true;
    outcome.capture = true;
  }
  return outcome;
}

PointerOutcome PointerDispatcher::release(const ui::Layout& layout, ui::Point at) {
  PointerOutcome outcome = move(layout, at);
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

PointerOutcome PointerDispatcher::wheel(const ui::Layout& layout, ui::Point at, float dy, ui::ScrollOffsets& scroll) {
  PointerOutcome outcome = move(layout, at);
  const auto id = layout.scroll_viewport_at(at);
  if (!id) return outcome;
  const ui::LayoutBox* viewport = layout.find(*id);
  const float offset = std::clamp(viewport->scroll_offset + dy, 0.0f, viewport->scroll_max);
  if (offset != viewport->scroll_offset) {
    scroll.set(*id, offset);
    outcome.relayout = true;
  }
  return outcome;
}

PointerOutcome PointerDispatcher::tree_changed(const ui::Layout& layout) {
  PointerOutcome outcome;
  if (!pressed_.empty()) {
    const ui::Interaction* interaction = interaction_of(layout, pressed_);
    if (!interaction || !interaction->clickable()) {
      pressed_.clear();
      outcome.repaint = true;
      outcome.release = true;
    }
  }
  hover(layout, last_, outcome);
  return outcome;
}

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

FrameHit frame_hit_test(const ui::Layout& layout, ui::Point at, ui::Size window, float border, bool maximized) {
  if (!maximized && border > 0) {
    const bool left = at.x < border;
    const bool right = at.x >= window.width - border;
    const bool top = at.y < border;
    const bool bottom = at.y >= window.height - border;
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
      if (interaction->claims_pointer()) return FrameHit::Client;
      if (interaction->window_area == ui::WindowArea::Caption) return FrameHit::Caption;
    }
    if (box.parent < 0) break;
    index = static_cast<std::size_t>(box.parent);
  }
  return FrameHit::Client;
}

}  // namespace kc::ui_runtime
