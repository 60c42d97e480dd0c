// Keyboard input over a laid-out tree: the focus, Tab and Shift+Tab, Space
// and Enter, the arrow keys in radio groups, Escape, and the keys that
// scroll.
//
// The dispatcher keeps its state by element id, so it survives the rebuild of
// the tree: after every new layout the window calls tree_changed. The focus
// stays with its control while an action has the control disabled or takes
// it away (a switch stands aside for a spinner until its request ends): a
// disabled control keeps the ring where it stands, one that is away shows
// none and has the focus back when it returns, and Tab and Shift+Tab go on
// from its place in reading order, found through the controls that stood
// around it. A control that comes in the place of the focused one, in its
// focus slot, takes the focus over. One that never returns leaves the focus
// at its place (where another page came instead, Tab goes on to that page's
// first control); once nothing that stood around it is left (the whole view
// changed), nothing has the focus. A control that is disabled while no action
// of its own runs (not busy), or goes with nothing in its place to show the
// focus (focus_moves_on), hands the focus on to the next control in reading
// order, as a Windows dialog does; one that goes with its whole view hands
// it to the first control of the view that came. A pointer press moves the
// focus as a key does, so a clicked control keeps it through its action the
// same way.
// A press acts on what has the focus when it comes, never on what took the
// place of the control it was meant for: once the focused control has changed
// since the last press that acted (another form took its place, it was
// disabled or away, or the focus moved on), any press on it (Space, Enter or
// a click, whichever the last one was), within the platform's double-click
// time of the moment that one acted (Space acts when it comes up, a click
// when the button does), acts on nothing; the focus stays, and a later press
// acts. Space is judged when it goes down and again when it comes up, so a
// change that lands in between holds it back too. A press that acts on
// nothing starts no time of its own, so presses in a steady run get through
// once the time is up; a key that presses nothing (Tab, an arrow) or the
// wheel ends the run. A click is held back the same way when what it lands on
// came under the pointer without the pointer moving (a banner above went and
// the content slid up). A double click of the mouse is one click for the same
// reason (the host never passes on its second press).
// Presses are timed from when the system took them (InputTime), not from when
// the UI thread gets to them: a thread kept busy (a slow frame on a loaded
// machine) takes two quick presses from its queue far apart.
// A focus placed by a key (Tab, Shift+Tab, an arrow in a group) or handed on
// after keyboard use is kept in view, ring included, through the layouts that
// follow (a choice that changes the page, a resize), until the view is moved
// by other means: the wheel, the scroll keys or a pointer press.
// The focus ring shows only after keyboard use, as on Windows; a pointer
// press hides it again. Keys it does not handle are the system's (Alt+F4,
// Alt+Space and the rest never come here). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ui-runtime/platform.hpp"
#include "kc/ui/canvas.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui_runtime {

enum class Key : std::uint8_t { Tab, Enter, Space, Escape, Left, Right, Up, Down, PageUp, PageDown, Home, End };

// When the system took an input, on the clock the dispatcher is given: a busy
// UI thread handles it later. Absent: when it is handled.
using InputTime = std::optional<Clock::time_point>;

struct KeyModifiers {
  bool shift = false;
  bool control = false;
};

struct KeyOutcome {
  bool handled = false;            // false: the system's default handling
  bool repaint = false;            // the focus, its ring or a press changed: paint again
  bool relayout = false;           // a viewport scrolled: lay out again, then paint
  std::function<void()> action{};  // the handler to run, inside an update
  // A pointer press that repeats the press before on a control that changed:
  // it presses nothing.
  bool swallowed = false;
  // The focus moved on by itself after keyboard use: scroll it into view.
  bool reveal = false;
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
  // Without a clock and a platform no press counts as repeated.
  KeyboardDispatcher() = default;
  // Presses are timed on the clock against the platform's double-click time.
  KeyboardDispatcher(const Clock& clock, const Platform& platform) : clock_(&clock), platform_(&platform) {}

  // `repeat`: the key was already down (auto-repeat); `scale` gives the
  // scroll steps in device pixels. The reading direction is the one the
  // last tree_changed was given.
  KeyOutcome key_down(const ui::Layout& layout, Key key, KeyModifiers modifiers, bool repeat, float scale,
                      ui::ScrollOffsets& scroll, InputTime made = {});
  KeyOutcome key_up(const ui::Layout& layout, Key key, InputTime made = {});
  // A pointer press at the point: a control that takes the focus gets it,
  // empty content takes it away, any other control leaves it; the ring hides.
  // `came_under`: what lies at the point came there with a change of the
  // view, the pointer still (PointerDispatcher::came_under).
  KeyOutcome pointer_pressed(const ui::Layout& layout, ui::Point at, bool came_under = false, InputTime made = {});
  // The press of the pointer clicked when the button came up (`made`: the release).
  void pointer_clicked(InputTime made = {});
  // The wheel turned: the view is the user's, the focus no longer kept in
  // it; and, as a key that presses nothing, it ends a run of presses.
  void wheel_turned();
  // A new layout (rebuild, resize or scroll) replaced the one the state was made on.
  KeyOutcome tree_changed(const ui::Layout& layout, ui::ReadingDirection direction);
  // The window lost the keyboard: a held Space clicks nothing.
  KeyOutcome keyboard_lost();
  // Scrolls the viewports around the focus, innermost first, until it shows
  // with its ring; true when an offset changed (lay out again).
  bool reveal_focus(const ui::Layout& layout, float scale, ui::ScrollOffsets& scroll) const;

  // The control the focus is with; it may be disabled or away for an action.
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
  // Where the focus stands among `candidates` (the focusable elements,
  // enabled or not, in reading order): the index of its own element, or,
  // while that is away, the index of the first one after its place.
  struct Place {
    std::size_t at = 0;
    bool present = false;
  };
  [[nodiscard]] std::optional<Place> place(const ui::Layout& layout, const std::vector<std::size_t>& candidates) const;
  void remember(const ui::Layout& layout, const std::vector<std::size_t>& candidates);
  // The focus goes to the first control that takes it from `from` on in
  // `candidates`, round the end; false when there is none.
  bool move_on(const ui::Layout& layout, const std::vector<std::size_t>& candidates, std::size_t from);
  // The time of an input made then: no later than now; none without a clock.
  [[nodiscard]] std::optional<Clock::time_point> time_of(InputTime made) const;
  // Whether a press made then comes within the double-click time of the
  // last press that acted.
  [[nodiscard]] bool recent(InputTime made) const;
  // Whether it is held back: recent, on a focused control that changed since.
  [[nodiscard]] bool held(InputTime made) const;
  // A press made then acts: the time of the next one is counted from there.
  void acted(InputTime made);

  std::string focused_;
  std::string pressed_;
  bool ring_visible_ = false;
  ui::ReadingDirection direction_ = ui::ReadingDirection::LeftToRight;
  std::string pointer_viewport_;  // the viewport of the last pointer press
  // The focused control's focus slot, and the focusable ids in reading order
  // of the last layout that held it: while it is away, what stood around it.
  std::string slot_;
  bool moves_on_ = false;  // the focused control's focus_moves_on
  std::vector<std::string> order_;
  const Clock* clock_ = nullptr;
  const Platform* platform_ = nullptr;
  // When the last press that acted did, until another press or key ends the run.
  std::optional<Clock::time_point> last_acted_;
  // The focused control changed (see above) since the last press that acted.
  bool changed_ = false;
  // The focus was placed by a key and the view has not been moved since.
  bool keep_in_view_ = false;
};

}  // namespace kc::ui_runtime
