/*
 * Checks the rules for applying a mode, a language and a font to a theme, using a fake context
 * that stores the theme and direction and counts notifications and redraws. Most tests start from
 * an empty context, call the functions under test in a chosen order and then read the stored theme
 * or the counters. Tests that count one particular step either reset the counters after the
 * preparation or compare with values saved before it. Mode and language must not disturb each
 * other: a mode switch keeps the font, and a language switch keeps the colours.
 */
#include "kc/ui-theme/appearance.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fake_context.hpp"

namespace kc::ui_theme {
namespace {

using i18n::Locale;
using testing::FakeContext;

// Builds expected translucent colours from opaque palette entries; the argument is a copy, so the
// palette is not changed.
Hsla with_alpha(Hsla c, float a) {
  c.a = a;
  return c;
}

// Compares whole themes, so anything that builds up on a second call, such as an alpha scaled
// twice, would show as a difference. The Arabic font is set first to give the theme a value that
// does not come from the mode configuration.
TEST(ApplyTheme, TwiceGivesTheSameThemeAsOnce) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    FakeContext once;
    apply_locale_font(Locale::Ar, once);
    apply_theme(dark, once);
    FakeContext twice;
    apply_locale_font(Locale::Ar, twice);
    apply_theme(dark, twice);
    apply_theme(dark, twice);
    // Stops the test here if either theme is absent, because the next lines dereference both.
    ASSERT_TRUE(once.stored_theme && twice.stored_theme);
    EXPECT_EQ(*once.stored_theme, *twice.stored_theme);
    EXPECT_EQ(once.stored_theme->dark(), dark);
  }
}

TEST(ApplyTheme, ModeSwitchesKeepTheLanguagesFontAndLanguageSwitchesKeepTheColours) {
  for (const Locale locale : {Locale::En, Locale::Ar}) {
    const std::string family(locale == Locale::Ar ? kSansArabicFamily : kSansFamily);
    FakeContext context;
    apply_locale_font(locale, context);
    // Goes dark, light, dark, which covers a switch in both directions and ends in dark mode; the
    // check after the language change relies on that.
    for (const bool dark : {true, false, true}) {
      apply_theme(dark, context);
      EXPECT_EQ(context.stored_theme->font_family, family);
    }
    // A copy, not a reference, as the stored theme is about to change and is then compared with
    // this.
    const ThemeColors colours = context.stored_theme->colors;
    apply_locale_font(locale == Locale::Ar ? Locale::En : Locale::Ar, context);
    EXPECT_EQ(context.stored_theme->colors, colours);
    EXPECT_TRUE(context.stored_theme->dark());
  }
}

// Corner radii, shadow and mono family are fixed by apply_theme and not taken from the
// configuration. The loud configuration has other values for all four, so one leaking through
// would fail: a radius of 12 instead of 2, for example.
TEST(ApplyTheme, SquareCornersNoShadowsAndTheMonoFamilyWhateverTheModeConfigurationSays) {
  ThemeConfig loud = default_light_config();
  loud.radius = 12;
  loud.radius_lg = 16;
  loud.shadow = true;
  loud.mono_font_family = "Courier";
  // Both modes get the loud configuration, so it is in play whichever one a case asks for.
  Theme custom = Theme::from_defaults();
  custom.light_config = loud;
  custom.dark_config = loud;

  struct Case {
    const char* name;
    std::optional<Theme> start;
    bool dark;
  };
  // The cases without a theme start from nothing stored, and the others from the custom theme, so
  // both ways into apply_theme are covered in both modes.
  const Case cases[] = {
      {"no theme yet, light", std::nullopt, false},
      {"no theme yet, dark", std::nullopt, true},
      {"configured theme, light", custom, false},
      {"configured theme, dark", custom, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext context;
    context.stored_theme = c.start;
    apply_theme(c.dark, context);
    const Theme& t = *context.stored_theme;
    EXPECT_EQ(t.radius, 2);
    EXPECT_EQ(t.radius_lg, 0);
    EXPECT_FALSE(t.shadow);
    EXPECT_EQ(t.mono_font_family, "IBM Plex Mono");
    // Font size does come from the configuration: loud is a copy of the light default and keeps
    // its 16.
    EXPECT_EQ(t.font_size, 16);
  }
}

// Uses one context for both modes, so the light values must replace the dark ones already in the
// theme. Focus ring and link differ in dark mode, white against blue, but share one blue in light
// mode.
TEST(ApplyTheme, FocusRingAndLinksPerMode) {
  FakeContext context;
  apply_theme(true, context);
  EXPECT_EQ(rgb_from_hsla(context.stored_theme->colors.focus_ring), 0xffffffu);
  EXPECT_EQ(rgb_from_hsla(context.stored_theme->colors.link_text), 0x4589ffu);
  apply_theme(false, context);
  EXPECT_EQ(rgb_from_hsla(context.stored_theme->colors.focus_ring), 0x0f62feu);
  EXPECT_EQ(rgb_from_hsla(context.stored_theme->colors.link_text), 0x0f62feu);
}

// The hue comes from the palette and the alpha is fixed: 0.4 for the selection over the accent,
// 0.7 for the overlay over the background.
TEST(ApplyTheme, SelectionAndOverlayAreTranslucentInBothModes) {
  for (const bool dark : {false, true}) {
    FakeContext context;
    apply_theme(dark, context);
    const Palette p = dark ? dark_palette() : light_palette();
    EXPECT_EQ(context.stored_theme->colors.selection, with_alpha(p.accent, 0.4f));
    EXPECT_EQ(context.stored_theme->colors.overlay, with_alpha(p.background, 0.7f));
  }
}

TEST(ApplyTheme, PaintsEveryRoleFromItsPaletteEntryAndLeavesTheOthers) {
  // Pairs a colour field, as a pointer to member, with the index of the palette entry that paints
  // it. The table repeats the mapping by hand, so a new painted role or a reordered palette needs
  // a change here too. The name appears in the failure message.
  struct Role {
    const char* name;
    Hsla ThemeColors::*role;
    std::size_t entry;
  };
  const Role roles[] = {
      {"window_background", &ThemeColors::window_background, 0},
      {"group_box_background", &ThemeColors::group_box_background, 1},
      {"muted_background", &ThemeColors::muted_background, 1},
      {"popover_background", &ThemeColors::popover_background, 1},
      {"sidebar_background", &ThemeColors::sidebar_background, 1},
      {"secondary_background", &ThemeColors::secondary_background, 2},
      {"table_header_background", &ThemeColors::table_header_background, 2},
      {"accent_background", &ThemeColors::accent_background, 3},
      {"list_row_hover_background", &ThemeColors::list_row_hover_background, 3},
      {"secondary_hover_background", &ThemeColors::secondary_hover_background, 3},
      {"list_row_selected_background", &ThemeColors::list_row_selected_background, 4},
      {"secondary_pressed_background", &ThemeColors::secondary_pressed_background, 4},
      {"sidebar_selected_background", &ThemeColors::sidebar_selected_background, 4},
      {"title_bar_background", &ThemeColors::title_bar_background, 5},
      {"border", &ThemeColors::border, 6},
      {"sidebar_border", &ThemeColors::sidebar_border, 6},
      {"table_row_border", &ThemeColors::table_row_border, 6},
      {"title_bar_border", &ThemeColors::title_bar_border, 6},
      {"window_border", &ThemeColors::window_border, 6},
      {"input_border", &ThemeColors::input_border, 7},
      {"switch_track", &ThemeColors::switch_track, 7},
      {"text", &ThemeColors::text, 8},
      {"accent_text", &ThemeColors::accent_text, 8},
      {"group_box_text", &ThemeColors::group_box_text, 8},
      {"group_box_title_text", &ThemeColors::group_box_title_text, 8},
      {"popover_text", &ThemeColors::popover_text, 8},
      {"secondary_text", &ThemeColors::secondary_text, 8},
      {"sidebar_selected_text", &ThemeColors::sidebar_selected_text, 8},
      {"muted_text", &ThemeColors::muted_text, 9},
      {"sidebar_text", &ThemeColors::sidebar_text, 9},
      {"primary_text", &ThemeColors::primary_text, 11},
      {"primary_button_text", &ThemeColors::primary_button_text, 11},
      {"sidebar_primary_text", &ThemeColors::sidebar_primary_text, 11},
      {"primary", &ThemeColors::primary, 12},
      {"primary_button_background", &ThemeColors::primary_button_background, 12},
      {"list_row_selected_border", &ThemeColors::list_row_selected_border, 12},
      {"sidebar_primary_background", &ThemeColors::sidebar_primary_background, 12},
      {"primary_hover", &ThemeColors::primary_hover, 13},
      {"primary_button_hover_background", &ThemeColors::primary_button_hover_background, 13},
      {"primary_pressed", &ThemeColors::primary_pressed, 14},
      {"primary_button_pressed_background", &ThemeColors::primary_button_pressed_background, 14},
      {"info_background", &ThemeColors::info_background, 15},
      {"link_text", &ThemeColors::link_text, 15},
      {"progress_bar", &ThemeColors::progress_bar, 15},
      {"focus_ring", &ThemeColors::focus_ring, 16},
      {"success_background", &ThemeColors::success_background, 17},
      {"warning_background", &ThemeColors::warning_background, 18},
      {"danger_background", &ThemeColors::danger_background, 19},
  };
  // Roles the palette does not own keep the mode configuration's value.
  const Hsla ThemeColors::*kept[] = {&ThemeColors::info_text, &ThemeColors::success_text, &ThemeColors::warning_text,
                                     &ThemeColors::danger_text};

  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    FakeContext context;
    apply_theme(dark, context);
    const ThemeColors& colours = context.stored_theme->colors;
    const Palette p = dark ? dark_palette() : light_palette();
    // The same index is looked up in the palette of the mode under test, so one table serves both
    // modes.
    for (const Role& r : roles) EXPECT_EQ(colours.*r.role, p.at(r.entry)) << r.name;
    const ThemeConfig& config = dark ? default_dark_config() : default_light_config();
    // The context started without a theme, so the expected values are those of the default
    // configurations: warning_text, for example, stays 0x171717 in both modes.
    for (const auto role : kept) EXPECT_EQ(colours.*role, config.colors.*role);
  }
}

// One call gives exactly one theme notification and one redraw. The direction counter stays at 0,
// since a mode change has no bearing on the reading direction.
TEST(ApplyTheme, NotifiesTheLibraryAndRedraws) {
  FakeContext context;
  apply_theme(false, context);
  EXPECT_EQ(context.theme_notifications, 1);
  EXPECT_EQ(context.redraws, 1);
  EXPECT_EQ(context.direction_notifications, 0);
}

// The direction is optional before the call: never set counts as a change even for English, so the
// first two cases expect one notification. The cases where the direction already fits expect none,
// yet still get the font and a redraw.
TEST(ApplyLocaleFont, SetsTheDirectionOnlyWhenItChangesButAlwaysTheFontAndARedraw) {
  struct Case {
    const char* name;
    std::optional<LayoutDirection> before;
    Locale locale;
    int direction_notifications;
    LayoutDirection after;
    std::string_view family;
  };
  const Case cases[] = {
      {"never set, en", std::nullopt, Locale::En, 1, LayoutDirection::LeftToRight, kSansFamily},
      {"never set, ar", std::nullopt, Locale::Ar, 1, LayoutDirection::RightToLeft, kSansArabicFamily},
      {"en already", LayoutDirection::LeftToRight, Locale::En, 0, LayoutDirection::LeftToRight, kSansFamily},
      {"ar already", LayoutDirection::RightToLeft, Locale::Ar, 0, LayoutDirection::RightToLeft, kSansArabicFamily},
      {"en to ar", LayoutDirection::LeftToRight, Locale::Ar, 1, LayoutDirection::RightToLeft, kSansArabicFamily},
      {"ar to en", LayoutDirection::RightToLeft, Locale::En, 1, LayoutDirection::LeftToRight, kSansFamily},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext context;
    // Written straight into the field, so this setup adds nothing to the notification count.
    context.direction = c.before;
    // A theme that still has the other family, so the font must be set in every case.
    apply_theme(false, context);
    // Neither language's family, so a case passes only if the call really sets the font.
    context.stored_theme->font_family = "Segoe UI";
    // Drops the redraw that apply_theme asked for, leaving just those of the call under test.
    context.redraws = 0;

    apply_locale_font(c.locale, context);
    EXPECT_EQ(context.direction_notifications, c.direction_notifications);
    EXPECT_EQ(context.direction, c.after);
    EXPECT_EQ(context.stored_theme->font_family, c.family);
    // A lower bound, as this test leaves the exact number open; the next one fixes it at one more
    // when nothing changes.
    EXPECT_GE(context.redraws, 1);
  }
}

// The first call does the real work on an empty context, and the counts saved after it are the
// baseline. The second may add one redraw and nothing else.
TEST(ApplyLocaleFont, SameLanguageAgainOnlyRedraws) {
  FakeContext context;
  apply_locale_font(Locale::Ar, context);
  const int theme_notifications = context.theme_notifications;
  const int redraws = context.redraws;
  apply_locale_font(Locale::Ar, context);
  // This one comes from the first call, which set a direction where there was none.
  EXPECT_EQ(context.direction_notifications, 1);
  EXPECT_EQ(context.theme_notifications, theme_notifications);
  EXPECT_EQ(context.redraws, redraws + 1);
  EXPECT_EQ(context.stored_theme->font_family, kSansArabicFamily);
}

// The first call changes the family and the second repeats it, so two calls make one notification
// but two redraws. The counters are cleared beforehand because apply_theme raises them itself.
TEST(SetThemeFont, TellsTheLibraryOnlyOfARealChangeAndAlwaysRedraws) {
  FakeContext context;
  apply_theme(true, context);
  context.theme_notifications = 0;
  context.redraws = 0;
  set_theme_font(context, "IBM Plex Sans");
  set_theme_font(context, "IBM Plex Sans");
  EXPECT_EQ(context.theme_notifications, 1);
  EXPECT_EQ(context.redraws, 2);
  EXPECT_EQ(context.stored_theme->font_family, "IBM Plex Sans");
  EXPECT_TRUE(context.stored_theme->dark());
}

// With no theme stored the light palette is the answer. Afterwards the result follows the mode of
// the stored theme in both directions, so nothing from the earlier call may stick.
TEST(PaletteFor, FollowsTheThemeModeAndDefaultsToLight) {
  FakeContext context;
  EXPECT_EQ(palette_for(context), light_palette());
  apply_theme(true, context);
  EXPECT_EQ(palette_for(context), dark_palette());
  apply_theme(false, context);
  EXPECT_EQ(palette_for(context), light_palette());
}

}  // namespace
}  // namespace kc::ui_theme
