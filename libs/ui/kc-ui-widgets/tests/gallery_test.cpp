// The widget gallery: every widget in its states, one of them with the
// keyboard focus, rendered offscreen in light and dark, left-to-right and
// right-to-left, against committed goldens in goldens/ beside the test (see
// kc/ui-render/testing/golden.hpp for where the images land).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/ui-icons/icon_set.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/testing/golden.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui-widgets/chrome.hpp"
#include "kc/ui-widgets/controls.hpp"
#include "widget_fixture.hpp"

namespace kc::ui_widgets {
namespace {

using namespace std::chrono_literals;
using ui::Element;
using ui::rem;

// A clock that stands still. At 100 ms of an 800 ms turn the loader is drawn at 45 degrees in each
// run; a real clock would change the picture every time and no golden could match.
const AnimationClock kStill = [] { return std::chrono::nanoseconds(100ms); };

// One line of the gallery. It wraps because the page is narrower than the window, and it takes its
// direction from the context, so the samples run from the right in the mirrored images.
Element row(const testing::Context& context) {
  return ui::box({.direction = ui_theme::row_direction(context),
                  .wrap = true,
                  .align_items = ui::Align::Center,
                  .row_gap = rem(0.5f),
                  .column_gap = rem(0.5f)});
}

// Builds the whole window for one golden. The renderer calls it with the options of the render, so
// theme and direction come from there and the same code serves all four images.
Element gallery(const ui_render::OffscreenOptions& options) {
  const bool rtl = options.direction == ui::ReadingDirection::RightToLeft;
  const testing::Context context(options.theme == ui_render::Theme::Dark, rtl);
  const ui_theme::ThemeColors& c = context.colors();
  // These are passed to the builders by address, and the tree outlives this call, so they are
  // static and not locals. Each marks something other than the selected entry as hovered: Network
  // while Overview is selected, and Light while Dark is.
  static const PointerTargets pointer{.hovered = "nav-network"};
  static const PointerTargets caption_pointer{.hovered = std::string(kCloseId)};
  static const PointerTargets radio_pointer{.hovered = "appearance-1"};

  // Text settings on the root are inherited by what lies below it. The family has to follow the
  // direction, as the Arabic labels need the Arabic family. 0.875 rem is 14 pixels of text on a
  // line of 20.
  ui::Style root_style{.height = ui::percent(100), .background = c.window_background};
  root_style.text.family = std::string(rtl ? ui_theme::kSansArabicFamily : ui_theme::kSansFamily);
  root_style.text.size = rem(0.875f);
  root_style.text.line_height = rem(1.25f);
  root_style.text.color = c.text;
  Element root = ui::box(std::move(root_style));

  // The content part of the title bar. It grows to take the width that the caption buttons leave.
  Element brand = row(context);
  brand.style.grow = 1;
  brand.style.padding = ui::Edges::symmetric(rem(0), rem(1));
  brand.child(ui::text("KESTAL Core", {.text = {.weight = 600}}));
  // An empty box that grows and so pushes the sign-in button to the end of the row.
  brand.child(ui::box({.grow = 1}));
  brand.child(button(context, {.id = "header-sign-in",
                               .label = rtl ? "تسجيل الدخول" : "Sign in",
                               .variant = ButtonVariant::Ghost,
                               .size = ButtonSize::Small}));
  // No handlers are given, since nothing is clicked in a still image; the hovered id shows the
  // close button in its hover look.
  Element bar = title_bar(context, {.content = std::move(brand), .pointer = &caption_pointer});
  bar.style.height = rem(3);
  root.child(std::move(bar));

  // The minimum height of zero lets this row shrink to what the title bar leaves, so tall content
  // scrolls in the page and does not stretch the window.
  Element main = ui::box({.direction = ui_theme::row_direction(context), .grow = 1, .min_height = rem(0)});
  std::vector<SidebarItem> items;
  const char* labels[] = {"Overview", "Optimizations", "Network", "Settings"};
  const char* ids[] = {"nav-overview", "nav-optimizations", "nav-network", "nav-settings"};
  const std::string_view icons[] = {ui_icons::kLayoutDashboardIcon, ui_icons::kSettings2Icon, ui_icons::kNetworkIcon,
                                    ui_icons::kSettingsIcon};
  // The first entry is the selected one, which leaves Network free to show the hover look.
  for (int i = 0; i < 4; ++i) {
    items.push_back({.id = ids[i], .label = labels[i], .icon = std::string(icons[i]), .selected = i == 0});
  }
  Element side = sidebar(
      context,
      {.id = "navigation",
       .items = std::move(items),
       .footer = ui::text("Version 0.2.0", {.text = {.size = rem(0.75f), .align = ui_theme::start_alignment(context)}}),
       .pointer = &pointer});
  // 256 of the image's 800 pixels, which leaves 544 for the page and its wrapping rows.
  side.style.width = rem(16);
  main.child(std::move(side));

  // The content of the scroll view, filled from top to bottom and moved into it at the end.
  Element page = ui::box({.padding = ui::Edges::all(rem(1.5f)), .row_gap = rem(1)});
  Element primaries = row(context);
  primaries.child(button(context, {.id = "p1", .label = "Turn on", .variant = ButtonVariant::Primary}));
  // Hover and press are set as flags, because no pointer dispatcher runs in an offscreen render.
  primaries.child(button(
      context, {.id = "p2", .label = "Hovered", .variant = ButtonVariant::Primary, .pointer = {.hovered = true}}));
  primaries.child(button(context, {.id = "p3",
                                   .label = "Pressed",
                                   .variant = ButtonVariant::Primary,
                                   .pointer = {.hovered = true, .pressed = true}}));
  primaries.child(
      button(context, {.id = "p4", .label = "Disabled", .variant = ButtonVariant::Primary, .disabled = true}));
  // Disabled and loading together, as for a button whose action is running. The still clock is
  // needed for the spinner it shows.
  primaries.child(button(context, {.id = "p5",
                                   .label = "Loading",
                                   .variant = ButtonVariant::Primary,
                                   .disabled = true,
                                   .loading = true,
                                   .clock = kStill}));
  page.child(std::move(primaries));
  // The first three leave out the variant and the size, and so show what a button looks like by
  // default.
  Element outlines = row(context);
  outlines.child(button(context, {.id = "o1", .label = "Restore"}));
  outlines.child(button(context, {.id = "o2", .label = "Hovered", .pointer = {.hovered = true}}));
  outlines.child(button(context, {.id = "o3", .label = "Disabled", .disabled = true}));
  outlines.child(
      button(context, {.id = "g1", .label = "Ghost", .variant = ButtonVariant::Ghost, .size = ButtonSize::Small}));
  outlines.child(button(context, {.id = "g2",
                                  .label = "Ghost",
                                  .variant = ButtonVariant::Ghost,
                                  .size = ButtonSize::Small,
                                  .pointer = {.hovered = true}}));
  page.child(std::move(outlines));
  // Off, on, on and disabled, off and disabled, and on without a colour of its own, which falls
  // back to the theme's primary. The id s1 is the one the test names as focused, so changing it
  // here would lose the focus ring from the goldens.
  Element switches = row(context);
  switches.style.column_gap = rem(1);
  switches.child(switch_control(context, {.id = "s1"}));
  switches.child(switch_control(context, {.id = "s2", .on = true, .on_color = c.success_background}));
  switches.child(switch_control(context, {.id = "s3", .on = true, .disabled = true, .on_color = c.success_background}));
  switches.child(switch_control(context, {.id = "s4", .disabled = true}));
  switches.child(switch_control(context, {.id = "s5", .on = true}));
  // A spinner on its own, with default size and colour. It needs the still clock just as the
  // loading button does.
  switches.child(spinner({.clock = kStill}));
  page.child(std::move(switches));
  // The groups have two and three options and so differ in height; aligning them at the start
  // keeps their first options level.
  Element radios = row(context);
  radios.style.align_items = ui::Align::Start;
  radios.style.column_gap = rem(3);
  radios.child(radio_group(context, {.id = "language", .options = {"English", "العربية"}, .selected = 0}));
  radios.child(radio_group(
      context,
      {.id = "appearance", .options = {"Same as Windows", "Light", "Dark"}, .selected = 2, .pointer = &radio_pointer}));
  page.child(std::move(radios));
  // The message follows the direction, so the mirrored images also show how a full Arabic sentence
  // is set beside its icon.
  page.child(alert(context, {.id = "engine-unreachable",
                             .variant = AlertVariant::Warning,
                             .icon = std::string(ui_icons::kTriangleAlertIcon),
                             .message = rtl ? "المحرك في الخلفية لا يستجيب. سيعيد الاتصال تلقائيًا."
                                            : "The background engine is not responding. It will reconnect "
                                              "automatically."}));
  // This text stays English in both directions, so the mirrored images hold a left-to-right
  // sentence in a right-to-left alert.
  page.child(alert(context, {.id = "action-failed",
                             .variant = AlertVariant::Error,
                             .icon = std::string(ui_icons::kCircleXIcon),
                             .message = "Couldn’t change this setting. Your original settings are unchanged."}));
  // The page is moved, so no more samples can be added to it after this line.
  main.child(scroll_view(context, "page", std::move(page)));
  root.child(std::move(main));
  return root;
}

struct GalleryCase {
  // Names the golden image, so renaming a case also needs its image renamed.
  const char* name;
  ui_render::Theme theme;
  ui::ReadingDirection direction;
};

class GalleryTest : public ::testing::TestWithParam<GalleryCase> {};

TEST_P(GalleryTest, MatchesItsGolden) {
  const GalleryCase& c = GetParam();
  // Declared before the renderer that is created from it, so it is destroyed after it. Each result
  // is asserted before it is dereferenced, which ends the test with a message when a step fails.
  auto text = ui_render::TextSystem::create();
  ASSERT_TRUE(text.has_value());
  auto renderer = ui_render::OffscreenRenderer::create(**text);
  ASSERT_TRUE(renderer.has_value()) << sys::format_sys_error(renderer.error());
  // The first switch holds the keyboard focus, as after Tab.
  const auto frame = renderer->render(
      gallery, {.size = {800, 560}, .scale = 1, .theme = c.theme, .direction = c.direction, .focused = "s1"});
  ASSERT_TRUE(frame.has_value()) << sys::format_sys_error(frame.error());
  ui_render::testing::expect_matches_golden(*renderer, frame->image, c.name);
}

// Both themes in both directions. The tests are numbered because the case names contain hyphens,
// which GoogleTest does not accept in a test name; the names are still used for the images.
INSTANTIATE_TEST_SUITE_P(
    Widgets, GalleryTest,
    ::testing::Values(GalleryCase{"gallery-light-ltr", ui_render::Theme::Light, ui::ReadingDirection::LeftToRight},
                      GalleryCase{"gallery-dark-ltr", ui_render::Theme::Dark, ui::ReadingDirection::LeftToRight},
                      GalleryCase{"gallery-light-rtl", ui_render::Theme::Light, ui::ReadingDirection::RightToLeft},
                      GalleryCase{"gallery-dark-rtl", ui_render::Theme::Dark, ui::ReadingDirection::RightToLeft}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace kc::ui_widgets
