/*
 * Checks the buttons, switches, radio groups, spinners, icons and alerts at three depths: the
 * style on the element a builder returns, the clicks that reach a handler after layout, and the
 * calls a recording canvas receives. Style checks need no layout and read the returned element
 * directly; the others wrap the control in a holder and lay it out with Laid. The controls hold no
 * state of their own: a handler reports what was asked for, and the look changes only when the
 * caller builds the element anew. Button looks and clicks run from tables of cases, while the
 * other tests list their cases in place.
 */
#include "kc/ui-widgets/controls.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-icons/icon_set.hpp"
#include "kc/ui/paint.hpp"
#include "widget_fixture.hpp"

namespace kc::ui_widgets {
namespace {

using namespace std::chrono_literals;
using testing::Context;
using testing::holder;
using testing::Laid;
using Op = ui::testing::RecordingCanvas::Op;

// --- Buttons ---------------------------------------------------------------

struct ButtonCase {
  // Printed when a check fails, since the test's own name carries only the index of the case.
  const char* name;
  ButtonVariant variant;
  // Pointer state is set directly as flags here, so no layout or pointer dispatch takes part in
  // the colour checks.
  bool disabled, loading, hovered, pressed;
  // Expected colours, picked from the theme.
  std::optional<ui::Hsla> (*background)(const ui_theme::Theme&);
  // A plain function pointer, which a lambda converts to only while it captures nothing. It takes
  // the theme as an argument because one case runs against both the light and the dark theme.
  ui::Hsla (*text)(const ui_theme::Theme&);
  bool border;
};

// The return type is spelled out because a bare std::nullopt would deduce its own type, and the
// lambda would no longer convert to the pointer in ButtonCase.
const auto kNone = [](const ui_theme::Theme&) -> std::optional<ui::Hsla> { return std::nullopt; };

class ButtonLookTest : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonLookTest, ColoursFollowVariantAndState) {
  const ButtonCase& c = GetParam();
  for (const bool dark : {false, true}) {
    // A new context for each theme, so the 11 cases check 22 looks.
    Context context(dark);
    const ui::Element e = button(context, {.id = "b",
                                           .label = "Go",
                                           .variant = c.variant,
                                           .disabled = c.disabled,
                                           .loading = c.loading,
                                           .pointer = {.hovered = c.hovered, .pressed = c.pressed}});
    const ui_theme::Theme& theme = *context.theme();
    EXPECT_EQ(e.style.background, c.background(theme)) << c.name << (dark ? " dark" : " light");
    EXPECT_EQ(e.style.text.color, c.text(theme)) << c.name;
    // Presence is compared for all cases, so a border that appears on a primary or ghost button
    // fails too; the colour is compared only where a border is expected.
    EXPECT_EQ(e.style.border_color.has_value(), c.border) << c.name;
    if (c.border) {
      EXPECT_EQ(e.style.border_color, theme.colors.border) << c.name;
    }
  }
}

// Several rows set more than one flag to fix which state wins: pressed over hovered, disabled over
// both, and loading over hovered. The tests are named by index because the case names contain
// spaces, which GoogleTest does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(
    Widgets, ButtonLookTest,
    ::testing::Values(
        ButtonCase{
            "primary", ButtonVariant::Primary, false, false, false, false,
            [](const ui_theme::Theme& t) -> std::optional<ui::Hsla> { return t.colors.primary_button_background; },
            [](const ui_theme::Theme& t) { return t.colors.primary_button_text; }, false},
        ButtonCase{"primary hovered", ButtonVariant::Primary, false, false, true, false,
                   [](const ui_theme::Theme& t) -> std::optional<ui::Hsla> {
                     return t.colors.primary_button_hover_background;
                   },
                   [](const ui_theme::Theme& t) { return t.colors.primary_button_text; }, false},
        ButtonCase{"primary pressed wins over hovered", ButtonVariant::Primary, false, false, true, true,
                   [](const ui_theme::Theme& t) -> std::optional<ui::Hsla> {
                     // Hovered is set in this case as well, as it is when a button is held down
                     // under the pointer, so the pressed colour has to take precedence.
                     return t.colors.primary_button_pressed_background;
                   },
                   [](const ui_theme::Theme& t) { return t.colors.primary_button_text; }, false},
        ButtonCase{"primary disabled ignores the pointer", ButtonVariant::Primary, true, false, true, true,
                   [](const ui_theme::Theme& t) -> std::optional<ui::Hsla> { return t.derived.disabled_background; },
                   [](const ui_theme::Theme& t) { return t.derived.disabled_text; }, false},
        ButtonCase{
            "primary loading keeps its colours, without hover", ButtonVariant::Primary, false, true, true, false,
            [](const ui_theme::Theme& t) -> std::optional<ui::Hsla> { return t.colors.primary_button_background; },
            [](const ui_theme::Theme& t) { return t.colors.primary_button_text; }, false},
        ButtonCase{"outline", ButtonVariant::Outline, false, false, false, false, kNone,
                   [](const ui_theme::Theme& t) { return t.colors.secondary_text; }, true},
        ButtonCase{
            "outline hovered", ButtonVariant::Outline, false, false, true, false,
            [](const ui_theme::Theme& t) -> std::optional<ui::Hsla> { return t.colors.secondary_hover_background; },
            [](const ui_theme::Theme& t) { return t.colors.secondary_text; }, true},
        ButtonCase{
            "outline pressed", ButtonVariant::Outline, false, false, false, true,
            [](const ui_theme::Theme& t) -> std::optional<ui::Hsla> { return t.colors.secondary_pressed_background; },
            [](const ui_theme::Theme& t) { return t.colors.secondary_text; }, true},
        ButtonCase{"outline disabled", ButtonVariant::Outline, true, false, true, false, kNone,
                   [](const ui_theme::Theme& t) { return t.derived.disabled_text; }, true},
        ButtonCase{"ghost", ButtonVariant::Ghost, false, false, false, false, kNone,
                   [](const ui_theme::Theme& t) { return t.colors.text; }, false},
        ButtonCase{
            "ghost hovered", ButtonVariant::Ghost, false, false, true, false,
            [](const ui_theme::Theme& t) -> std::optional<ui::Hsla> { return t.colors.secondary_hover_background; },
            [](const ui_theme::Theme& t) { return t.colors.text; }, false}),
    [](const auto& info) { return std::to_string(info.index); });

struct ClickCase {
  // Names the case in failure messages.
  const char* name;
  bool disabled, loading;
  // Serves two checks: the exact number of handler calls, and, when above zero, that the click is
  // reported as taken.
  int clicks_expected;
};

class ButtonClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ButtonClickTest, OnlyAnEnabledIdleButtonRunsItsHandler) {
  const ClickCase& c = GetParam();
  Context context;
  int clicks = 0;
  // The handler is passed in all cases, so a missing call comes from the button's state and not
  // from a missing handler.
  Laid laid(holder(button(context, {.id = "go",
                                    .label = "Turn on",
                                    .variant = ButtonVariant::Primary,
                                    .disabled = c.disabled,
                                    .loading = c.loading,
                                    .on_click = [&] { ++clicks; }})));
  // A click on a disabled or loading button must report false, not merely skip the handler.
  EXPECT_EQ(testing::click(laid.layout, laid.centre("go")), c.clicks_expected > 0) << c.name;
  EXPECT_EQ(clicks, c.clicks_expected) << c.name;
}

// The four combinations of the two flags; only the one with both off lets the click through.
INSTANTIATE_TEST_SUITE_P(Widgets, ButtonClickTest,
                         ::testing::Values(ClickCase{"enabled", false, false, 1}, ClickCase{"disabled", true, false, 0},
                                           ClickCase{"loading", false, true, 0},
                                           ClickCase{"disabled and loading", true, true, 0}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(Button, ClickOnTheLabelReachesTheButtonAndMissesOutsideIt) {
  Context context;
  int clicks = 0;
  Laid laid(holder(button(context, {.id = "go", .label = "Restore original settings", .on_click = [&] { ++clicks; }})));
  const ui::Rect r = laid.box("go").bounds;
  // The deepest box at this point is the text, which has no handler, so the click has to be passed
  // up to the button around it.
  EXPECT_TRUE(testing::click(laid.layout, {r.x + r.width / 2, r.y + r.height / 2}));  // on the text child
  // Five pixels past the right edge but still within the button's height, so a miss can only come
  // from the horizontal bounds.
  EXPECT_FALSE(testing::click(laid.layout, {r.right() + 5, r.y + 1}));
  EXPECT_EQ(clicks, 1);
}

TEST(Button, HoverThroughThePointerDispatchShowsTheHoverColourOnlyWhileClickable) {
  Context context;
  for (const bool disabled : {false, true}) {
    // The button is built without pointer flags, so the hover colour can come only from the
    // dispatcher, by way of the interaction that the element carries.
    Laid laid(holder(button(
        context,
        {.id = "go", .label = "Go", .variant = ButtonVariant::Primary, .disabled = disabled, .on_click = [] {}})));
    ui_runtime::PointerDispatcher pointer;
    pointer.move(laid.layout, laid.centre("go"));
    // A disabled button still counts as hovered; it is the choice of background that sets it
    // apart.
    EXPECT_EQ(pointer.hovered(), "go");
    // Chooses the background from the laid out box and the pointer state without rebuilding the
    // element. A disabled button keeps the background it was built with.
    const auto background = ui_runtime::interactive_background(laid.box("go"), pointer);
    EXPECT_EQ(background, disabled ? context.theme()->derived.disabled_background
                                   : context.colors().primary_button_hover_background)
        << disabled;
  }
}

// Busy tells the keyboard that the button is disabled for its own action,
// which runs, so that it keeps the focus; disabled alone hands it on.
TEST(Button, IsBusyOnlyWhileDisabledForItsOwnAction) {
  Context context;
  // Focus is kept when the button is loading, or when it is disabled and busy together. The last
  // row shows that busy alone does nothing: an enabled button has no need of it.
  const struct {
    bool disabled, loading, busy, keeps_focus;
  } cases[] = {
      {false, false, false, false}, {true, false, false, false}, {false, true, false, true},
      {true, true, false, true},    {true, false, true, true},   {false, false, true, false},
  };
  for (const auto& c : cases) {
    const ui::Element e = button(
        context,
        {.id = "b", .label = "Go", .disabled = c.disabled, .loading = c.loading, .busy = c.busy, .on_click = [] {}});
    EXPECT_EQ(e.interaction->busy, c.keeps_focus) << c.disabled << c.loading << c.busy;
  }
}

TEST(Button, LoadingShowsTheSpinnerBeforeTheLabel) {
  Context context;
  // Without loading the label is the only child, so no empty place is held for the spinner.
  const ui::Element idle = button(context, {.id = "b", .label = "Go"});
  ASSERT_EQ(idle.children.size(), 1u);
  EXPECT_EQ(idle.children[0].text, "Go");
  const ui::Element loading = button(context, {.id = "b", .label = "Go", .loading = true});
  ASSERT_EQ(loading.children.size(), 2u);
  EXPECT_EQ(loading.children[0].kind, ui::ElementKind::Widget);
  EXPECT_EQ(loading.children[1].text, "Go");
  Laid laid(holder(button(context, {.id = "b", .label = "Go", .loading = true})));
  // The spinner is what an animation frame paints again.
  const std::vector<ui::Rect> areas = ui::animated_areas(laid.layout);
  ASSERT_EQ(areas.size(), 1u);
  // Boxes are listed with parents before children: the holder is 0, the button 1 and the spinner,
  // its first child, 2. As an example for the area below, a spinner from x = 10.5 to 26.5 gives a
  // left edge of 10 - 1 = 9 and a width of 27 - 10 + 2 = 19, so it ends at 28.
  const ui::Rect spinner_box = laid.layout.boxes()[2].bounds;
  EXPECT_EQ(laid.layout.boxes()[2].element->kind, ui::ElementKind::Widget);
  // A pixel to spare on every side, for the antialiased edge, in whole pixels.
  EXPECT_EQ(areas[0], (ui::Rect{std::floor(spinner_box.x) - 1, std::floor(spinner_box.y) - 1,
                                std::ceil(spinner_box.right()) - std::floor(spinner_box.x) + 2,
                                std::ceil(spinner_box.bottom()) - std::floor(spinner_box.y) + 2}));
  // The same button without loading has nothing to animate, so an idle window gets no areas to
  // repaint.
  Laid still(holder(button(context, {.id = "b", .label = "Go"})));
  EXPECT_TRUE(ui::animated_areas(still.layout).empty());
}

TEST(Button, SmallIsLowerThanMediumAndRowsMirrorUnderRightToLeft) {
  Context ltr, rtl(false, true);
  const ui::Element medium = button(ltr, {.id = "m", .label = "Sign in"});
  const ui::Element small =
      button(ltr, {.id = "s", .label = "Sign in", .variant = ButtonVariant::Ghost, .size = ButtonSize::Small});
  // Only the order of the two sizes is fixed, not their values, so the theme's measures can change
  // without touching this test.
  EXPECT_LT(small.style.height.value, medium.style.height.value);
  EXPECT_LT(small.style.text.size->value, medium.style.text.size->value);
  EXPECT_EQ(medium.style.direction, ui::Direction::Row);
  // Mirroring is done by reversing the row, so the children stay in the same order in the tree
  // under both directions.
  EXPECT_EQ(button(rtl, {.id = "m", .label = "x"}).style.direction, ui::Direction::RowReverse);
}

// --- Switch ----------------------------------------------------------------

TEST(Switch, ReportsTheOppositeValueAndDoesNotChangeByItself) {
  for (const bool on : {false, true}) {
    Context context;
    std::vector<bool> reported;
    // The on value is fixed when the switch is built, and nothing here builds it again after a
    // click.
    Laid laid(holder(switch_control(
        context, {.id = "module-game-mode", .on = on, .on_change = [&](bool v) { reported.push_back(v); }})));
    // The thumb is the only ellipse a switch fills, so its rectangle stands for the position
    // shown. It is taken before the clicks and compared after them.
    const auto before = laid.paint().of(Op::FillEllipse).at(0).rect;
    EXPECT_TRUE(testing::click(laid.layout, laid.centre("module-game-mode")));
    EXPECT_TRUE(testing::click(laid.layout, laid.centre("module-game-mode")));
    EXPECT_EQ(reported, (std::vector<bool>{!on, !on}));  // the same ask, as nothing rebuilt it
    EXPECT_EQ(laid.paint().of(Op::FillEllipse).at(0).rect, before);
  }
}

TEST(Switch, DisabledReportsNothing) {
  Context context;
  int reports = 0;
  // The switch is on, so a handler that did run would be asked for false; the count would show
  // that just as well.
  Laid laid(holder(
      switch_control(context, {.id = "s", .on = true, .disabled = true, .on_change = [&](bool) { ++reports; }})));
  EXPECT_FALSE(testing::click(laid.layout, laid.centre("s")));
  EXPECT_EQ(reports, 0);
}

TEST(Switch, TrackTakesTheOnColourAndThumbMovesToTheReadingEnd) {
  Context context;
  const ui::Hsla success = context.colors().success_background;
  // Returns the colour of the track and whether the thumb's centre lies in the right half of it.
  // The context stays left-to-right throughout: the switch places its thumb while painting, so the
  // direction is given to paint().
  const auto paint = [&](bool on, std::optional<ui::Hsla> colour, bool rtl) {
    Laid laid(holder(switch_control(context, {.id = "s", .on = on, .on_color = colour})));
    auto canvas = laid.paint(rtl);
    const ui::Rect track = laid.box("s").bounds;
    const auto thumb = canvas.of(Op::FillEllipse).at(0).rect;
    return std::tuple{canvas.of(Op::FillRoundedRect).at(0).color,
                      thumb.x + thumb.width / 2 > track.x + track.width / 2};
  };
  EXPECT_EQ(paint(true, success, false), std::tuple(ui::to_color(success), true));
  // With no colour of its own, a switch that is on takes the theme's primary colour.
  EXPECT_EQ(paint(true, std::nullopt, false), std::tuple(ui::to_color(context.colors().primary), true));
  // The on colour is given here too, but a switch that is off ignores it and shows the plain
  // track.
  EXPECT_EQ(paint(false, success, false), std::tuple(ui::to_color(context.colors().switch_track), false));
  EXPECT_EQ(std::get<1>(paint(true, success, true)), false);  // on sits on the left under right-to-left
  // Off and on trade sides under right-to-left, so off is the one on the right.
  EXPECT_EQ(std::get<1>(paint(false, success, true)), true);
}

TEST(Switch, DisabledOnSwitchStillShowsOnInAFadedColour) {
  Context context;
  const ui::Hsla success = context.colors().success_background;
  Laid laid(holder(switch_control(context, {.id = "s", .on = true, .disabled = true, .on_color = success})));
  const ui::Color track = laid.paint().of(Op::FillRoundedRect).at(0).color;
  const ui::Color full = ui::to_color(success);
  // The hue must stay the same, so that on can still be told from off; only the alpha is lowered.
  EXPECT_EQ((std::tuple{track.r, track.g, track.b}), (std::tuple{full.r, full.g, full.b}));
  EXPECT_LT(track.a, full.a);
}

// --- Radio group -----------------------------------------------------------

TEST(RadioGroup, ReportsTheClickedIndexAndMarksOnlyTheSelectedOne) {
  Context context;
  std::vector<std::size_t> reported;
  // Options get their ids from the group's id and their index, so the three here are appearance-0
  // to appearance-2.
  Laid laid(holder(radio_group(context, {.id = "appearance",
                                         .options = {"Same as Windows", "Light", "Dark"},
                                         .selected = 1,
                                         .on_change = [&](std::size_t i) { reported.push_back(i); }})));
  EXPECT_LT(laid.centre("appearance-0").y, laid.centre("appearance-1").y);  // one under the other
  EXPECT_LT(laid.centre("appearance-1").y, laid.centre("appearance-2").y);
  // The selected option, 1, is among those clicked and is reported like the others, so a handler
  // has to cope with a value that is already set.
  for (const char* id : {"appearance-2", "appearance-0", "appearance-1"})
    EXPECT_TRUE(testing::click(laid.layout, laid.centre(id)));
  EXPECT_EQ(reported, (std::vector<std::size_t>{2, 0, 1}));
  // Every option draws its ring; only the selected one its dot, inside its own ring.
  const auto canvas = laid.paint();
  // The rings are stroked and the dot is filled, which lets the two be counted apart.
  EXPECT_EQ(canvas.of(Op::StrokeEllipse).size(), 3u);
  const auto dots = canvas.of(Op::FillEllipse);
  ASSERT_EQ(dots.size(), 1u);
  const ui::Rect selected = laid.box("appearance-1").bounds;
  // Only the vertical range matters, as the options are stacked and the rows differ in y.
  EXPECT_GE(dots[0].rect.y, selected.y);
  EXPECT_LE(dots[0].rect.y + dots[0].rect.height, selected.bottom());
}

TEST(RadioGroup, DisabledReportsNothingAndNoSelectionDrawsNoDot) {
  Context context;
  int reports = 0;
  // No selected index is given, which is a valid state and draws the rings without a dot.
  Laid laid(holder(radio_group(
      context, {.id = "language", .options = {"English", "العربية"}, .disabled = true, .on_change = [&](std::size_t) {
                  ++reports;
                }})));
  EXPECT_FALSE(testing::click(laid.layout, laid.centre("language-1")));
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(laid.paint().of(Op::FillEllipse).empty());
}

TEST(RadioGroup, OptionRowsMirrorUnderRightToLeft) {
  Context rtl(false, true);
  Laid laid(holder(radio_group(rtl, {.id = "language", .options = {"English", "العربية"}, .selected = 0})));
  // From the root holder down to the group and its first option.
  const ui::Element& option = laid.tree.children[0].children[0];
  EXPECT_EQ(option.style.direction, ui::Direction::RowReverse);
  // Reversing the row only moves the label to the other side of the ring; the text needs its own
  // alignment to start at the right.
  EXPECT_EQ(option.children[1].style.text.align, ui::TextAlign::Right);
}

// --- Spinner ---------------------------------------------------------------

TEST(Spinner, TurnsOncePerEightTenthsOfASecond) {
  // A moment on the clock and the angle expected at it, in degrees from 0 up to but not including
  // 360.
  struct Case {
    std::chrono::nanoseconds at;
    float degrees;
  };
  // A full turn takes 800 ms, so 200 ms give 90 degrees and 1000 ms give 90 again. Minus 200 ms
  // must wrap to 270 and not give -90. The thousand hours are exactly 4,500,000 turns and leave
  // 600 ms, or 270 degrees; a float of that many nanoseconds has steps of about 268 ms, so the
  // remainder must be taken before converting.
  for (const Case c : {Case{0ms, 0}, Case{200ms, 90}, Case{400ms, 180}, Case{800ms, 0}, Case{1000ms, 90},
                       Case{-200ms, 270}, Case{std::chrono::hours(1000) + 600ms, 270}}) {
    EXPECT_NEAR(spinner_angle(c.at), c.degrees, 1e-3f) << c.at.count();
  }
}

TEST(Spinner, PaintsTheLoaderTurnedAroundItsCentreInTheTextColour) {
  Context context;
  const ui::Hsla colour = context.colors().danger_background;
  // The clock stands at 200 ms, a quarter of a turn, which makes the angle below exactly 90. One
  // rem is 16 pixels, so the centre of the turn is {8, 8}.
  Laid laid(holder(spinner({.size = ui::rem(1), .color = colour, .clock = [] { return 200ms; }})));
  const auto canvas = laid.paint();
  const auto pushes = canvas.of(Op::PushTransform);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].transform, ui::Transform::rotation(90, {8, 8}));
  const auto strokes = canvas.of(Op::StrokePath);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].color, ui::to_color(colour));
  EXPECT_TRUE(canvas.of(Op::FillEllipse).empty());  // the rays' round ends are the canvas's
  // The transform must be popped after the last stroke, or whatever is painted next would be
  // turned as well.
  EXPECT_EQ(canvas.calls.back().op, Op::PopTransform);
}

// --- Icon ----------------------------------------------------------------

TEST(Icon, DrawsItselfInTheTextColourAndAnUnknownNameDrawsNothing) {
  Context context;
  // The icon is given no colour; it takes the one set on the root in the next line, which reaches
  // it by inheritance.
  ui::Element root = holder(icon(std::string(ui_icons::kCircleXIcon), ui::rem(1)));
  root.style.text.color = context.colors().danger_background;
  // A name outside the icon set is allowed and paints nothing, so the single stroke counted below
  // belongs to the known icon.
  root.child(icon("icons/missing.svg"));
  Laid laid(std::move(root));
  const auto canvas = laid.paint();  // no icon painter given: the widget needs none
  const auto strokes = canvas.of(Op::StrokePath);
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].color, ui::to_color(context.colors().danger_background));
  EXPECT_TRUE(canvas.of(Op::FillEllipse).empty());  // the strokes' round ends are the canvas's
}

// --- Alert -----------------------------------------------------------------

TEST(Alert, VariantsTakeTheirStatusColourAndShowIconAndMessageOnly) {
  // A variant with the icon passed in and the theme colour it should take. The colour is a
  // function because it is looked up again in the light and the dark theme.
  struct Case {
    AlertVariant variant;
    std::string_view icon;
    ui::Hsla (*tone)(const ui_theme::ThemeColors&);
  };
  for (const bool dark : {false, true}) {
    Context context(dark);
    for (const Case c : {Case{AlertVariant::Warning, ui_icons::kTriangleAlertIcon,
                              [](const ui_theme::ThemeColors& k) { return k.warning_background; }},
                         Case{AlertVariant::Error, ui_icons::kCircleXIcon,
                              [](const ui_theme::ThemeColors& k) { return k.danger_background; }}}) {
      const ui::Element e = alert(
          context, {.id = "engine-unreachable", .variant = c.variant, .icon = std::string(c.icon), .message = "m"});
      EXPECT_EQ(e.id, "engine-unreachable");
      // The status colour goes to the border and the icon, while the message keeps the normal text
      // colour, as checked further down.
      EXPECT_EQ(e.style.border_color, c.tone(context.colors()));
      // Exactly an icon and a message: there is no title and no close button.
      ASSERT_EQ(e.children.size(), 2u);
      EXPECT_EQ(e.children[0].kind, ui::ElementKind::Widget);
      EXPECT_EQ(e.children[0].text, c.icon);
      EXPECT_EQ(e.children[0].style.text.color, c.tone(context.colors()));
      EXPECT_EQ(e.children[1].text, "m");
      EXPECT_EQ(e.style.text.color, context.colors().text);
    }
  }
}

TEST(Alert, MirrorsUnderRightToLeft) {
  Context ltr, rtl(false, true);
  // One set of props builds both alerts, so the differences found below come from the direction
  // alone.
  const AlertProps props{.id = "a", .icon = std::string(ui_icons::kCircleXIcon), .message = "m"};
  EXPECT_EQ(alert(ltr, props).style.direction, ui::Direction::Row);
  const ui::Element mirrored = alert(rtl, props);
  EXPECT_EQ(mirrored.style.direction, ui::Direction::RowReverse);
  // The message is the second child in either direction, as mirroring reverses the row and not the
  // tree.
  EXPECT_EQ(mirrored.children[1].style.text.align, ui::TextAlign::Right);
}

}  // namespace
}  // namespace kc::ui_widgets
