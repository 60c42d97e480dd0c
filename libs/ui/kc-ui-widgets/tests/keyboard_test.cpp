// The widgets under the keyboard: which are Tab stops, in what colour their
// focus ring is drawn, and what Space, Enter and the arrows do to them
// through the runtime's keyboard dispatch.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-icons/icon_set.hpp"
#include "kc/ui-runtime/keyboard.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-theme/palette.hpp"
#include "kc/ui-widgets/chrome.hpp"
#include "kc/ui-widgets/controls.hpp"
#include "widget_fixture.hpp"

namespace kc::ui_widgets {
namespace {

using testing::Context;
using testing::Laid;
using ui_runtime::Key;

struct Reports {
  std::vector<std::string> clicks;
  std::vector<bool> switched;
  std::vector<std::size_t> chosen;
};

// A title bar over a row of controls in every state, the radio group "r"
// and a two-item sidebar.
ui::Element controls(const Context& context, Reports& reports) {
  const auto clicked = [&reports](std::string id) { return [&reports, id] { reports.clicks.push_back(id); }; };
  ui::Element root = ui::box({.align_items = ui::Align::Start});
  root.child(title_bar(context, {.content = ui::box(), .on_minimize = [] {}, .on_maximize = [] {}, .on_close = [] {}}));
  ui::Element row = ui::box({.direction = ui_theme::row_direction(context), .column_gap = ui::rem(1)});
  row.child(button(context, {.id = "go", .label = "Go", .on_click = clicked("go")}));
  row.child(button(context, {.id = "off", .label = "Off", .disabled = true, .on_click = clicked("off")}));
  row.child(button(context, {.id = "busy", .label = "Busy", .loading = true, .on_click = clicked("busy")}));
  row.child(switch_control(context, {.id = "s", .on_change = [&reports](bool on) { reports.switched.push_back(on); }}));
  row.child(switch_control(context, {.id = "s-off", .disabled = true, .on_change = [](bool) {}}));
  root.child(std::move(row));
  root.child(radio_group(context, {.id = "r",
                                   .options = {"One", "Two", "Three"},
                                   .selected = 1,
                                   .on_change = [&reports](std::size_t i) { reports.chosen.push_back(i); }}));
  root.child(sidebar(context, {.id = "navigation",
                               .items = {{.id = "nav-a",
                                          .label = "A",
                                          .icon = std::string(ui_icons::kNetworkIcon),
                                          .selected = true,
                                          .on_click = clicked("nav-a")},
                                         {.id = "nav-b",
                                          .label = "B",
                                          .icon = std::string(ui_icons::kSettingsIcon),
                                          .on_click = clicked("nav-b")}}}));
  return root;
}

std::vector<std::string> order_of(const Laid& laid, ui::ReadingDirection direction) {
  std::vector<std::string> ids;
  for (const std::size_t i : ui_runtime::focus_order(laid.layout, direction)) {
    ids.push_back(laid.layout.boxes()[i].element->id);
  }
  return ids;
}

TEST(Keyboard, EnabledControlsAreTabStopsRingedInThePalettesFocusColour) {
  for (const bool dark : {false, true}) {
    for (const bool rtl : {false, true}) {
      Context context(dark, rtl);
      Reports reports;
      Laid laid(controls(context, reports));
      // Not the caption buttons, nor what is disabled or busy. The row is
      // mirrored under right-to-left, and so is its reading order: the same.
      EXPECT_EQ(order_of(laid, rtl ? ui::ReadingDirection::RightToLeft : ui::ReadingDirection::LeftToRight),
                (std::vector<std::string>{"go", "s", "r-0", "r-1", "r-2", "nav-a", "nav-b"}))
          << dark << rtl;
      const ui::Hsla focus = dark ? ui_theme::dark_palette().focus : ui_theme::light_palette().focus;
      // Disabled and busy controls too: the focus stays with a control while its action runs.
      for (const char* id : {"go", "s", "r-0", "nav-b", "off", "busy", "s-off"}) {
        EXPECT_EQ(laid.box(id).element->interaction->focus_ring, focus) << id;
      }
      const ui::Interaction& option = *laid.box("r-1").element->interaction;
      EXPECT_EQ(option.focus_group, "r");
      EXPECT_TRUE(option.selected);
      EXPECT_FALSE(laid.box("r-0").element->interaction->selected);
    }
  }
}

// Presses a key through the dispatcher as the window would, running what it asks for.
struct Keys {
  explicit Keys(Laid& laid, ui::ReadingDirection direction = ui::ReadingDirection::LeftToRight) : laid(laid) {
    keyboard.tree_changed(laid.layout, direction);
  }
  void press(Key key, ui_runtime::KeyModifiers modifiers = {}) {
    run(keyboard.key_down(laid.layout, key, modifiers, false, 1, laid.scroll));
    run(keyboard.key_up(laid.layout, key));
  }
  void run(const ui_runtime::KeyOutcome& outcome) {
    if (outcome.relayout) laid.relayout();
    if (outcome.action) outcome.action();
  }
  Laid& laid;
  ui_runtime::KeyboardDispatcher keyboard;
};

TEST(Keyboard, TabToTheSwitchAndSpaceTogglesIt) {
  Context context;
  Reports reports;
  Laid laid(controls(context, reports));
  Keys keys(laid);
  keys.press(Key::Tab);
  keys.press(Key::Tab);
  ASSERT_EQ(keys.keyboard.focused(), "s");
  keys.press(Key::Space);
  EXPECT_EQ(reports.switched, (std::vector<bool>{true}));
  keys.press(Key::Tab, {.shift = true});
  keys.press(Key::Enter);
  EXPECT_EQ(reports.clicks, (std::vector<std::string>{"go"}));
}

TEST(Keyboard, ArrowsChooseTheRadioOptionsMirroredUnderRightToLeft) {
  for (const bool rtl : {false, true}) {
    Context context(false, rtl);
    Reports reports;
    Laid laid(controls(context, reports));
    Keys keys(laid, rtl ? ui::ReadingDirection::RightToLeft : ui::ReadingDirection::LeftToRight);
    for (int i = 0; i < 3; ++i) keys.press(Key::Tab);
    ASSERT_EQ(keys.keyboard.focused(), "r-1");  // the group's stop is its selected option
    keys.press(Key::Down);
    keys.press(Key::Right);  // towards the reading end: on under left-to-right, back under right-to-left
    EXPECT_EQ(reports.chosen, (rtl ? std::vector<std::size_t>{2, 1} : std::vector<std::size_t>{2, 0})) << rtl;
  }
}

}  // namespace
}  // namespace kc::ui_widgets
