/*
 * Looks up boxes by id or by point, and keeps scroll offsets by id. Both id-returning point
 * queries start at the topmost box that box_at finds and climb its parent indices until a box
 * qualifies, so siblings lying beneath that box are not considered.
 */
#include "kc/ui/layout.hpp"
#include "kc/ui/scroll.hpp"

namespace kc::ui {

float ScrollOffsets::offset(std::string_view id) const {
  const auto it = offsets_.find(id);
  return it == offsets_.end() ? 0 : it->second;
}

void ScrollOffsets::set(std::string_view id, float offset) {
  const auto it = offsets_.find(id);
  if (it != offsets_.end()) {
    it->second = offset;
  } else {
    offsets_.emplace(std::string(id), offset);
  }
}

// An id with no entry reads as 0, so its first scroll creates one; the sum is not clamped here.
void ScrollOffsets::scroll_by(std::string_view id, float delta) { set(id, offset(id) + delta); }

const LayoutBox* Layout::find(std::string_view id) const {
  // Boxes without an id would otherwise match an empty query.
  if (id.empty()) return nullptr;
  for (const LayoutBox& box : boxes_) {
    if (box.element->id == id) return &box;
  }
  return nullptr;
}

std::optional<std::size_t> Layout::box_at(Point p) const {
  // Later boxes paint over earlier ones, so the last one under the point wins.
  for (std::size_t i = boxes_.size(); i-- > 0;) {
    const LayoutBox& box = boxes_[i];
    if (box.bounds.contains(p) && box.clip.contains(p)) return i;
  }
  return std::nullopt;
}

std::optional<std::string_view> Layout::hit_test(Point p) const {
  for (auto i = box_at(p); i;) {
    const LayoutBox& box = boxes_[*i];
    if (!box.element->id.empty()) return box.element->id;
    // A negative parent ends the climb; cast to size_t it would become a huge index.
    if (box.parent < 0) break;
    i = static_cast<std::size_t>(box.parent);
  }
  return std::nullopt;
}

std::optional<std::string_view> Layout::scroll_viewport_at(Point p) const {
  for (auto i = box_at(p); i;) {
    const LayoutBox& box = boxes_[*i];
    if (scroll_axis(box.element->style) != ScrollAxis::None && !box.element->id.empty()) return box.element->id;
    if (box.parent < 0) break;
    i = static_cast<std::size_t>(box.parent);
  }
  return std::nullopt;
}

}  // namespace kc::ui
