#include "kc/ui-theme/app_theme_context.hpp"

#include <gtest/gtest.h>

#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-theme/appearance.hpp"

namespace kc::ui_theme {
namespace {

using i18n::Locale;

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

  h.app.update([&](ui_runtime::App&) { set_theme_font(context, h.app.try_global<Theme>()->font_family); });
  EXPECT_EQ(theme_seen, 1);
  h.app.update([&](ui_runtime::App&) { set_theme_font(context, "IBM Plex Sans"); });
  EXPECT_EQ(theme_seen, 2);
}

}  // namespace
}  // namespace kc::ui_theme
