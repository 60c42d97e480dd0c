/*
 * Checks the start-up helpers by calling them directly, with no window or process. One picks a
 * page name out of the command line, one turns that name and the outcome of reading the
 * preferences into launch arguments, and one renders a start-up error as text. The preferences
 * come in three forms, namely values, an empty optional or an error, and the last two both give
 * the defaults with onboarding.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kc/i18n/preferences.hpp"
#include "kc/logging/init.hpp"
#include "startup.hpp"

namespace kc::ui_app {
namespace {

TEST(PageArgument, TheArgumentAfterTheFirstExactPageOption) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> page;
  };
  // The argument after the option is taken as it stands, so `--page --page settings` gives
  // "--page". An empty value stays distinct from no value: "" against nullopt.
  const Case cases[] = {
      {{"kestal-ui.exe"}, std::nullopt},
      {{"kestal-ui.exe", "--page", "network"}, "network"},
      {{"kestal-ui.exe", "x", "--page", "Network", "--page", "settings"}, "Network"},
      {{"kestal-ui.exe", "--page"}, std::nullopt},
      {{"kestal-ui.exe", "--page", "--page", "settings"}, "--page"},
      {{"kestal-ui.exe", "--page", ""}, ""},
      {{"kestal-ui.exe", "--Page", "network", "--page=network", "--pages", "x"}, std::nullopt},
      // The program's own path is never the option.
      {{"--page", "network"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(page_argument(c.args), c.page) << testing::PrintToString(c.args);
}

TEST(LaunchArgs, PreferencesDecideTheLanguageTheAppearanceAndTheOnboarding) {
  using i18n::Appearance;
  using i18n::Locale;
  // Must exist before the calls whose events it captures. The check for no event has to run before
  // the unreadable case, which logs one.
  logging::CapturedEvents events;

  const LaunchArgs none = launch_args(std::optional<i18n::Preferences>{}, "network");
  EXPECT_EQ(none.page, "network");
  EXPECT_EQ(none.locale, Locale::En);
  EXPECT_EQ(none.appearance, Appearance::System);
  EXPECT_TRUE(none.show_onboarding);

  const LaunchArgs read = launch_args(std::optional(i18n::Preferences{Locale::Ar, Appearance::Dark}), std::nullopt);
  EXPECT_EQ(read.locale, Locale::Ar);
  EXPECT_EQ(read.appearance, Appearance::Dark);
  EXPECT_FALSE(read.show_onboarding);
  EXPECT_FALSE(read.page.has_value());
  EXPECT_TRUE(events.with_message("settings unreadable; using defaults").empty());

  const auto broken = i18n::SettingsError::malformed("expected a value");
  const LaunchArgs unreadable = launch_args(std::unexpected(broken), std::nullopt);
  EXPECT_EQ(unreadable.locale, Locale::En);
  EXPECT_EQ(unreadable.appearance, Appearance::System);
  EXPECT_TRUE(unreadable.show_onboarding);
  const auto logged = events.with_message("settings unreadable; using defaults");
  // Fatal on a mismatch, because the next lines index the first event.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, logging::Level::Error);
  EXPECT_EQ(logged[0].target, "kestal_ui");
  ASSERT_NE(logged[0].field("error"), nullptr);
  EXPECT_EQ(*logged[0].field("error"), broken.message());
}

TEST(ErrorReport, TheErrorThenEachCauseUnderCausedBy) {
  const std::string mutex =
      error_report(StartupError::of(sys::SysError::from_win32("CreateMutexW", ERROR_INVALID_HANDLE)));
  const std::string source = sys::format_os_error(sys::hresult_from_win32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(mutex, "Error: CreateMutexW failed: " + source + "\n\nCaused by:\n    " + source + "\n");
  // The expected text above comes from the same formatter, so this pins the code independently:
  // Win32 error 6 as an HRESULT is 0x80070006.
  EXPECT_NE(source.find("(0x80070006)"), std::string::npos) << source;

  // The context leads the first line, joined to its cause by a colon, and the cause is repeated in
  // the list.
  EXPECT_EQ(
      error_report(StartupError::with_context("failed to open the window", "CreateWindowExW failed: x")),
      "Error: failed to open the window: CreateWindowExW failed: x\n\nCaused by:\n    CreateWindowExW failed: x\n");
  // With no causes the "Caused by" heading is left out too.
  EXPECT_EQ(error_report({"plain", {}}), "Error: plain\n");
}

}  // namespace
}  // namespace kc::ui_app
