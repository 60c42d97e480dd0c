#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-runtime/app.hpp"
#include "kc/ui-runtime/keyboard.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui/paint.hpp"

namespace kc::ui_runtime {
namespace {

using testing::fixed_size;
using ui::ReadingDirection;

constexpr ui::Hsla kRing{0.6f, 1, 0.5f, 1};
constexpr ui::Hsla kPressed{0, 0, 0.5f, 1};

// A 400 x 300 window, top to bottom:
// - a row that stays left to right in both directions: "a", "b", "c" (80 x 30 each);
// - a row mirrored under right-to-left, as the views build theirs: "x", "y";
// - a radio group "g" of three options one under the other (100 x 20), in a
//   box that offers Escape ("group");
// - "d", disabled;
// - the viewport "list" (400 x 100, offers Escape too) of five focusable items 40 high;
// - "plain", clickable but not a Tab stop (as the caption buttons are).
class KeyboardTest : public ::testing::Test {
protected:
  KeyboardTest() {
    window = *app.open_window(WindowOptions{},
                              [this](App&, Window&) { return [this](App& a, Window&) { return build(a); }; });
    window->set_viewport({400, 300}, 1);
    window->render();
  }

  ui::Interaction control(const std::string& id) {
    return {.on_click = [this, id] { clicks.push_back(id); },
            .disabled = disabled.contains(id),
            .pressed_background = kPressed,
            .focusable = true,
            .busy = disabled.contains(id) && busy.contains(id),
            .focus_moves_on = moves_on.contains(id),
            .focus_ring = kRing};
  }
  // The control `id` into `parent`, unless the test took it out.
  void add(ui::Element& parent, const std::string& id, ui::Style style, ui::Interaction interaction) {
    if (!absent.contains(id))
      parent.child(ui::box(std::move(style)).with_id(id).with_interaction(std::move(interaction)));
  }

  ui::Element build(App& a) {
    const auto* direction = a.try_global<ReadingDirection>();
    const bool rtl = direction && *direction == ReadingDirection::RightToLeft;
    ui::Style fixed_row = fixed_size(400, 30);
    fixed_row.direction = ui::Direction::Row;
    ui::Element first = ui::box(fixed_row);
    for (const char* id : {"a", "b", "c"}) add(first, id, fixed_size(80, 30), control(id));
    ui::Style mirrored = fixed_row;
    mirrored.direction = rtl ? ui::Direction::RowReverse : ui::Direction::Row;
    ui::Element second = ui::box(mirrored);
    for (const char* id : {"x", "y"}) add(second, id, fixed_size(80, 30), control(id));

    ui::Element group = ui::box(fixed_size(400, 60)).with_id("group");
    group.with_interaction({.on_cancel = [this] { clicks.push_back("cancel group"); }});
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string id = "g-" + std::to_string(i);
      ui::Interaction option = control(id);
      option.on_click = [this, i, id] {
        clicks.push_back(id);
        selected = i;
        app.refresh_windows();
      };
      option.focus_group = "g";
      option.selected = i == selected;
      add(group, id, fixed_size(100, 20), std::move(option));
    }

    ui::Style list_style = fixed_size(400, 100);
    list_style.overflow = ui::Overflow::ScrollY;
    ui::Element list = ui::box(list_style).with_id("list");
    list.with_interaction({.on_cancel = [this] { clicks.push_back("cancel list"); }});
    for (int i = 0; i < 5; ++i) {
      const std::string id = "item-" + std::to_string(i);
      add(list, id, fixed_size(400, 40), control(id));
    }
    ui::Element root = ui::box(fixed_size(400, 300)).child(std::move(first)).child(std::move(second));
    root.child(std::move(group));
    add(root, "d", fixed_size(80, 20), control("d"));
    return std::move(root)
        .child(std::move(list))
        .child(ui::box(fixed_size(80, 20)).with_id("plain").with_interaction({.on_click = [] {}}));
  }

  void rebuild() {
    app.refresh_windows();
    window->render();
  }
  // A window of one row, laid out: "before", what `middle` builds (nothing
  // when it builds none), "after".
  Window* row_window(std::function<std::optional<ui::Element>()> middle) {
    Window* w = *app.open_window(WindowOptions{}, [this, middle = std::move(middle)](App&, Window&) {
      return [this, middle](App&, Window&) {
        ui::Style row = fixed_size(400, 30);
        row.direction = ui::Direction::Row;
        ui::Element cells = ui::box(row);
        add(cells, "before", fixed_size(80, 30), control("before"));
        if (std::optional<ui::Element> e = middle()) cells.child(std::move(*e));
        add(cells, "after", fixed_size(80, 30), control("after"));
        return ui::box(fixed_size(400, 300)).child(std::move(cells));
      };
    });
    w->set_viewport({400, 300}, 1);
    w->render();
    return w;
  }
  void set_direction(ReadingDirection direction) {
    app.set_global(direction);
    window->render();
  }
  bool press(Key key, KeyModifiers modifiers = {}) {
    const bool handled = window->key_down(key, modifiers, false);
    window->key_up(key);
    window->render();  // what a click changed
    return handled;
  }
  // The focus after each of `n` presses of Tab (Shift+Tab with `backwards`).
  std::vector<std::string> tab(int n, bool backwards = false) {
    std::vector<std::string> seen;
    for (int i = 0; i < n; ++i) {
      press(Key::Tab, {.shift = backwards});
      seen.emplace_back(focused());
    }
    return seen;
  }
  void click(std::string_view id) {
    const ui::Rect r = window->layout().find(id)->bounds;
    const ui::Point at{r.x + r.width / 2, r.y + r.height / 2};
    window->pointer_press(at);
    window->pointer_release(at);
    window->render();
  }
  [[nodiscard]] std::string focused() const { return std::string(window->keyboard().focused()); }
  [[nodiscard]] std::string ring() const { return std::string(window->keyboard().ring()); }
  [[nodiscard]] float list_offset() const { return window->layout().find("list")->scroll_offset; }

  testing::Harness h;
  App& app = h.app;
  Window* window = nullptr;
  std::vector<std::string> clicks;
  std::size_t selected = 1;
  std::set<std::string> disabled{"d"};
  std::set<std::string> busy;      // disabled for their own action, which runs
  std::set<std::string> moves_on;  // hand the focus on when they go
  std::set<std::string> absent;
};

using Stops = std::vector<std::string>;

TEST_F(KeyboardTest, TabFollowsTheReadingOrderBothWaysAndWrapsAround) {
  struct Case {
    ReadingDirection direction;
    Stops forwards;
  };
  // "d" is disabled and "plain" no Tab stop; the group is one stop, at its selected option.
  const Case cases[] = {
      {ReadingDirection::LeftToRight,
       {"a", "b", "c", "x", "y", "g-1", "item-0", "item-1", "item-2", "item-3", "item-4"}},
      {ReadingDirection::RightToLeft,
       {"c", "b", "a", "x", "y", "g-1", "item-0", "item-1", "item-2", "item-3", "item-4"}},
  };
  for (const Case& c : cases) {
    set_direction(c.direction);
    window->pointer_press({399, 299});  // on nothing: nothing focused, a fresh start
    ASSERT_EQ(focused(), "");
    const auto n = static_cast<int>(c.forwards.size());
    Stops forwards = c.forwards;
    forwards.push_back(c.forwards.front());  // past the last, the first again
    EXPECT_EQ(tab(n + 1), forwards);
    Stops backwards(c.forwards.rbegin(), c.forwards.rend());  // from the first, back to the last
    backwards.push_back(c.forwards.back());
    EXPECT_EQ(tab(n + 1, true), backwards);
  }
  EXPECT_TRUE(clicks.empty());  // moving the focus clicks nothing
}

TEST_F(KeyboardTest, ShiftTabFromNothingStartsAtTheLastStop) { EXPECT_EQ(tab(2, true), (Stops{"item-4", "item-3"})); }

// An action disables the control it runs for, or puts something else in its
// place until it ends (a switch stands aside for a spinner), and every other
// control waits with it: the focus stays with the control, and Tab and
// Shift+Tab go on from where it stands.
TEST_F(KeyboardTest, TheFocusStaysWithItsControlWhileDisabledOrAwayAndTabGoesOnFromItsPlace) {
  struct Case {
    const char* name;
    ReadingDirection direction;
    std::set<std::string> absent, disabled;
    const char* tab;
    const char* shift_tab;
  };
  const Case cases[] = {
      {"disabled", ReadingDirection::LeftToRight, {}, {"b"}, "c", "a"},
      {"away", ReadingDirection::LeftToRight, {"b"}, {}, "c", "a"},
      {"away while the others wait", ReadingDirection::LeftToRight, {"b"}, {"a", "c", "x"}, "y", "item-4"},
      {"away, right to left", ReadingDirection::RightToLeft, {"b"}, {}, "a", "c"},
      {"disabled, right to left", ReadingDirection::RightToLeft, {}, {"b", "a"}, "x", "c"},
      {"away with its neighbours", ReadingDirection::LeftToRight, {"a", "b", "c"}, {}, "x", "item-4"},
  };
  busy = {"b"};  // its action runs while it is disabled
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool away = c.absent.contains("b");
    const auto hold = [&] {
      absent.clear();
      disabled = {"d"};
      set_direction(c.direction);
      window->pointer_press({399, 299});
      tab(2);  // "b" in both directions
      ASSERT_EQ(focused(), "b");
      absent = c.absent;
      disabled.insert(c.disabled.begin(), c.disabled.end());
      rebuild();
      EXPECT_EQ(focused(), "b");
      EXPECT_EQ(ring(), "b");  // drawn where it stands, if it stands anywhere
      EXPECT_EQ(window->layout().find("b") == nullptr, away);
      rebuild();  // the agent's refresh while the action runs
      EXPECT_EQ(focused(), "b");
      clicks.clear();
      EXPECT_FALSE(press(Key::Space));  // nothing to press while it waits
      EXPECT_FALSE(press(Key::Enter));
      EXPECT_TRUE(clicks.empty());
    };
    hold();
    press(Key::Tab);
    EXPECT_EQ(focused(), c.tab);
    hold();
    press(Key::Tab, {.shift = true});
    EXPECT_EQ(focused(), c.shift_tab);

    // The action ends: the control is back, with the focus and its ring.
    hold();
    absent.clear();
    disabled = {"d"};
    rebuild();
    EXPECT_EQ(focused(), "b");
    EXPECT_EQ(ring(), "b");
    EXPECT_TRUE(press(Key::Space));
    EXPECT_EQ(clicks, (Stops{"b"}));
    press(Key::Tab);
    press(Key::Tab, {.shift = true});
    EXPECT_EQ(focused(), "b");
  }
}

// A click is a press of the control too: it keeps the focus through its
// action without a ring, and the keys go on from it.
TEST_F(KeyboardTest, AClickedControlKeepsTheFocusThroughItsAction) {
  click("b");
  ASSERT_EQ(focused(), "b");
  absent.insert("b");
  disabled.insert({"a", "c"});
  rebuild();
  EXPECT_EQ(focused(), "b");
  EXPECT_EQ(ring(), "");
  absent.clear();
  disabled = {"d"};
  rebuild();
  EXPECT_EQ(focused(), "b");
  EXPECT_EQ(ring(), "");
  press(Key::Tab);
  EXPECT_EQ(focused(), "c");
  EXPECT_EQ(ring(), "c");
}

// The focus stays at the place of a control that never comes back; once
// nothing that stood around it is left (the whole view changed), nothing has
// it, and Tab starts again at the first control.
TEST_F(KeyboardTest, AControlThatNeverReturnsLeavesTheFocusAtItsPlaceOrNowhere) {
  tab(5);
  ASSERT_EQ(focused(), "y");
  absent.insert("y");  // gone for good: Tab goes on from where it stood
  rebuild();
  EXPECT_EQ(focused(), "y");
  press(Key::Tab);
  EXPECT_EQ(focused(), "g-1");  // the group's stop is its selected option

  tab(5);
  ASSERT_EQ(focused(), "item-4");
  absent.insert("item-4");  // the last: on round the end to the first
  rebuild();
  press(Key::Tab);
  EXPECT_EQ(focused(), "a");

  tab(1);
  ASSERT_EQ(focused(), "b");
  absent = {"a", "b", "c", "x", "y", "g-0", "g-1", "g-2", "d", "item-0", "item-1", "item-2", "item-3", "item-4"};
  rebuild();
  EXPECT_EQ(focused(), "");
  absent.clear();
  rebuild();
  EXPECT_EQ(focused(), "");  // it does not come back to a view it left
  press(Key::Tab);
  EXPECT_EQ(focused(), "a");
}

// A button that turns into another in its place when its action ends (sign
// in, cancel, sign out): the one that comes takes the focus, ring and all.
TEST_F(KeyboardTest, AControlInTheSameFocusSlotTakesTheFocusOver) {
  std::string form = "sign-in";
  Window* w = row_window([&]() -> std::optional<ui::Element> {
    if (form.empty()) return std::nullopt;
    ui::Interaction in_slot = control(form);
    if (form != "other") in_slot.focus_slot = "account";
    return ui::box(fixed_size(80, 30)).with_id(form).with_interaction(std::move(in_slot));
  });
  const auto change = [&](std::string to) {
    form = std::move(to);
    app.refresh_windows();
    w->render();
  };
  w->key_down(Key::Tab, {}, false);
  w->key_down(Key::Tab, {}, false);
  ASSERT_EQ(w->keyboard().focused(), "sign-in");
  const std::pair<const char*, const char*> steps[] = {
      {"cancel-sign-in", "cancel-sign-in"},
      {"", "cancel-sign-in"},  // for a moment none: it waits
      {"sign-out", "sign-out"},
      {"other", "sign-out"},  // not of the slot: it takes nothing over
  };
  for (const auto& [shown, focus] : steps) {
    change(shown);
    EXPECT_EQ(w->keyboard().focused(), focus) << shown;
    EXPECT_EQ(w->keyboard().ring(), focus) << shown;
  }
  change("sign-out");
  w->key_down(Key::Tab, {}, false);
  EXPECT_EQ(w->keyboard().focused(), "after");
}

// Its action over, a control that is still disabled (nothing left for it to
// do) has nothing to wait for: the focus goes on in reading order, as in a
// Windows dialog, and stays there when the control is enabled again.
TEST_F(KeyboardTest, AControlDisabledOnceItsActionHasEndedHandsTheFocusOn) {
  const std::set<std::string> all{"a",   "b",      "c",      "x",      "y",      "g-0",   "g-1",
                                  "g-2", "item-0", "item-1", "item-2", "item-3", "item-4"};
  struct Case {
    const char* name;
    ReadingDirection direction;
    const char* focus;  // reached with Tab, or with the pointer
    bool by_pointer;
    std::set<std::string> disabled;  // none of them busy
    const char* then;
    float list_offset;  // the focus that moved is brought into view after keyboard use
  };
  const Case cases[] = {
      {"the next in its row", ReadingDirection::LeftToRight, "b", false, {"b"}, "c", 0},
      {"right to left", ReadingDirection::RightToLeft, "b", false, {"b"}, "a", 0},
      {"past the disabled", ReadingDirection::LeftToRight, "b", false, {"b", "c", "x"}, "y", 0},
      {"into a group at its stop", ReadingDirection::LeftToRight, "y", false, {"y"}, "g-1", 0},
      {"into view", ReadingDirection::LeftToRight, "item-1", false, {"item-1"}, "item-2", 23},
      {"round the end", ReadingDirection::LeftToRight, "item-4", false, {"item-4"}, "a", 100},
      {"clicked: no ring, no scroll", ReadingDirection::LeftToRight, "item-1", true, {"item-1"}, "item-2", 0},
      {"nothing else enabled: it stays", ReadingDirection::LeftToRight, "b", false, all, "b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    absent.clear();
    disabled = {"d"};
    set_direction(c.direction);
    window->pointer_press({399, 299});
    rebuild();
    if (c.by_pointer) {
      click(c.focus);
    } else {
      while (focused() != c.focus) press(Key::Tab);
    }
    disabled.insert(c.disabled.begin(), c.disabled.end());
    rebuild();
    EXPECT_EQ(focused(), c.then);
    EXPECT_EQ(ring(), c.by_pointer ? "" : c.then);
    EXPECT_EQ(list_offset(), c.list_offset);
    disabled = {"d"};
    rebuild();
    EXPECT_EQ(focused(), c.then);
    clicks.clear();
    h.advance(std::chrono::seconds(1));  // a press at once would be held back: the focus moved on
    press(Key::Enter);
    EXPECT_EQ(clicks, (Stops{c.then}));
    press(Key::Home);  // the list back at its start for the next case
  }
}

// A control that goes and leaves nothing in its place to show the focus says
// so: the focus goes on to the next control instead of waiting unseen.
TEST_F(KeyboardTest, AControlThatGoesWithNothingInItsPlaceHandsTheFocusOnWhenItSaysSo) {
  struct Case {
    ReadingDirection direction;
    const char* gone;
    const char* then;
  };
  const Case cases[] = {
      {ReadingDirection::LeftToRight, "b", "c"},
      {ReadingDirection::RightToLeft, "b", "a"},
      {ReadingDirection::LeftToRight, "y", "g-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gone);
    absent.clear();
    moves_on = {c.gone};
    set_direction(c.direction);
    window->pointer_press({399, 299});
    while (focused() != c.gone) press(Key::Tab);
    absent = {c.gone};
    rebuild();
    EXPECT_EQ(focused(), c.then);
    EXPECT_EQ(ring(), c.then);
    absent.clear();
    rebuild();  // back: it does not take the focus back
    EXPECT_EQ(focused(), c.then);
  }
}

// The same when its whole view goes with it (a first-run view that gives way
// to the window's own): the view that came has the focus at its first
// control in reading order. Without the flag nothing has it.
TEST_F(KeyboardTest, AControlThatGoesWithItsWholeViewHandsTheFocusToTheFirstControlOfTheNext) {
  struct Case {
    ReadingDirection direction;
    bool moves_on;
    const char* then;
  };
  const Case cases[] = {
      {ReadingDirection::LeftToRight, true, "p"},
      {ReadingDirection::RightToLeft, true, "q"},
      {ReadingDirection::LeftToRight, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    absent.clear();
    moves_on.clear();
    if (c.moves_on) moves_on = {"continue"};
    set_direction(c.direction);
    bool replaced = false;
    Window* w = row_window([&]() -> std::optional<ui::Element> {
      if (!replaced) return ui::box(fixed_size(80, 30)).with_id("continue").with_interaction(control("continue"));
      ui::Style row = fixed_size(160, 30);
      row.direction = ui::Direction::Row;
      ui::Element next = ui::box(row);
      for (const char* id : {"p", "q"}) add(next, id, fixed_size(80, 30), control(id));
      return next;
    });
    for (int stop = 0; stop < 3 && w->keyboard().focused() != "continue"; ++stop) w->key_down(Key::Tab, {}, false);
    ASSERT_EQ(w->keyboard().focused(), "continue");
    replaced = true;
    absent = {"before", "after"};
    app.refresh_windows();
    w->render();
    EXPECT_EQ(w->keyboard().focused(), c.then);
    EXPECT_EQ(w->keyboard().ring(), c.then);
    w->close();
  }
}

// A press is meant for the control it comes to: once that control has changed
// since the last press that acted (Sign in turned into Cancel, the title bar's
// sign-in went and the focus moved on, Install ran and Remove came), the same
// gesture again within the double-click time of the moment that press acted
// (Space and the button coming up) does nothing, and starts no time of its
// own. A click on what slid under the pointer when the control before it
// went does nothing either. The focus stays, and a later press, another
// gesture, or a click aimed anew acts.
TEST_F(KeyboardTest, APressRepeatedOnAControlThatChangedUnderTheFocusActsOnNothing) {
  struct Case {
    const char* name;
    const char* form;  // the control in the slot at the start
    // Keys ("space", "enter", "tab", "shift+tab", "right", "down" and "up"
    // for Space alone), "click" on the slot's control ("press" and "release"
    // apart), "reclick" at the point of the last click, the pointer moved
    // "away" and "back" there, a pause ("+150" ms), the UI thread busy while
    // the next input waits in its queue ("~600" ms: it is made that long
    // before it is handled), or what the view does besides: the slot's form
    // changes ("=remove"), its control becomes pressable again ("idle"). A
    // "banner" goes when clicked and leaves its place to the control after
    // it. After each step the window lays out what changed, unless the step
    // ends in "/" (the layout comes after the next step).
    std::vector<std::string> steps;
    Stops clicks;
    const char* focus;
    int double_click_ms = 500;
  };
  const Case cases[] = {
      {"Space twice", "sign-in", {"space", "+150", "space"}, {"sign-in"}, "cancel-sign-in"},
      {"Enter twice", "sign-in", {"enter", "+150", "enter"}, {"sign-in"}, "cancel-sign-in"},
      {"two clicks, not a double click", "sign-in", {"click", "+150", "click"}, {"sign-in"}, "cancel-sign-in"},
      {"a burst",
       "sign-in",
       {"space", "+150", "space", "+150", "space", "+150", "space"},
       {"sign-in"},
       "cancel-sign-in"},
      {"then a deliberate press",
       "sign-in",
       {"space", "+150", "space", "+600", "space"},
       {"sign-in", "cancel-sign-in"},
       "sign-in"},
      {"the double-click time apart", "sign-in", {"space", "+500", "space"}, {"sign-in", "cancel-sign-in"}, "sign-in"},
      {"the system's double-click time", "sign-in", {"space", "+800", "space"}, {"sign-in"}, "cancel-sign-in", 1000},
      {"another key", "sign-in", {"space", "+150", "enter"}, {"sign-in"}, "cancel-sign-in"},
      {"a key that presses nothing between",
       "sign-in",
       {"space", "+150", "right", "+150", "space"},
       {"sign-in", "cancel-sign-in"},
       "sign-in"},
      {"the pointer after a key", "sign-in", {"space", "+150", "click"}, {"sign-in"}, "cancel-sign-in"},
      {"a key after the pointer", "sign-in", {"click", "+150", "space"}, {"sign-in"}, "cancel-sign-in"},
      {"the pointer after a key, later",
       "sign-in",
       {"space", "+150", "click", "+600", "click"},
       {"sign-in", "cancel-sign-in"},
       "sign-in"},
      {"the change landing while Space is down",
       "sign-in",
       {"space/", "+150/", "down", "up"},
       {"sign-in"},
       "cancel-sign-in"},
      {"Space again, taken late from the queue",
       "sign-in",
       {"space", "+150", "~600", "space"},
       {"sign-in"},
       "cancel-sign-in"},
      {"Enter again, taken late from the queue",
       "sign-in",
       {"enter", "+150", "~600", "enter"},
       {"sign-in"},
       "cancel-sign-in"},
      {"a click again, taken late from the queue",
       "sign-in",
       {"click", "+150", "~600", "click"},
       {"sign-in"},
       "cancel-sign-in"},
      {"a press made after the time, taken late",
       "sign-in",
       {"space", "+600", "~300", "space"},
       {"sign-in", "cancel-sign-in"},
       "sign-in"},
      {"Tab away and back",
       "sign-in",
       {"space", "+50", "tab", "+50", "shift+tab", "+50", "space"},
       {"sign-in", "cancel-sign-in"},
       "sign-in"},
      {"a key down on the old control", "sign-in", {"down", "=cancel-sign-in", "up"}, {}, "cancel-sign-in"},
      {"a control that stays", "stay", {"space", "+150", "space", "+150", "enter"}, {"stay", "stay", "stay"}, "stay"},
      {"the focus moved on", "header", {"space", "+150", "space"}, {"header"}, "after"},
      {"the focus moved on, later",
       "header",
       {"space", "+150", "space", "+600", "space"},
       {"header", "after"},
       "after"},
      {"Install, then Remove",
       "install",
       {"space", "+150", "space", "idle", "+100", "space", "=remove", "+100", "space"},
       {"install"},
       "remove"},
      {"Install, then Remove, later",
       "install",
       {"space", "+150", "space", "idle", "+100", "space", "=remove", "+100", "space", "+600", "space"},
       {"install", "remove"},
       "remove"},
      {"a held Space, then again at once",
       "sign-in",
       {"down", "+450", "up", "+100", "space"},
       {"sign-in"},
       "cancel-sign-in"},
      {"a held Space, then a deliberate press",
       "sign-in",
       {"down", "+450", "up", "+100", "space", "+450", "space"},
       {"sign-in", "cancel-sign-in"},
       "sign-in"},
      {"a steady run",
       "sign-in",
       {"space", "+400", "space", "+400", "space"},
       {"sign-in", "cancel-sign-in"},
       "sign-in"},
      {"a held click, then again at once",
       "sign-in",
       {"press", "+450", "release", "+100", "click"},
       {"sign-in"},
       "cancel-sign-in"},
      {"a click on what slid under the pointer", "banner", {"click", "+100", "reclick"}, {"banner"}, "banner"},
      {"a click aimed anew at what slid there",
       "banner",
       {"click", "+100", "away", "back", "reclick"},
       {"banner", "after"},
       "after"},
      {"a later click on what slid there", "banner", {"click", "+600", "reclick"}, {"banner", "after"}, "after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.platform.double_click = std::chrono::milliseconds(c.double_click_ms);
    std::string form = c.form;
    bool running = false;  // the slot's control is disabled while its action runs
    clicks.clear();
    Window* w = row_window([&]() -> std::optional<ui::Element> {
      if (form.empty()) return std::nullopt;
      ui::Interaction in_slot{.on_click =
                                  [&, f = form] {
                                    clicks.push_back(f);
                                    if (f == "sign-in") form = "cancel-sign-in";
                                    if (f == "cancel-sign-in") form = "sign-in";
                                    if (f == "header" || f == "banner") form.clear();
                                    if (f == "install" || f == "remove") running = true;
                                    app.refresh_windows();
                                  },
                              .disabled = running,
                              .focusable = true,
                              .focus_slot = "slot",
                              .busy = running,
                              .focus_moves_on = form == "header",
                              .focus_ring = kRing};
      return ui::box(fixed_size(80, 30)).with_id(form).with_interaction(std::move(in_slot));
    });
    w->key_down(Key::Tab, {}, false);
    w->key_down(Key::Tab, {}, false);
    ASSERT_EQ(w->keyboard().focused(), c.form);
    bool ring_shown = true;  // the ring hides at a pointer press
    ui::Point clicked_at{};
    const auto slot_centre = [&] {
      const ui::Rect r = w->layout().find(form)->bounds;
      return ui::Point{r.x + r.width / 2, r.y + r.height / 2};
    };
    std::chrono::milliseconds lag{};  // how long the next input waits in the queue
    for (std::string step : c.steps) {
      const bool later = step.ends_with("/");
      if (later) step.pop_back();
      const InputTime made = h.clock.now() - lag;
      if (!step.starts_with("~")) lag = {};
      if (step.starts_with("+")) {
        h.advance(std::chrono::milliseconds(std::stoi(step.substr(1))));
      } else if (step.starts_with("~")) {
        lag = std::chrono::milliseconds(std::stoi(step.substr(1)));
        h.advance(lag);
      } else if (step.starts_with("=")) {
        form = step.substr(1);
        running = false;
        app.refresh_windows();
      } else if (step == "idle") {
        running = false;
        app.refresh_windows();
      } else if (step == "click" || step == "reclick" || step == "press" || step == "release") {
        if (step != "reclick" && step != "release") clicked_at = slot_centre();
        if (step != "release") w->pointer_press(clicked_at, made);
        if (step != "press") w->pointer_release(clicked_at, made);
        ring_shown = false;
      } else if (step == "away" || step == "back") {
        w->pointer_move(step == "away" ? ui::Point{399, 299} : clicked_at);
      } else if (step == "down" || step == "up") {
        ring_shown = true;
        if (step == "down") w->key_down(Key::Space, {}, false, made);
        if (step == "up") w->key_up(Key::Space, made);
      } else {
        const Key key = step == "space"   ? Key::Space
                        : step == "enter" ? Key::Enter
                        : step == "right" ? Key::Right
                                          : Key::Tab;
        w->key_down(key, {.shift = step == "shift+tab"}, false, made);
        w->key_up(key, made);
        ring_shown = true;
      }
      if (!later) w->render();
    }
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(w->keyboard().focused(), c.focus);
    EXPECT_EQ(w->keyboard().ring(), ring_shown ? c.focus : "");
    w->close();
  }
  h.platform.double_click = std::chrono::milliseconds(500);
}

TEST_F(KeyboardTest, SpaceAndEnterClickTheFocusedControl) {
  tab(1);
  ASSERT_EQ(focused(), "a");
  // Enter clicks when it goes down, once however long it is held.
  EXPECT_TRUE(window->key_down(Key::Enter, {}, false));
  EXPECT_TRUE(window->key_down(Key::Enter, {}, true));
  EXPECT_EQ(clicks, (Stops{"a"}));
  // Space presses while down and clicks when it comes up, as a Windows button does.
  EXPECT_TRUE(window->key_down(Key::Space, {}, false));
  EXPECT_TRUE(window->key_down(Key::Space, {}, true));
  EXPECT_EQ(window->keyboard().pressed(), "a");
  EXPECT_EQ(interactive_background(*window->layout().find("a"), window->pointer(), window->keyboard().pressed()),
            kPressed);
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_TRUE(window->key_up(Key::Space));
  EXPECT_EQ(clicks, (Stops{"a", "a"}));
  EXPECT_EQ(window->keyboard().pressed(), "");

  // A press the focus leaves, or whose control is disabled meanwhile, clicks nothing.
  window->key_down(Key::Space, {}, false);
  window->key_down(Key::Tab, {}, false);
  window->key_up(Key::Space);
  ASSERT_EQ(focused(), "b");
  window->key_down(Key::Space, {}, false);
  disabled.insert("b");
  rebuild();
  window->key_up(Key::Space);
  EXPECT_EQ(clicks, (Stops{"a", "a"}));

  // With nothing focused the keys are the system's.
  window->pointer_press({399, 299});
  EXPECT_FALSE(window->key_down(Key::Enter, {}, false));
  EXPECT_FALSE(window->key_down(Key::Space, {}, false));
  EXPECT_FALSE(window->key_up(Key::Space));
}

TEST_F(KeyboardTest, ArrowsMoveWithinTheRadioGroupAndChooseMirroredUnderRightToLeft) {
  struct Case {
    ReadingDirection direction;
    Key key;
    Stops focus;  // after each of three presses, from the selected "g-1"
  };
  const Case cases[] = {
      {ReadingDirection::LeftToRight, Key::Down, {"g-2", "g-0", "g-1"}},
      {ReadingDirection::LeftToRight, Key::Right, {"g-2", "g-0", "g-1"}},
      {ReadingDirection::LeftToRight, Key::Up, {"g-0", "g-2", "g-1"}},
      {ReadingDirection::LeftToRight, Key::Left, {"g-0", "g-2", "g-1"}},
      {ReadingDirection::RightToLeft, Key::Down, {"g-2", "g-0", "g-1"}},
      {ReadingDirection::RightToLeft, Key::Left, {"g-2", "g-0", "g-1"}},
      {ReadingDirection::RightToLeft, Key::Right, {"g-0", "g-2", "g-1"}},
  };
  for (const Case& c : cases) {
    set_direction(c.direction);
    window->pointer_press({399, 299});
    selected = 1;
    rebuild();
    tab(6);
    ASSERT_EQ(focused(), "g-1");
    clicks.clear();
    Stops seen;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(press(c.key));
      seen.emplace_back(focused());
    }
    EXPECT_EQ(seen, c.focus);
    EXPECT_EQ(clicks, c.focus);  // each option reached is chosen
    EXPECT_EQ(selected, 1u);
  }

  // A disabled option is passed over; Tab leaves the group for the next stop.
  disabled.insert("g-2");
  rebuild();
  press(Key::Down);
  EXPECT_EQ(focused(), "g-0");
  press(Key::Tab);
  EXPECT_EQ(focused(), "item-0");
  press(Key::Tab, {.shift = true});
  EXPECT_EQ(focused(), "g-0");  // back in at the selected option
}

TEST_F(KeyboardTest, EscapeRunsTheCancelAroundTheFocusElseTheLastOnOffer) {
  tab(6);
  ASSERT_EQ(focused(), "g-1");
  EXPECT_TRUE(press(Key::Escape));
  tab(1);
  ASSERT_EQ(focused(), "item-0");
  EXPECT_TRUE(press(Key::Escape));
  window->pointer_press({399, 299});
  EXPECT_TRUE(press(Key::Escape));  // nothing focused: the last one in the tree
  EXPECT_EQ(clicks, (Stops{"cancel group", "cancel list", "cancel list"}));
}

TEST_F(KeyboardTest, TheRingShowsOnlyAfterKeyboardUseAndHidesOnAPointerPress) {
  const int repaints = h.platform.logs.at(0)->repaint_requests;
  click("b");
  EXPECT_EQ(focused(), "b");  // a press focuses the control, as on Windows
  EXPECT_EQ(ring(), "");
  EXPECT_EQ(clicks, (Stops{"b"}));
  press(Key::Tab);
  EXPECT_EQ(focused(), "c");
  EXPECT_EQ(ring(), "c");
  EXPECT_GT(h.platform.logs.at(0)->repaint_requests, repaints);

  click("plain");  // a control that takes no focus leaves it, but hides the ring
  EXPECT_EQ(focused(), "c");
  EXPECT_EQ(ring(), "");
  press(Key::Space);  // keyboard use shows it again
  EXPECT_EQ(ring(), "c");
  window->pointer_press({399, 299});  // empty content takes the focus away
  EXPECT_EQ(focused(), "");
  EXPECT_EQ(ring(), "");
}

TEST_F(KeyboardTest, KeysScrollTheViewportAroundTheFocusAndTabScrollsTheFocusIntoView) {
  // Focus outside any viewport: the keys scroll the first one that scrolls.
  tab(1);
  struct Step {
    Key key;
    float offset;
  };
  const Step steps[] = {{Key::PageDown, 60}, {Key::Down, 100},  {Key::Home, 0},
                        {Key::End, 100},     {Key::PageUp, 40}, {Key::Up, 0}};
  for (const Step& s : steps) {
    EXPECT_TRUE(press(s.key));
    EXPECT_EQ(list_offset(), s.offset);
  }
  EXPECT_EQ(focused(), "a");

  // Tab through the list: each item is scrolled just into view, ring included.
  tab(6);
  ASSERT_EQ(focused(), "item-0");
  EXPECT_EQ(list_offset(), 0);
  const float offsets[] = {0, 23, 63, 100};
  for (const float offset : offsets) {
    press(Key::Tab);
    EXPECT_EQ(list_offset(), offset) << focused();
  }
  tab(4, true);
  ASSERT_EQ(focused(), "item-0");
  EXPECT_EQ(list_offset(), 0);
}

// A focus placed by a key stays in view, ring included, through the layouts
// that follow: the option an arrow chose makes the page above it taller (a
// language whose texts take more room), or the page grows above a control
// that Tab reached. Once the wheel, a scroll key or a press has moved the
// view, later layouts leave it where the user put it.
TEST_F(KeyboardTest, AFocusPlacedByAKeyStaysInViewThroughTheLayoutsThatFollow) {
  struct Case {
    const char* name;
    ReadingDirection direction;
    Key key;              // from the chosen option, "o-1"
    const char* focused;  // then
  };
  const Case cases[] = {
      {"Up chooses the option before", ReadingDirection::LeftToRight, Key::Up, "o-0"},
      {"Left chooses the option before, mirrored", ReadingDirection::RightToLeft, Key::Right, "o-0"},
      {"Tab, then the page grows", ReadingDirection::LeftToRight, Key::Tab, "after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.set_global(c.direction);
    std::size_t chosen = 1;
    float above = 0;  // the height of what stands above the options
    Window* w = *app.open_window(WindowOptions{}, [&](App&, Window&) {
      return [&](App&, Window&) {
        ui::Style page = fixed_size(400, 100);
        page.overflow = ui::Overflow::ScrollY;
        ui::Element content = ui::box(page).with_id("page");
        content.child(ui::box(fixed_size(400, above)));
        for (std::size_t i = 0; i < 2; ++i) {
          ui::Interaction option = control("o-" + std::to_string(i));
          option.on_click = [&, i] {
            chosen = i;
            if (i == 0) above = 150;
            app.refresh_windows();
          };
          option.focus_group = "o";
          option.selected = i == chosen;
          add(content, "o-" + std::to_string(i), fixed_size(100, 20), std::move(option));
        }
        add(content, "after", fixed_size(100, 20), control("after"));
        content.child(ui::box(fixed_size(400, 300)));
        return ui::box(fixed_size(400, 300)).child(std::move(content));
      };
    });
    w->set_viewport({400, 300}, 1);
    w->render();
    const auto shown = [&] {
      const ui::Rect view = w->layout().find("page")->bounds;
      const ui::Rect b = w->layout().find(w->keyboard().focused())->bounds;
      const float ring = ui::kFocusRingGap + ui::kFocusRingWidth;
      return b.y - ring >= view.y && b.bottom() + ring <= view.bottom();
    };
    const auto offset = [&] { return w->layout().find("page")->scroll_offset; };
    const auto press_on = [&](Key key, KeyModifiers modifiers = {}) {
      w->key_down(key, modifiers, false);
      w->key_up(key);
      w->render();
    };
    press_on(Key::Tab);
    ASSERT_EQ(w->keyboard().focused(), "o-1");
    press_on(c.key);
    ASSERT_EQ(w->keyboard().focused(), c.focused);
    if (c.key == Key::Tab) {
      above = 150;  // what the page shows above grows by itself
      app.refresh_windows();
      w->render();
    }
    EXPECT_EQ(above, 150);
    EXPECT_TRUE(shown()) << "at offset " << offset();
    EXPECT_GT(offset(), 0);

    // The wheel takes the view back to the top; the next layouts keep it there.
    w->wheel({200, 50}, -1000);
    w->render();
    ASSERT_EQ(offset(), 0);
    app.refresh_windows();
    w->render();
    EXPECT_EQ(offset(), 0);
    EXPECT_FALSE(shown());
    // So does a scroll key, once a key has placed the focus again.
    press_on(Key::Tab);
    press_on(Key::Tab, {.shift = true});
    EXPECT_TRUE(shown());
    press_on(Key::Home);
    app.refresh_windows();
    w->render();
    EXPECT_EQ(offset(), 0);
    w->close();
  }
  app.set_global(ReadingDirection::LeftToRight);
}

// A table row wider than its horizontal viewport: Tab brings each control
// into view, reading start first (the right end under right-to-left), and
// Left and Right move the view the way they point.
TEST_F(KeyboardTest, TabAndTheArrowsReachEveryColumnOfAWideRowInBothDirections) {
  struct Step {
    Key key;
    const char* focused;
    float offset;
  };
  struct Case {
    const char* name;
    bool mirrored;
    std::vector<Step> steps;
  };
  // Three 100 px controls 100 px apart in a 500 px row, a 200 px viewport: 300 to scroll.
  const Case cases[] = {
      {"left to right",
       false,
       {{Key::Tab, "w-0", 0},
        {Key::Tab, "w-1", 103},
        {Key::Tab, "w-2", 300},
        {Key::Left, "w-2", 260},
        {Key::Right, "w-2", 300},
        {Key::Tab, "w-0", 0}}},
      {"right to left",
       true,
       {{Key::Tab, "w-0", 0},
        {Key::Tab, "w-1", 103},
        {Key::Tab, "w-2", 300},
        {Key::Right, "w-2", 260},
        {Key::Left, "w-2", 300},
        {Key::Tab, "w-0", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.set_global(c.mirrored ? ReadingDirection::RightToLeft : ReadingDirection::LeftToRight);
    auto wide = *app.open_window(WindowOptions{}, [&](App&, Window&) {
      return [&](App&, Window&) {
        ui::Style viewport = fixed_size(200, 40);
        viewport.overflow = ui::Overflow::ScrollX;
        viewport.mirrored_scroll = c.mirrored;
        ui::Style row = fixed_size(500, 40);
        row.direction = c.mirrored ? ui::Direction::RowReverse : ui::Direction::Row;
        row.column_gap = ui::px(100);
        ui::Element cells = ui::box(row);
        for (const char* id : {"w-0", "w-1", "w-2"}) add(cells, id, fixed_size(100, 40), control(id));
        return ui::box(fixed_size(400, 300)).child(ui::box(viewport).with_id("wide").child(std::move(cells)));
      };
    });
    wide->set_viewport({400, 300}, 1);
    wide->render();
    for (const Step& s : c.steps) {
      EXPECT_TRUE(wide->key_down(s.key, {}, false));
      wide->render();
      EXPECT_EQ(wide->keyboard().focused(), s.focused);
      EXPECT_EQ(wide->layout().find("wide")->scroll_offset, s.offset) << s.focused;
    }
  }
}

TEST_F(KeyboardTest, KeysWithControlAndKeysWithNothingToDoAreLeftToTheSystem) {
  EXPECT_FALSE(window->key_down(Key::Tab, {.control = true}, false));
  EXPECT_FALSE(window->key_down(Key::Left, {}, false));  // no group focused, nothing scrolls sideways
  EXPECT_FALSE(window->key_down(Key::Escape, {.control = true}, false));
  EXPECT_EQ(focused(), "");

  auto empty = *app.open_window(
      WindowOptions{}, [](App&, Window&) { return [](App&, Window&) { return ui::box(fixed_size(100, 100)); }; });
  empty->set_viewport({100, 100}, 1);
  empty->render();
  EXPECT_FALSE(empty->key_down(Key::Tab, {}, false));
  EXPECT_FALSE(empty->key_down(Key::PageDown, {}, false));
  EXPECT_FALSE(empty->key_down(Key::Escape, {}, false));
}

}  // namespace
}  // namespace kc::ui_runtime
