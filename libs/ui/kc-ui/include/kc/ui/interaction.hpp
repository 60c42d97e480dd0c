// What the pointer and the keyboard may do with an element.
//
// An element with an Interaction takes part in input dispatch; one without
// lets the pointer through to its ancestors. Pointer state (hover, press) and
// the keyboard focus are kept by the window against the element's id, so an
// interactive element needs an id that stays the same from one rebuild to the
// next. Handlers run on the UI thread, inside an update of the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kc/ui/style.hpp"

namespace kc::ui {

enum class Cursor : std::uint8_t { Arrow, Hand, IBeam };

// Where the window frame treats the element as its own title bar.
enum class WindowArea : std::uint8_t {
  Client,   // ordinary content
  Caption,  // drags the window, maximises on double click
  // The window's own buttons, drawn and clicked in the client area. The
  // system learns where the maximise button is, for its snap layouts.
  MinimizeButton,
  MaximizeButton,
  CloseButton,
};

struct Interaction {
  std::function<void()> on_click{};  // a press and release on the element, both while enabled
  bool disabled = false;             // takes the pointer but neither clicks nor shows the hand
  std::optional<Cursor> cursor{};    // default: the hand while clickable, else the arrow
  WindowArea window_area = WindowArea::Client;
  // Set: the element claims the pointer even without a click handler, so a
  // caption beneath it does not drag the window from there.
  bool blocks_pointer = false;
  // Drawn instead of the style's background while hovered or pressed.
  std::optional<Hsla> hover_background{};
  std::optional<Hsla> pressed_background{};
  // Shown in a tooltip once the pointer rests on the element; empty: none
  // (a text cut with "…" shows its whole text without one).
  std::string tooltip{};

  // Keyboard. A focusable element is a Tab stop while it is clickable, and
  // Space and Enter click it. The elements of one focus group (the options of
  // a radio group) make a single Tab stop, at the selected one, and the arrow
  // keys move the focus between them, clicking each one they reach.
  bool focusable = false;
  std::string focus_group{};
  bool selected = false;
  // The elements of one focus slot are forms of one control that take each
  // other's place (a button that turns into another when its action ends):
  // the focus passes from the one that leaves to the one that comes.
  std::string focus_slot{};
  // Set while the element is disabled for its own action, which runs (a
  // button in its busy state): it keeps the focus. A focused control that is
  // disabled without it (its action has ended, or nothing is left for it to
  // do) hands the focus on to the next control in reading order.
  bool busy = false;
  // Set on a control that goes, while its action runs or once it is done, and
  // leaves nothing in its place to show the focus (the title bar's sign-in,
  // the permission banner's button, the first run's Continue): the focus goes
  // on to the next control in reading order (the first of the view that came,
  // when its whole view went) instead of waiting at its place for it to come
  // back, as it does for a control that stands aside for a while (a switch
  // for its spinner).
  bool focus_moves_on = false;
  // Drawn round the element while it holds the focus after keyboard use.
  std::optional<Hsla> focus_ring{};
  // Escape: the handler of the innermost element around the focus that has
  // one runs; when none around it has one, that of the last such element in
  // the tree.
  std::function<void()> on_cancel{};

  // A scroll viewport that draws its thumb: the pointer drags the thumb, and
  // a press elsewhere in its gutter moves a page towards the press.
  bool scroll_thumb = false;

  // Whether the element stops the pointer from reaching what lies beneath.
  [[nodiscard]] bool claims_pointer() const { return blocks_pointer || static_cast<bool>(on_click); }
  [[nodiscard]] bool clickable() const { return on_click && !disabled; }
  [[nodiscard]] bool takes_focus() const { return focusable && clickable(); }
  [[nodiscard]] Cursor effective_cursor() const { return cursor.value_or(clickable() ? Cursor::Hand : Cursor::Arrow); }
};

}  // namespace kc::ui
