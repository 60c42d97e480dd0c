#include "kc/ui-runtime/keyboard.hpp"

#include <algorithm>
#include <span>

#include "kc/ui-runtime/pointer.hpp"
#include "kc/ui/paint.hpp"

namespace kc::ui_runtime {

namespace {

using Boxes = std::span<const ui::LayoutBox>;

// A control that takes the focus while it is enabled.
bool focusable(const ui::LayoutBox& box) {
  const ui::Interaction* interaction = box.element->interaction.get();
  return interaction && interaction->focusable && !box.element->id.empty() && box.bounds.width > 0 &&
         box.bounds.height > 0;
}

bool takes_focus(const ui::LayoutBox& box) { return focusable(box) && box.element->interaction->clickable(); }

std::optional<std::size_t> index_of(const ui::Layout& layout, std::string_view id) {
  const ui::LayoutBox* box = layout.find(id);
  if (!box) return std::nullopt;
  return static_cast<std::size_t>(box - layout.boxes().data());
}

std::string_view group_of(const ui::LayoutBox& box) { return box.element->interaction->focus_group; }

// Siblings of a row, line by line (a wrapping row's lines run top to bottom
// in the children's order), each line in reading order.
void sort_row(Boxes boxes, std::vector<std::size_t>& kids, bool wrap, bool rtl) {
  for (auto first = kids.begin(); first != kids.end();) {
    auto last = first + 1;
    if (!wrap) {
      last = kids.end();
    } else {
      float bottom = boxes[*first].bounds.bottom();
      for (; last != kids.end() && boxes[*last].bounds.y < bottom; ++last) {
        bottom = std::max(bottom, boxes[*last].bounds.bottom());
      }
    }
    std::stable_sort(first, last, [&](std::size_t a, std::size_t b) {
      const float xa = boxes[a].bounds.x + boxes[a].bounds.width / 2;
      const float xb = boxes[b].bounds.x + boxes[b].bounds.width / 2;
      return rtl ? xa > xb : xa < xb;
    });
    first = last;
  }
}

void visit(Boxes boxes, std::size_t i, bool rtl, std::vector<std::size_t>& out) {
  const ui::LayoutBox& box = boxes[i];
  if (focusable(box)) out.push_back(i);
  if (box.end <= i + 1) return;
  std::vector<std::size_t> kids;
  for (std::size_t k = i + 1; k < box.end; k = boxes[k].end) kids.push_back(k);
  const ui::Style& style = box.element->style;
  if (style.direction != ui::Direction::Column) sort_row(boxes, kids, style.wrap, rtl);
  for (const std::size_t k : kids) visit(boxes, k, rtl, out);
}

// The Tab stop that stands for an element of the order: itself, or for an
// option of a group the group's selected option (its first without one).
std::size_t stop_of(Boxes boxes, const std::vector<std::size_t>& order, std::size_t index) {
  const std::string_view group = group_of(boxes[index]);
  if (group.empty()) return index;
  std::optional<std::size_t> first;
  for (const std::size_t i : order) {
    if (group_of(boxes[i]) != group) continue;
    if (boxes[i].element->interaction->selected) return i;
    if (!first) first = i;
  }
  return first.value_or(index);
}

float edge(ui::Length length, float scale) { return ui::fixed_px(length, scale); }

// The padding box of a viewport along its axis, the part of it that shows its content.
std::pair<float, float> visible_span(const ui::LayoutBox& viewport, float scale, ui::ScrollAxis axis) {
  const ui::Edges& border = viewport.element->style.border;
  if (axis == ui::ScrollAxis::Horizontal) {
    return {viewport.bounds.x + edge(border.left, scale), viewport.bounds.right() - edge(border.right, scale)};
  }
  return {viewport.bounds.y + edge(border.top, scale), viewport.bounds.bottom() - edge(border.bottom, scale)};
}

bool scrolls(const ui::LayoutBox& box, ui::ScrollAxis axis) {
  return ui::scroll_axis(box.element->style) == axis && !box.element->id.empty() && box.scroll_max > 0;
}

// A horizontal viewport that starts at the right grows its offset leftwards.
float offset_sign(const ui::LayoutBox& viewport, ui::ScrollAxis axis) {
  return axis == ui::ScrollAxis::Horizontal && viewport.element->style.mirrored_scroll ? -1.0f : 1.0f;
}

// Scrolls every viewport around the box, innermost first, just far enough
// that the box and its focus ring show; true when an offset changed.
bool reveal(Boxes boxes, std::size_t index, float scale, ui::ScrollOffsets& scroll) {
  const float ring = (ui::kFocusRingGap + ui::kFocusRingWidth) * scale;
  const ui::Rect& b = boxes[index].bounds;
  float top = b.y - ring, bottom = b.bottom() + ring, left = b.x - ring, right = b.right() + ring;
  bool changed = false;
  for (std::int32_t p = boxes[index].parent; p >= 0; p = boxes[static_cast<std::size_t>(p)].parent) {
    const ui::LayoutBox& viewport = boxes[static_cast<std::size_t>(p)];
    const ui::ScrollAxis axis = ui::scroll_axis(viewport.element->style);
    if (!scrolls(viewport, axis)) continue;
    const bool horizontal = axis == ui::ScrollAxis::Horizontal;
    float& low = horizontal ? left : top;
    float& high = horizontal ? right : bottom;
    const auto [shown_low, shown_high] = visible_span(viewport, scale, axis);
    float delta = 0;
    if (high > shown_high) delta = high - shown_high;
    if (low - delta < shown_low) delta = low - shown_low;  // longer than the viewport: its start shows
    const float sign = offset_sign(viewport, axis);
    const float offset = std::clamp(viewport.scroll_offset + sign * delta, 0.0f, viewport.scroll_max);
    const float moved = (offset - viewport.scroll_offset) * sign;
    if (moved == 0) continue;
    scroll.set(viewport.element->id, offset);
    low -= moved;
    high -= moved;
    changed = true;
  }
  return changed;
}

// The focusable elements in reading order, enabled or not.
std::vector<std::size_t> candidates(const ui::Layout& layout, ui::ReadingDirection direction) {
  std::vector<std::size_t> out;
  if (!layout.boxes().empty()) visit(layout.boxes(), 0, direction == ui::ReadingDirection::RightToLeft, out);
  return out;
}

std::optional<std::size_t> position_of(Boxes boxes, const std::vector<std::size_t>& candidates, std::string_view id) {
  const auto it = std::ranges::find_if(candidates, [&](std::size_t i) { return boxes[i].element->id == id; });
  if (it == candidates.end()) return std::nullopt;
  return static_cast<std::size_t>(it - candidates.begin());
}

}  // namespace

std::vector<std::size_t> focus_order(const ui::Layout& layout, ui::ReadingDirection direction) {
  std::vector<std::size_t> out = candidates(layout, direction);
  std::erase_if(out, [&](std::size_t i) { return !takes_focus(layout.boxes()[i]); });
  return out;
}

std::optional<KeyboardDispatcher::Place> KeyboardDispatcher::place(const ui::Layout& layout,
                                                                   const std::vector<std::size_t>& candidates) const {
  if (focused_.empty()) return std::nullopt;
  const Boxes boxes = layout.boxes();
  if (const auto at = position_of(boxes, candidates, focused_)) return Place{*at, true};
  // Away: just after the nearest control before it that is still there, else
  // just before the nearest one after it.
  const auto own = std::ranges::find(order_, focused_);
  if (own == order_.end()) return std::nullopt;
  for (auto it = own; it != order_.begin();) {
    if (const auto at = position_of(boxes, candidates, *--it)) return Place{*at + 1, false};
  }
  for (auto it = own + 1; it != order_.end(); ++it) {
    if (const auto at = position_of(boxes, candidates, *it)) return Place{*at, false};
  }
  return std::nullopt;
}

void KeyboardDispatcher::remember(const ui::Layout& layout, const std::vector<std::size_t>& candidates) {
  if (focused_.empty()) {
    slot_.clear();
    moves_on_ = false;
    order_.clear();
    return;
  }
  const Boxes boxes = layout.boxes();
  const auto at = position_of(boxes, candidates, focused_);
  if (!at) return;  // away: the order that held it still tells where it stood
  slot_ = boxes[candidates[*at]].element->interaction->focus_slot;
  moves_on_ = boxes[candidates[*at]].element->interaction->focus_moves_on;
  order_.clear();
  for (const std::size_t i : candidates) order_.push_back(boxes[i].element->id);
}

void KeyboardDispatcher::focus(const ui::Layout& layout, std::size_t index, float scale, ui::ScrollOffsets& scroll,
                               KeyOutcome& outcome) {
  focused_ = layout.boxes()[index].element->id;
  pressed_.clear();
  ring_visible_ = true;
  changed_ = false;  // moved there on purpose
  keep_in_view_ = true;
  outcome.handled = true;
  outcome.repaint = true;
  if (reveal(layout.boxes(), index, scale, scroll)) outcome.relayout = true;
  remember(layout, candidates(layout, direction_));
}

bool KeyboardDispatcher::move_on(const ui::Layout& layout, const std::vector<std::size_t>& candidates,
                                 std::size_t from) {
  const Boxes boxes = layout.boxes();
  const std::size_t n = candidates.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = candidates[(from + k) % n];
    if (!takes_focus(boxes[i]) || boxes[i].element->id == focused_) continue;
    focused_ = boxes[stop_of(boxes, focus_order(layout, direction_), i)].element->id;
    return true;
  }
  return false;
}

std::optional<Clock::time_point> KeyboardDispatcher::time_of(InputTime made) const {
  if (!clock_) return std::nullopt;
  const Clock::time_point now = clock_->now();
  return made ? std::min(*made, now) : now;
}

bool KeyboardDispatcher::recent(InputTime made) const {
  const auto at = time_of(made);
  return at && platform_ && last_acted_ && *at - *last_acted_ < platform_->double_click_time();
}

bool KeyboardDispatcher::held(InputTime made) const { return changed_ && recent(made); }

void KeyboardDispatcher::acted(InputTime made) {
  changed_ = false;
  last_acted_ = time_of(made);
}

KeyOutcome KeyboardDispatcher::tab(const ui::Layout& layout, bool backwards, float scale, ui::ScrollOffsets& scroll) {
  const Boxes boxes = layout.boxes();
  const std::vector<std::size_t> all = candidates(layout, direction_);
  const std::vector<std::size_t> order = focus_order(layout, direction_);
  if (order.empty()) return {};
  // From the focus's place, disabled or away as it may be, on round the ends
  // to the first control that takes the focus; from nothing, the first or the last.
  const std::optional<Place> from = place(layout, all);
  std::optional<std::size_t> current;
  if (from && from->present && takes_focus(boxes[all[from->at]])) current = stop_of(boxes, order, all[from->at]);
  const std::size_t n = all.size();
  std::size_t first = backwards ? n - 1 : 0;
  if (from) first = backwards ? from->at + n - 1 : from->at + (from->present ? 1 : 0);
  std::optional<std::size_t> next;
  for (std::size_t k = 0; k < n && !next; ++k) {
    const std::size_t i = all[(backwards ? first - k : first + k) % n];
    if (!takes_focus(boxes[i])) continue;
    const std::size_t stop = stop_of(boxes, order, i);
    if (stop != current) next = stop;
  }
  if (!next) next = current;  // the only stop: it keeps the focus
  KeyOutcome outcome;
  focus(layout, *next, scale, scroll, outcome);
  return outcome;
}

KeyOutcome KeyboardDispatcher::move_in_group(const ui::Layout& layout, bool forwards, float scale,
                                             ui::ScrollOffsets& scroll) {
  const auto focused = index_of(layout, focused_);
  if (!focused || !takes_focus(layout.boxes()[*focused])) return {};
  const std::string_view group = group_of(layout.boxes()[*focused]);
  if (group.empty()) return {};
  std::vector<std::size_t> members;
  for (const std::size_t i : focus_order(layout, direction_)) {
    if (group_of(layout.boxes()[i]) == group) members.push_back(i);
  }
  const auto at = std::find(members.begin(), members.end(), *focused);
  if (at == members.end()) return {};
  const std::size_t n = members.size();
  const std::size_t position = static_cast<std::size_t>(at - members.begin());
  const std::size_t next = members[forwards ? (position + 1) % n : (position + n - 1) % n];
  KeyOutcome outcome;
  focus(layout, next, scale, scroll, outcome);
  if (next != *focused) outcome.action = layout.boxes()[next].element->interaction->on_click;
  return outcome;
}

KeyOutcome KeyboardDispatcher::scroll_by_key(const ui::Layout& layout, Key key, float scale,
                                             ui::ScrollOffsets& scroll) {
  const Boxes boxes = layout.boxes();
  const ui::ScrollAxis axis =
      key == Key::Left || key == Key::Right ? ui::ScrollAxis::Horizontal : ui::ScrollAxis::Vertical;
  const auto scrolls_on_axis = [axis](const ui::LayoutBox& box) { return scrolls(box, axis); };
  // The viewport around the focus; else the one the pointer last pressed in
  // (or around it); else the first one that scrolls.
  const auto around = [&](std::optional<std::size_t> from, bool self) -> std::optional<std::size_t> {
    if (!from) return std::nullopt;
    for (std::int32_t p = self ? static_cast<std::int32_t>(*from) : boxes[*from].parent; p >= 0;
         p = boxes[static_cast<std::size_t>(p)].parent) {
      if (scrolls_on_axis(boxes[static_cast<std::size_t>(p)])) return static_cast<std::size_t>(p);
    }
    return std::nullopt;
  };
  std::optional<std::size_t> target = around(index_of(layout, focused_), false);
  if (!target) target = around(index_of(layout, pointer_viewport_), true);
  if (!target) {
    const auto it = std::find_if(boxes.begin(), boxes.end(), scrolls_on_axis);
    if (it != boxes.end()) target = static_cast<std::size_t>(it - boxes.begin());
  }
  if (!target) return {};
  const ui::LayoutBox& viewport = boxes[*target];
  const float step = kKeyScrollStepPx * scale;
  const auto [shown_low, shown_high] = visible_span(viewport, scale, axis);
  const float page = std::max(step, shown_high - shown_low - step);
  float offset = viewport.scroll_offset;
  switch (key) {
    case Key::Up: offset -= step; break;
    case Key::Down: offset += step; break;
    // The arrows move the view the way they point, whichever end the content starts at.
    case Key::Left: offset -= step * offset_sign(viewport, axis); break;
    case Key::Right: offset += step * offset_sign(viewport, axis); break;
    case Key::PageUp: offset -= page; break;
    case Key::PageDown: offset += page; break;
    case Key::Home: offset = 0; break;
    case Key::End: offset = viewport.scroll_max; break;
    default: return {};
  }
  offset = std::clamp(offset, 0.0f, viewport.scroll_max);
  KeyOutcome outcome{.handled = true};
  keep_in_view_ = false;  // the user moves the view away from the focus
  if (offset != viewport.scroll_offset) {
    scroll.set(viewport.element->id, offset);
    outcome.relayout = true;
  }
  return outcome;
}

KeyOutcome KeyboardDispatcher::key_down(const ui::Layout& layout, Key key, KeyModifiers modifiers, bool repeat,
                                        float scale, ui::ScrollOffsets& scroll, InputTime made) {
  // Ctrl with a key belongs to the system and to shortcuts, never to the focus.
  if (modifiers.control) return {};
  const bool rtl = direction_ == ui::ReadingDirection::RightToLeft;
  const auto focused = index_of(layout, focused_);
  const ui::LayoutBox* focused_box = focused ? &layout.boxes()[*focused] : nullptr;
  const bool live = focused_box && takes_focus(*focused_box);
  // A key held down repeats no press. A press that acts, and any key that
  // presses nothing, ends the run of presses; the next run starts when a
  // press acts. Space acts when it comes up and is judged then once more.
  const bool press = key == Key::Space || key == Key::Enter;
  const bool again = !repeat && press && held(made);
  if (!repeat && !press) last_acted_.reset();
  KeyOutcome outcome;
  switch (key) {
    case Key::Tab: outcome = tab(layout, modifiers.shift, scale, scroll); break;
    case Key::Enter:
      if (!live) break;
      outcome.handled = true;
      if (!repeat && !again) {
        outcome.action = focused_box->element->interaction->on_click;
        acted(made);
      }
      break;
    case Key::Space:
      // As a Windows button does: pressed while Space is down, clicked when it comes up.
      if (!live) break;
      outcome.handled = true;
      if (!repeat && !again && pressed_ != focused_) {
        pressed_ = focused_;
        outcome.repaint = true;
      }
      break;
    case Key::Escape: {
      const Boxes boxes = layout.boxes();
      const auto cancels = [&](std::size_t i) {
        return boxes[i].element->interaction && boxes[i].element->interaction->on_cancel;
      };
      std::optional<std::size_t> handler;
      for (std::int32_t p = focused ? static_cast<std::int32_t>(*focused) : -1; p >= 0 && !handler;
           p = boxes[static_cast<std::size_t>(p)].parent) {
        if (cancels(static_cast<std::size_t>(p))) handler = static_cast<std::size_t>(p);
      }
      for (std::size_t i = boxes.size(); i-- > 0 && !handler;) {
        if (cancels(i)) handler = i;
      }
      if (!handler) break;
      outcome.handled = true;
      outcome.action = boxes[*handler].element->interaction->on_cancel;
      break;
    }
    case Key::Left:
    case Key::Right:
      outcome = move_in_group(layout, (key == Key::Right) != rtl, scale, scroll);
      if (!outcome.handled) outcome = scroll_by_key(layout, key, scale, scroll);
      break;
    case Key::Up:
    case Key::Down:
      outcome = move_in_group(layout, key == Key::Down, scale, scroll);
      if (!outcome.handled) outcome = scroll_by_key(layout, key, scale, scroll);
      break;
    case Key::PageUp:
    case Key::PageDown:
    case Key::Home:
    case Key::End: outcome = scroll_by_key(layout, key, scale, scroll); break;
  }
  if (outcome.handled && !ring_visible_) {
    ring_visible_ = true;
    if (!focused_.empty()) outcome.repaint = true;
  }
  return outcome;
}

KeyOutcome KeyboardDispatcher::key_up(const ui::Layout& layout, Key key, InputTime made) {
  if (key != Key::Space || pressed_.empty()) return {};
  KeyOutcome outcome{.handled = true, .repaint = true};
  const ui::LayoutBox* box = layout.find(pressed_);
  // Only the control that Space went down on, and only if it has not changed
  // since the press before acted (a change that came while Space was down).
  if (pressed_ == focused_ && box && takes_focus(*box) && !held(made)) {
    outcome.action = box->element->interaction->on_click;
    acted(made);
  }
  pressed_.clear();
  return outcome;
}

KeyOutcome KeyboardDispatcher::pointer_pressed(const ui::Layout& layout, ui::Point at, bool came_under,
                                               InputTime made) {
  KeyOutcome outcome;
  keep_in_view_ = false;
  if (ring_visible_) {
    ring_visible_ = false;
    outcome.repaint = !focused_.empty();
  }
  if (!pressed_.empty()) {
    pressed_.clear();
    outcome.repaint = true;
  }
  const auto viewport = layout.scroll_viewport_at(at);
  pointer_viewport_ = viewport ? std::string(*viewport) : std::string();
  const ui::LayoutBox* target = pointer_target(layout, at);
  // Meant for what lay there before: the control that took the focused one's
  // place, or whatever else slid under the pointer.
  const bool replaced = target && ((takes_focus(*target) && focused_ == target->element->id && changed_) ||
                                   (came_under && target->element->interaction->clickable()));
  if (replaced && recent(made)) {
    outcome.swallowed = true;
  } else {
    last_acted_.reset();  // a new press: its click starts the next run
    if (target && takes_focus(*target)) {
      changed_ = false;
      if (focused_ != target->element->id) {
        focused_ = target->element->id;
        outcome.repaint = true;
      }
    } else if (!target && !focused_.empty()) {
      focused_.clear();
      outcome.repaint = true;
    }
  }
  remember(layout, candidates(layout, direction_));
  return outcome;
}

KeyOutcome KeyboardDispatcher::tree_changed(const ui::Layout& layout, ui::ReadingDirection direction) {
  direction_ = direction;
  KeyOutcome outcome;
  if (focused_.empty()) return outcome;
  const Boxes boxes = layout.boxes();
  const std::vector<std::size_t> all = candidates(layout, direction_);
  const std::optional<Place> where = place(layout, all);
  const std::string before = focused_;
  bool moved_on = false;
  if (!where || !where->present) {
    // Another form of the same control in its place takes the focus over.
    const auto same_slot = std::ranges::find_if(
        all, [&](std::size_t i) { return !slot_.empty() && boxes[i].element->interaction->focus_slot == slot_; });
    if (same_slot != all.end()) {
      focused_ = boxes[*same_slot].element->id;
    } else if (moves_on_ && move_on(layout, all, where ? where->at : 0)) {
      // With nothing left of what stood around it, the view that came has its first control.
      moved_on = true;
    } else if (!where) {
      focused_.clear();
    }
  } else if (const ui::Interaction& interaction = *boxes[all[where->at]].element->interaction;
             !interaction.clickable() && !interaction.busy) {
    // Disabled with no action of its own running: nothing to wait for here.
    moved_on = move_on(layout, all, where->at + 1);
  }
  if (focused_ != before) outcome.repaint = true;
  if (moved_on) keep_in_view_ = true;
  if (keep_in_view_ && ring_visible_) outcome.reveal = true;
  // A press the control cannot take any more (disabled or away) clicks nothing.
  const ui::LayoutBox* box = layout.find(focused_);
  if (!focused_.empty() && (focused_ != before || !box || !takes_focus(*box))) changed_ = true;
  if (!pressed_.empty() && (pressed_ != focused_ || !box || !takes_focus(*box))) {
    pressed_.clear();
    outcome.repaint = true;
  }
  remember(layout, all);
  return outcome;
}

bool KeyboardDispatcher::reveal_focus(const ui::Layout& layout, float scale, ui::ScrollOffsets& scroll) const {
  const auto index = index_of(layout, focused_);
  return index && reveal(layout.boxes(), *index, scale, scroll);
}

void KeyboardDispatcher::pointer_clicked(InputTime made) { acted(made); }

void KeyboardDispatcher::wheel_turned() {
  keep_in_view_ = false;
  last_acted_.reset();
}

KeyOutcome KeyboardDispatcher::keyboard_lost() {
  if (pressed_.empty()) return {};
  pressed_.clear();
  return {.repaint = true};
}

}  // namespace kc::ui_runtime
