// Keyboard input over a laid-out tree: the focus, Tab and Shift+Tab, Space
// and Enter, the arrow keys in radio groups, Escape, and the keys that
// scroll.
//
// The dispatcher keeps its state by element id, so it survives the rebuild of
// the tree: after every new layout the window calls tree_changed, which moves
// the focus on when its element has gone or no longer takes the focus (to the
// next stop after it in the order the focus last saw, else the nearest one
// before it). The focus ring shows only after keyboard use, as on Windows; a
// pointer press hides it again. Keys it does not handle are the system's
// (Alt+F4, Alt+Space and the rest never come here). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ui/canvas.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui_runtime {

enum class Key : std::uint8_t { Tab, Enter, Space, Escape, Left, Right, Up, Down, PageUp, PageDown, Home, End };

struct KeyModifiers {
  bool shift = false;
  bool control = false;
};

struct KeyOutcome {
  bool handled = false;            // false: the system's default handling
  bool repaint = false;            // the focus, its ring or a press changed: paint again
  bool relayout = false;           // a viewport scrolled: lay out again, then paint
  std::function<void()> action{};  // the handler to run, inside an update
};

// One arrow key scrolls this many logical pixels (Up and Down a vertical
// viewport, Left and Right outside a radio group a horizontal one); Page Up and Page Down
// scroll the viewport's height less one such step (but at least one step).
inline constexpr float kKeyScrollStepPx = 40;

// The elements that take the focus, in reading order, as indices into the
// layout's boxes: depth first, an element before its descendants, siblings top
// to bottom and, within one line of a row, left to right, or right to left
// under right-to-left. Boxes without an id or without area take no focus.
[[nodiscard]] std::vector<std::size_t> focus_order(const ui::Layout& layout, ui::ReadingDirection direction);

class KeyboardDispatcher {
public:
  // `repeat`: the key was already down (auto-repeat); `scale` gives the
  // scroll steps in device pixels. The reading direction is the one the
  // last tree_changed was given.
  KeyOutcome key_down(const ui::Layout& layout, Key key, KeyModifiers modifiers, bool repeat, float scale,
                      ui::ScrollOffsets& scroll);
  KeyOutcome key_up(const ui::Layout& layout, Key key);
  // A pointer press at the point: a control that takes the focus gets it,
  // empty content takes it away, any other control leaves it; the ring hides.
  KeyOutcome pointer_pressed(const ui::Layout& layout, ui::Point at);
  // A new layout (rebuild, resize or scroll) replaced the one the state was made on.
  KeyOutcome tree_changed(const ui::Layout& layout, ui::ReadingDirection direction);
  // The window lost the keyboard: a held Space clicks nothing.
  KeyOutcome keyboard_lost();

  [[nodiscard]] std::string_view focused() const { return focused_; }
  // The element that shows the focus ring: the focused one after keyboard use.
  [[nodiscard]] std::string_view ring() const {
    return ring_visible_ ? std::string_view(focused_) : std::string_view();
  }
  // The element that Space is held down on.
  [[nodiscard]] std::string_view pressed() const { return pressed_; }

private:
  KeyOutcome tab(const ui::Layout& layout, bool backwards, float scale, ui::ScrollOffsets& scroll);
  KeyOutcome move_in_group(const ui::Layout& layout, bool forwards, float scale, ui::ScrollOffsets& scroll);
  KeyOutcome scroll_by_key(const ui::Layout& layout, Key key, float scale, ui::ScrollOffsets& scroll);
  void focus(const ui::Layout& layout, std::size_t index, float scale, ui::ScrollOffsets& scroll, KeyOutcome& outcome);
  void remember_order(const ui::Layout& layout);

  std::string focused_;
  std::string pressed_;
  bool ring_visible_ = false;
  ui::ReadingDirection direction_ = ui::ReadingDirection::LeftToRight;
  std::string pointer_viewport_;  // the viewport of the last pointer press
  // The order of the last layout by id, kept while something has the focus:
  // where the focus goes when its element leaves.
  std::vector<std::string> order_;
};

}  // namespace kc::ui_runtime
