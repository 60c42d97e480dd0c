/*
 * Checks how theme and language changes reach the observers of an application's globals and its
 * windows. The fixture subscribes to the direction and theme globals and counts the calls; the
 * tests make changes through an AppThemeContext inside app updates and compare the counts, the
 * globals and, for an open window, its style and laid-out text. Repeating a setting that is
 * already in effect must leave the counts as they were.
 */
#include "kc/ui-theme/app_theme_context.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-theme/appearance.hpp"

namespace kc::ui_theme {
namespace {

using i18n::Locale;

// Member order matters: h is built before the context and subscriptions that use its app, and
// destroyed after them. The callbacks capture this to reach the counters.
class AppThemeContextTest : public ::testing::Test {
protected:
  AppThemeContextTest() {
    subscriptions.push_back(h.app.observe_global<LayoutDirection>([this](ui_runtime::App&) { ++direction_seen; }));
    subscriptions.push_back(h.app.observe_global<Theme>([this](ui_runtime::App&) { ++theme_seen; }));
  }

  ui_runtime::testing::Harness h;
  AppThemeContext context{h.app};
  std::vector<ui_runtime::Subscription> subscriptions;
  int direction_seen = 0;
  int theme_seen = 0;
};

TEST_F(AppThemeContextTest, TheLanguageAlreadyInEffectNotifiesNoDirectionObserver) {
  h.app.update([&](ui_runtime::App&) { apply_locale_font(Locale::Ar, context); });
  EXPECT_EQ(direction_seen, 1);
  EXPECT_EQ(context.layout_direction(), LayoutDirection::RightToLeft);

  // Arabic is already in effect, so the direction observer stays at one call while the font
  // remains the Arabic one.
  h.app.update([&](ui_runtime::App&) { apply_locale_font(Locale::Ar, context); });
  EXPECT_EQ(direction_seen, 1);
  EXPECT_EQ(h.app.try_global<Theme>()->font_family, "IBM Plex Sans Arabic");

  h.app.update([&](ui_runtime::App&) { apply_locale_font(Locale::En, context); });
  EXPECT_EQ(direction_seen, 2);
  EXPECT_EQ(*h.app.try_global<LayoutDirection>(), LayoutDirection::LeftToRight);
}

TEST_F(AppThemeContextTest, ThemeObserversHearOfModeChangesAndOfRealFontChangesOnly) {
  h.app.update([&](ui_runtime::App&) { apply_theme(true, context); });
  EXPECT_EQ(theme_seen, 1);
  EXPECT_TRUE(h.app.try_global<Theme>()->dark());
  EXPECT_EQ(palette_for(context), dark_palette());

  // Passes the family the theme already has, so the count must stay at 1; the different name below
  // raises it to 2.
  h.app.update([&](ui_runtime::App&) { set_theme_font(context, h.app.try_global<Theme>()->font_family); });
  EXPECT_EQ(theme_seen, 1);
  h.app.update([&](ui_runtime::App&) { set_theme_font(context, "IBM Plex Sans"); });
  EXPECT_EQ(theme_seen, 2);
}

TEST_F(AppThemeContextTest, EveryWindowTakesItsDirectionFontAndTextColourFromTheGlobalsAndFollowsThem) {
  style_windows_from_theme(h.app);
  int builds = 0;
  // A view that reads nothing itself and names no font or colour.
  auto opened = h.app.open_window({}, [&](ui_runtime::App&, ui_runtime::Window&) {
    return [&](ui_runtime::App&, ui_runtime::Window&) {
      ++builds;
      return ui::box().child(ui::text("Hello").with_id("hello"));
    };
  });
  ui_runtime::Window& window = **opened;
  window.set_viewport({400, 300}, 1);
  struct Case {
    const char* name;
    Locale locale;
    bool dark;
    LayoutDirection direction;
    std::string_view family;
  };
  // After the first row, each step changes one thing, either language or mode. Two equal rows in a
  // run would leave the window with nothing to redraw, and the needs_render assertion below relies
  // on a change.
  const Case cases[] = {
      {"English, light", Locale::En, false, LayoutDirection::LeftToRight, kSansFamily},
      {"Arabic, light", Locale::Ar, false, LayoutDirection::RightToLeft, kSansArabicFamily},
      {"Arabic, dark", Locale::Ar, true, LayoutDirection::RightToLeft, kSansArabicFamily},
      {"English, dark", Locale::En, true, LayoutDirection::LeftToRight, kSansFamily},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = builds;
    h.app.update([&](ui_runtime::App&) {
      apply_locale_font(c.locale, context);
      apply_theme(c.dark, context);
    });
    ASSERT_TRUE(window.needs_render());
    window.render();
    // Language and mode are both applied in one update, yet the view must be built just once.
    EXPECT_EQ(builds, before + 1);
    const ui::Hsla text = (c.dark ? dark_palette() : light_palette()).text_primary;
    EXPECT_EQ(window.style(), (ui_runtime::WindowStyle{
                                  .direction = c.direction, .text = {.family = std::string(c.family), .color = text}}));
    // The text element names no font or colour, so what it shows here was inherited from the
    // window's style.
    const ui::LayoutBox* hello = window.layout().find("hello");
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->text.family, c.family);
    EXPECT_EQ(hello->text.color, text);
  }
  // Without a change the window is left as it is; a global behind the style
  // set alone, without a refresh of the windows, rebuilds it.
  EXPECT_FALSE(window.needs_render());
  // The last case ended left to right, so this is a real change of direction.
  h.app.set_global(LayoutDirection::RightToLeft);
  EXPECT_TRUE(window.needs_render());
}

}  // namespace
}  // namespace kc::ui_theme
