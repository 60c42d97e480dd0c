// Pointer input over a laid-out tree: hover, press, click, wheel, leave.
//
// The dispatcher keeps its state by element id, so it survives the rebuild of
// the tree: after every new layout the window calls tree_changed, which
// drops a press whose element has gone or has been disabled (its release then
// clicks nothing) and moves the hover to whatever now lies under the pointer.
// The target of an event is the innermost element under the point that claims
// the pointer (a click handler or blocks_pointer) and has an id. UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kc/ui/geometry.hpp"
#include "kc/ui/interaction.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui_runtime {

struct PointerOutcome {
  bool repaint = false;           // hover or press changed: paint again, the tree stays
  bool relayout = false;          // a viewport scrolled: lay out again, then paint
  bool capture = false;           // a press began: keep the pointer until the release
  bool release = false;           // the press ended or was dropped
  std::function<void()> click{};  // the handler to run, inside an update
};

class PointerDispatcher {
public:
  PointerOutcome move(const ui::Layout& layout, ui::Point at);
  // The pointer left the window.
  PointerOutcome leave();
  PointerOutcome press(const ui::Layout& layout, ui::Point at);
  PointerOutcome release(const ui::Layout& layout, ui::Point at);
  // dy in device pixels; positive shows what lies further down. The viewport's
  // offset is clamped to its range at once.
  PointerOutcome wheel(const ui::Layout& layout, ui::Point at, float dy, ui::ScrollOffsets& scroll);
  // A new layout (rebuild, resize or scroll) replaced the one the state was made on.
  PointerOutcome tree_changed(const ui::Layout& layout);

  [[nodiscard]] std::string_view hovered() const { return hovered_; }
  [[nodiscard]] std::string_view pressed() const { return pressed_; }
  [[nodiscard]] ui::Cursor cursor() const { return cursor_; }

private:
  void hover(const ui::Layout& layout, std::optional<ui::Point> at, PointerOutcome& outcome);

  std::string hovered_;
  std::string pressed_;
  std::optional<ui::Point> last_;
  ui::Cursor cursor_ = ui::Cursor::Arrow;
};

// The box of the element that receives pointer input at the point, if any.
[[nodiscard]] const ui::LayoutBox* pointer_target(const ui::Layout& layout, ui::Point at);

// The background to draw for a box: its hover or press colour while the
// pointer state says so, or its press colour while Space is held on it
// (`key_pressed`), else its style's.
[[nodiscard]] std::optional<ui::Hsla> interactive_background(const ui::LayoutBox& box, const PointerDispatcher& pointer,
                                                             std::string_view key_pressed = {});

enum class CaptionButton : std::uint8_t { Minimize, Maximize, Close };
// The caption button that receives the pointer at the point, if any.
[[nodiscard]] std::optional<CaptionButton> caption_button_at(const ui::Layout& layout, ui::Point p);

// Where a point of the window falls for the frame.
enum class FrameHit : std::uint8_t {
  Client,
  Caption,
  MaximizeButton,  // the client's own, which the system treats as its maximise button
  Left,
  Right,
  Top,
  Bottom,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight,
};

// Resize borders of `border` device pixels along the window's edges (none
// while maximised), the maximise button where caption_button_at finds it, the
// caption where a Caption element lies under the point and no element above
// it claims the pointer, the client elsewhere.
[[nodiscard]] FrameHit frame_hit_test(const ui::Layout& layout, ui::Point at, ui::Size window, float border,
                                      bool maximized);

}  // namespace kc::ui_runtime
