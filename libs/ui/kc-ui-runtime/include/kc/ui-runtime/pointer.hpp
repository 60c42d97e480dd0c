// Pointer input over a laid-out tree: hover, press, click, wheel, leave, and
// dragging a scroll thumb.
//
// The dispatcher keeps its state by element id, so it survives the rebuild of
// the tree: after every new layout the window calls tree_changed, which
// drops a press whose element has gone or has been disabled (its release then
// clicks nothing) and moves the hover to whatever now lies under the pointer.
// The target of an event is the innermost element under the point that claims
// the pointer (a click handler or blocks_pointer) and has an id, except in the
// gutter of a viewport that draws its thumb, where a press takes the thumb
// (dragged until the release) or moves a page towards the press. The wheel
// scrolls the innermost viewport under the point that can still move that
// way: at its end, the one around it takes over. UI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kc/ui/canvas.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/interaction.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/scroll.hpp"

namespace kc::ui_runtime {

struct PointerOutcome {
  bool repaint = false;           // hover or press changed: paint again, the tree stays
  bool relayout = false;          // a viewport scrolled: lay out again, then paint
  bool capture = false;           // a press began: keep the pointer until the release
  bool release = false;           // the press ended or was dropped
  std::function<void()> click{};  // the handler to run, inside an update
  // A viewport's new offset (a thumb drag or a press in its gutter): store
  // it, then lay out again.
  struct ScrollTo {
    std::string id;
    float offset = 0;
  };
  std::optional<ScrollTo> scroll{};
};

// The scale and reading direction of the layout, for the thumbs' geometry.
struct PointerContext {
  float scale = 1;
  ui::ReadingDirection direction = ui::ReadingDirection::LeftToRight;
};

class PointerDispatcher {
public:
  PointerOutcome move(const ui::Layout& layout, ui::Point at);
  // The pointer left the window.
  PointerOutcome leave();
  PointerOutcome press(const ui::Layout& layout, ui::Point at, const PointerContext& context = {});
  PointerOutcome release(const ui::Layout& layout, ui::Point at);
  // delta in device pixels; positive shows what lies further down (further
  // right on the horizontal axis, whatever the reading direction). The
  // viewport's offset is clamped to its range at once.
  PointerOutcome wheel(const ui::Layout& layout, ui::Point at, float delta, ui::ScrollOffsets& scroll,
                       ui::ScrollAxis axis = ui::ScrollAxis::Vertical);
  // A new layout (rebuild, resize or scroll) replaced the one the state was made on.
  PointerOutcome tree_changed(const ui::Layout& layout);

  [[nodiscard]] std::string_view hovered() const { return hovered_; }
  // Whether the element at the point is the hovered one and came under the
  // pointer with a new layout rather than by a move of the pointer (a banner
  // above it went and it slid up): a press there was aimed at what lay there
  // before.
  [[nodiscard]] bool came_under(const ui::Layout& layout, ui::Point at) const;
  [[nodiscard]] std::string_view pressed() const { return pressed_; }
  [[nodiscard]] ui::Cursor cursor() const { return cursor_; }
  // The viewport whose thumb is being dragged; empty: none.
  [[nodiscard]] std::string_view dragging() const { return drag_ ? std::string_view(drag_->id) : std::string_view(); }

private:
  // `by_layout`: the layout changed under a pointer that stood still.
  void hover(const ui::Layout& layout, std::optional<ui::Point> at, PointerOutcome& outcome, bool by_layout = false);
  bool press_thumb(const ui::Layout& layout, ui::Point at, const PointerContext& context, PointerOutcome& outcome);

  struct ThumbDrag {
    std::string id;
    bool horizontal = false;
    float start_pointer = 0;  // along the axis
    float start_offset = 0;
    float per_pixel = 0;  // offset per device pixel of pointer travel (negative when mirrored)
    float max = 0;
  };
  std::optional<ThumbDrag> drag_;

  std::string hovered_;
  bool hovered_came_under_ = false;  // see came_under
  std::string pressed_;
  std::optional<ui::Point> last_;
  ui::Cursor cursor_ = ui::Cursor::Arrow;
};

// The viewport whose drawn thumb's gutter lies under the point, innermost
// first, with its thumb; none: no such gutter there.
struct ScrollThumbHit {
  const ui::LayoutBox* viewport = nullptr;
  ui::ScrollThumb thumb{};
};
[[nodiscard]] ScrollThumbHit scroll_thumb_at(const ui::Layout& layout, ui::Point at, const PointerContext& context);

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
// while maximised, nor over a scroll thumb's gutter), the maximise button
// where caption_button_at finds it, the caption where a Caption element lies
// under the point and no element above it claims the pointer, the client
// elsewhere.
[[nodiscard]] FrameHit frame_hit_test(const ui::Layout& layout, ui::Point at, ui::Size window, float border,
                                      bool maximized, const PointerContext& context = {});

}  // namespace kc::ui_runtime
