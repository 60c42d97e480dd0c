// A theme context stand-in and a laid-out tree for the widget tests.
#pragma once

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "kc/ui-runtime/pointer.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/paint.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"
#include "kc/ui/testing/recording_canvas.hpp"

namespace kc::ui_widgets::testing {

class Context final : public ui_theme::ThemeContext {
public:
  explicit Context(bool dark = false, bool rtl = false) {
    if (rtl) direction = ui_theme::LayoutDirection::RightToLeft;
    ui_theme::apply_theme(dark, *this);
  }
  [[nodiscard]] const ui_theme::Theme* theme() const override { return stored ? &*stored : nullptr; }
  void set_theme(ui_theme::Theme value) override { stored = std::move(value); }
  void theme_changed() override {}
  [[nodiscard]] std::optional<ui_theme::LayoutDirection> layout_direction() const override { return direction; }
  void set_layout_direction(ui_theme::LayoutDirection value) override { direction = value; }
  void refresh_windows() override {}

  [[nodiscard]] const ui_theme::ThemeColors& colors() const { return stored->colors; }

  std::optional<ui_theme::Theme> stored;
  std::optional<ui_theme::LayoutDirection> direction;
};

// A tree laid out in a window of the given size, kept with what it points into.
struct Laid {
  explicit Laid(ui::Element root, ui::Size viewport = {800, 600}) : tree(std::move(root)) { relayout(viewport); }
  void relayout(ui::Size viewport = {800, 600}) {
    layout = ui::compute_layout(tree, {.viewport = viewport}, measurer, scroll);
  }
  [[nodiscard]] const ui::LayoutBox& box(std::string_view id) const {
    const ui::LayoutBox* b = layout.find(id);
    if (!b) ADD_FAILURE() << "no element " << id;
    return *b;
  }
  [[nodiscard]] ui::Point centre(std::string_view id) const {
    const ui::Rect& r = box(id).bounds;
    return {r.x + r.width / 2, r.y + r.height / 2};
  }
  [[nodiscard]] ui::testing::RecordingCanvas paint(bool rtl = false) const {
    ui::testing::RecordingCanvas canvas;
    ui::paint_layout(layout, canvas,
                     {.direction = rtl ? ui::ReadingDirection::RightToLeft : ui::ReadingDirection::LeftToRight});
    return canvas;
  }

  ui::Element tree;
  ui::testing::FixedAdvanceMeasurer measurer;
  ui::ScrollOffsets scroll;
  ui::Layout layout;
};

// A press and release at the point through the runtime's pointer dispatch;
// true when that ran a handler.
inline bool click(const ui::Layout& layout, ui::Point p) {
  ui_runtime::PointerDispatcher pointer;
  pointer.move(layout, p);
  pointer.press(layout, p);
  const ui_runtime::PointerOutcome outcome = pointer.release(layout, p);
  if (!outcome.click) return false;
  outcome.click();
  return true;
}

// A root that holds one widget at its natural size in the top left corner.
inline ui::Element holder(ui::Element child) {
  ui::Element root = ui::box({.align_items = ui::Align::Start});
  root.child(std::move(child));
  return root;
}

}  // namespace kc::ui_widgets::testing
