// The behaviour objects behind the widgets' elements; shared by the builders
// and the lookups that recognise them in a laid-out tree.
#pragma once

#include <chrono>
#include <optional>

#include "kc/ui-icons/svg_icon.hpp"
#include "kc/ui-widgets/control.hpp"
#include "kc/ui-widgets/controls.hpp"
#include "kc/ui/paint.hpp"
#include "kc/ui/scroll.hpp"

namespace kc::ui_widgets::detail {

class SpinnerBehaviour final : public ui::Widget {
public:
  SpinnerBehaviour(float size_px, AnimationClock clock) : size_px_(size_px), clock_(std::move(clock)) {}
  [[nodiscard]] ui::Size content_size(ui::TextMeasurer&, float scale) const override {
    return {size_px_ * scale, size_px_ * scale};
  }
  void paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const override;
  [[nodiscard]] bool needs_animation_frames() const override { return true; }

private:
  float size_px_;
  AnimationClock clock_;
};

class IconBehaviour final : public ui::Widget {
public:
  explicit IconBehaviour(const ui_icons::IconGeometry* geometry) : geometry_(geometry) {}
  [[nodiscard]] ui::Size content_size(ui::TextMeasurer&, float) const override { return {}; }
  void paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const override;

private:
  const ui_icons::IconGeometry* geometry_;  // null: an unknown name, drawn as nothing
};

class CaptionButtonBehaviour final : public ui::Widget {
public:
  // lit_glyph: the glyph's colour while the window paints the hover or press background.
  CaptionButtonBehaviour(CaptionButton kind, bool maximized, std::optional<ui::Hsla> lit_glyph)
      : kind_(kind), maximized_(maximized), lit_glyph_(lit_glyph) {}
  [[nodiscard]] CaptionButton kind() const { return kind_; }
  [[nodiscard]] ui::Size content_size(ui::TextMeasurer&, float) const override { return {}; }
  void paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const override;

private:
  CaptionButton kind_;
  bool maximized_;
  std::optional<ui::Hsla> lit_glyph_;
};

class SwitchBehaviour final : public ui::Widget {
public:
  struct Look {
    ui::Color track;
    ui::Color thumb;
  };
  SwitchBehaviour(bool on, Look look) : on_(on), look_(look) {}
  [[nodiscard]] ui::Size content_size(ui::TextMeasurer&, float scale) const override;
  void paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const override;

private:
  bool on_;
  Look look_;
};

class RadioMark final : public ui::Widget {
public:
  RadioMark(bool selected, ui::Color ring, ui::Color dot) : selected_(selected), ring_(ring), dot_(dot) {}
  [[nodiscard]] ui::Size content_size(ui::TextMeasurer&, float scale) const override;
  void paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const override;

private:
  bool selected_;
  ui::Color ring_;
  ui::Color dot_;
};

// A vertical viewport's thumb has a gutter of its own, painted before the
// content; a horizontal one's lies over the content's bottom edge, painted
// after it, so a table that fits takes no more room than before.
class ScrollBehaviour final : public ui::Widget {
public:
  explicit ScrollBehaviour(ui::Color thumb) : thumb_(thumb) {}
  [[nodiscard]] ui::Size content_size(ui::TextMeasurer&, float) const override { return {}; }
  void paint(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const override;
  void paint_over(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options) const override;

private:
  void paint_thumb(ui::Canvas& canvas, const ui::LayoutBox& box, const ui::PaintOptions& options,
                   ui::ScrollAxis axis) const;
  ui::Color thumb_;
};

}  // namespace kc::ui_widgets::detail
