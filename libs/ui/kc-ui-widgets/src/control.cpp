#include "kc/ui-widgets/control.hpp"

#include "behaviours.hpp"

namespace kc::ui_widgets {

namespace {

// The index of the box that hit testing names under the point.
std::optional<std::size_t> hit_box(const ui::Layout& layout, ui::Point p) {
  const auto id = layout.hit_test(p);
  if (!id) return std::nullopt;
  const ui::LayoutBox* box = layout.find(*id);
  if (!box) return std::nullopt;
  return static_cast<std::size_t>(box - layout.boxes().data());
}

}  // namespace

std::optional<ControlHit> control_at(const ui::Layout& layout, ui::Point p) {
  const auto boxes = layout.boxes();
  for (auto i = hit_box(layout, p); i;) {
    const ui::LayoutBox& box = boxes[*i];
    if (const auto* control = dynamic_cast<const Control*>(box.element->widget.get())) {
      return ControlHit{box.element->id, control};
    }
    if (box.parent < 0) break;
    i = static_cast<std::size_t>(box.parent);
  }
  return std::nullopt;
}

bool click_at(const ui::Layout& layout, ui::Point p) {
  const auto hit = control_at(layout, p);
  if (!hit || !hit->control->enabled()) return false;
  hit->control->click();
  return true;
}

bool wheel_at(const ui::Layout& layout, ui::Point p, float delta, ui::ScrollOffsets& offsets) {
  const auto id = layout.scroll_viewport_at(p);
  if (!id) return false;
  offsets.scroll_by(*id, delta);
  return true;
}

WindowArea window_area_at(const ui::Layout& layout, ui::Point p) {
  const auto boxes = layout.boxes();
  for (auto i = hit_box(layout, p); i;) {
    const ui::Widget* widget = boxes[*i].element->widget.get();
    if (const auto* caption = dynamic_cast<const detail::CaptionButton*>(widget)) return caption->area();
    if (dynamic_cast<const Control*>(widget)) return WindowArea::Client;
    if (dynamic_cast<const detail::TitleBarBehaviour*>(widget)) return WindowArea::Caption;
    if (boxes[*i].parent < 0) break;
    i = static_cast<std::size_t>(boxes[*i].parent);
  }
  return WindowArea::Client;
}

bool needs_animation_frames(const ui::Layout& layout) {
  for (const ui::LayoutBox& box : layout.boxes()) {
    if (dynamic_cast<const detail::SpinnerBehaviour*>(box.element->widget.get()) && !box.clip.empty()) return true;
  }
  return false;
}

const ui_theme::Theme& theme_of(const ui_theme::ThemeContext& context) {
  static const ui_theme::Theme fallback = ui_theme::Theme::from_defaults();
  const ui_theme::Theme* theme = context.theme();
  return theme ? *theme : fallback;
}

}  // namespace kc::ui_widgets
