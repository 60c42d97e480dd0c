/*
 * Runs set_appearance and set_language against a settings folder on disk, one table row per test,
 * and compares what the call leaves behind. A row gives the starting files, the appearance the
 * platform reports and one choice, then the expected file bytes, theme or direction, set-aside
 * copy and logged errors. The fixture only works out a fresh folder path and deletes it
 * afterwards; the test body creates the files, seeds the globals, then attaches observers and
 * renders a window. That order matters: observer counts and the window's clean state must start
 * after the seeding, so that later changes come from the call under test.
 */
#include "kc/ui-services/preferences.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kc/logging/init.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-theme/theme.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element.hpp"

namespace {

namespace fs = std::filesystem;
using kc::i18n::Appearance;
using kc::i18n::Locale;
using kc::ui_runtime::Window;
using kc::ui_runtime::testing::Harness;
using kc::ui_theme::LayoutDirection;
using kc::ui_theme::Theme;

// The string is not closed before its line ends and the array is not closed at all, so this fails
// as TOML syntax, before any value could be judged.
constexpr std::string_view kMalformed = "locale = \"en\nappearance = [\n";
// The quoting is well formed, but the bytes 0xFF and 0xFE never occur in valid UTF-8. Its row
// expects the "could not access" prefix instead of the "malformed" one.
constexpr std::string_view kNotUtf8 = "locale = \"\xff\xfe\"\n";

// Each row sets exactly one of the two. The test looks at appearance first and otherwise
// dereferences locale without a check, so a row with neither would read an empty optional, and a
// row with both would exercise only the appearance.
struct Choice {
  std::optional<Appearance> appearance = std::nullopt;
  std::optional<Locale> locale = std::nullopt;
};

// The rows use designated initialisers, which C++ requires in declaration order, so moving a field
// here means reordering the rows too.
struct Case {
  const char* name;
  std::optional<std::string_view> file;  // absent: no settings.toml at all
  bool settings_is_folder = false;       // settings.toml cannot be read
  kc::ui_runtime::Appearance system = kc::ui_runtime::Appearance::Light;
  Choice choice;
  // Expected afterwards:
  std::optional<std::string_view> bytes = std::nullopt;  // absent: the file's bytes unchanged
  // Needed in each row that chooses an appearance, since the test dereferences it unchecked. For
  // the system choice it follows the row's system value: with Dark there, the file says "system"
  // while the theme must be dark.
  std::optional<bool> dark = std::nullopt;               // the applied theme, when the choice was an appearance
  // Needed in each row that chooses a language, for the same reason.
  std::optional<LayoutDirection> direction = std::nullopt;
  // Null means that neither "could not save" message may be logged.
  const char* error_prefix = nullptr;  // the logged "error" field
  // settings.corrupt.toml: the bytes it holds before and after; absent: no such file.
  std::optional<std::string_view> corrupt_before = std::nullopt;
  // Absent also asserts that no such file exists after the call, even if corrupt_before put one
  // there.
  std::optional<std::string_view> corrupt_after = std::nullopt;
  const char* set_aside_prefix = nullptr;  // the "error" field of the warning that it was moved aside
};

// Expected bytes have one fixed form, locale before appearance in double quotes, so a save drops
// the old file's comments, quoting and order. One bad value discards the whole file: with locale
// "fr" and appearance "dark", choosing English saves "system", not "dark".
const Case kCases[] = {
    {.name = "dark with no file creates english and dark",
     .file = std::nullopt,
     .choice = {.appearance = Appearance::Dark},
     .bytes = "locale = \"en\"\nappearance = \"dark\"\n",
     .dark = true},
    {.name = "light keeps the file's arabic",
     .file = "locale = \"ar\"\nappearance = \"system\"\n",
     .choice = {.appearance = Appearance::Light},
     .bytes = "locale = \"ar\"\nappearance = \"light\"\n",
     .dark = false},
    {.name = "arabic keeps the file's dark and turns right to left",
     .file = "locale = \"en\"\nappearance = \"dark\"\n",
     .choice = {.locale = Locale::Ar},
     .bytes = "locale = \"ar\"\nappearance = \"dark\"\n",
     .direction = LayoutDirection::RightToLeft},
    {.name = "english with no file saves system",
     .file = std::nullopt,
     .choice = {.locale = Locale::En},
     .bytes = "locale = \"en\"\nappearance = \"system\"\n",
     .direction = LayoutDirection::LeftToRight},
    {.name = "system while windows is dark applies dark and saves system",
     .file = std::nullopt,
     .system = kc::ui_runtime::Appearance::Dark,
     .choice = {.appearance = Appearance::System},
     .bytes = "locale = \"en\"\nappearance = \"system\"\n",
     .dark = true},
    {.name = "system while windows is light applies light",
     .file = "locale = \"ar\"\n",
     .choice = {.appearance = Appearance::System},
     .bytes = "locale = \"ar\"\nappearance = \"system\"\n",
     .dark = false},
    {.name = "malformed file is moved aside by an appearance",
     .file = kMalformed,
     .choice = {.appearance = Appearance::Light},
     .bytes = "locale = \"en\"\nappearance = \"light\"\n",
     .dark = false,
     .corrupt_after = kMalformed,
     .set_aside_prefix = "settings file is malformed: "},
    {.name = "malformed file is moved aside by a language over an older one",
     .file = kMalformed,
     .choice = {.locale = Locale::Ar},
     .bytes = "locale = \"ar\"\nappearance = \"system\"\n",
     .direction = LayoutDirection::RightToLeft,
     .corrupt_before = "appearance = 7\n",
     .corrupt_after = kMalformed,
     .set_aside_prefix = "settings file is malformed: "},
    {.name = "a file that is not utf8 is moved aside",
     .file = kNotUtf8,
     .choice = {.appearance = Appearance::Dark},
     .bytes = "locale = \"en\"\nappearance = \"dark\"\n",
     .dark = true,
     .corrupt_after = kNotUtf8,
     .set_aside_prefix = "could not access settings file: "},
    {.name = "an unknown value is moved aside",
     .file = "locale = \"fr\"\nappearance = \"dark\"\n",
     .choice = {.locale = Locale::En},
     .bytes = "locale = \"en\"\nappearance = \"system\"\n",
     .direction = LayoutDirection::LeftToRight,
     .corrupt_after = "locale = \"fr\"\nappearance = \"dark\"\n",
     .set_aside_prefix = "settings file is malformed: "},
    {.name = "unreadable file is not replaced",
     .file = std::nullopt,
     .settings_is_folder = true,
     .choice = {.appearance = Appearance::Dark},
     .dark = true,
     .error_prefix = "could not access settings file: "},
    {.name = "the current appearance is applied and the file rewritten",
     .file = "# mine\nappearance = 'dark'\nlocale = 'en'\n",
     .choice = {.appearance = Appearance::Dark},
     .bytes = "locale = \"en\"\nappearance = \"dark\"\n",
     .dark = true},
    {.name = "the current language is applied and the file rewritten",
     .file = "# mine\nappearance = 'light'\nlocale = 'ar'\n",
     .choice = {.locale = Locale::Ar},
     .bytes = "locale = \"ar\"\nappearance = \"light\"\n",
     .direction = LayoutDirection::RightToLeft},
};

class AppearanceAndLanguage : public testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    // The process id separates test programs running at the same time, the tick count separates
    // this run from an earlier one that had the same id, and the counter separates tests of one
    // process that start within the same tick.
    root_ = fs::temp_directory_path() / (L"kc-ui-services-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++));
    // Only a path so far; the test body creates the folder.
    config_ = root_ / L"KESTAL Core";
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed clean-up here instead of throwing out of
    // TearDown and failing a test that passed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Binary mode keeps line endings as stored, so "\r\n" in place of "\n" would fail the
  // comparison. A file that cannot be opened reads as an empty string, which equals none of the
  // expected texts in the table.
  [[nodiscard]] std::string file_bytes(const wchar_t* name) const {
    std::ifstream in(config_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  [[nodiscard]] std::string settings_bytes() const { return file_bytes(L"settings.toml"); }

  fs::path root_;
  fs::path config_;
};

TEST_P(AppearanceAndLanguage, AppliesAtOnceAndSavesTheOtherFieldFromTheFile) {
  const Case& c = GetParam();
  fs::create_directories(config_);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the call under test opens the file.
  if (c.file) std::ofstream(config_ / L"settings.toml", std::ios::binary) << *c.file;
  // A folder under the file's name exists but cannot be read as a file, which forces an access
  // error without touching permissions.
  if (c.settings_is_folder) fs::create_directories(config_ / L"settings.toml");
  if (c.corrupt_before) std::ofstream(config_ / L"settings.corrupt.toml", std::ios::binary) << *c.corrupt_before;

  Harness h;
  h.platform.appearance = c.system;
  // The running interface holds the opposite of the file, so a save that took
  // its other field from the globals would show.
  kc::ui_services::set_locale_global(h.app, Locale::En);
  kc::ui_services::set_appearance_global(h.app, Appearance::Light);
  int appearance_heard = 0;
  int locale_heard = 0;
  const auto on_appearance = h.app.observe_global<Appearance>([&](kc::ui_runtime::App&) { ++appearance_heard; });
  const auto on_locale = h.app.observe_global<Locale>([&](kc::ui_runtime::App&) { ++locale_heard; });
  // A window whose build reads no global: only a refresh of every window redraws it.
  auto window = h.app.open_window(
      {}, [](kc::ui_runtime::App&, Window&) { return [](kc::ui_runtime::App&, Window&) { return kc::ui::box(); }; });
  ASSERT_TRUE(window.has_value());
  (*window)->render();
  // Without a clean window here, the needs_render check after a language change would pass even if
  // the call had redrawn nothing.
  ASSERT_FALSE((*window)->needs_render());

  kc::logging::CapturedEvents events;
  if (c.choice.appearance) {
    kc::ui_services::set_appearance(*c.choice.appearance, h.app, config_);
  } else {
    kc::ui_services::set_language(*c.choice.locale, h.app, config_);
  }

  if (c.choice.appearance) {
    ASSERT_NE(h.app.try_global<Appearance>(), nullptr);
    EXPECT_EQ(*h.app.try_global<Appearance>(), *c.choice.appearance);
    // Exactly one notification is expected even when the choice equals the global already set, as
    // with the Light rows.
    EXPECT_EQ(appearance_heard, 1);
    EXPECT_EQ(locale_heard, 0);
    const Theme* theme = h.app.try_global<Theme>();
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->dark(), *c.dark);
  } else {
    ASSERT_NE(h.app.try_global<Locale>(), nullptr);
    EXPECT_EQ(*h.app.try_global<Locale>(), *c.choice.locale);
    EXPECT_EQ(locale_heard, 1);
    EXPECT_EQ(appearance_heard, 0);
    ASSERT_NE(h.app.try_global<LayoutDirection>(), nullptr);
    EXPECT_EQ(*h.app.try_global<LayoutDirection>(), *c.direction);
    EXPECT_TRUE((*window)->needs_render());
  }

  if (c.settings_is_folder) {
    EXPECT_TRUE(fs::is_directory(config_ / L"settings.toml"));
  } else {
    // A row without bytes must have a file, as its original text is then the expectation.
    EXPECT_EQ(settings_bytes(), c.bytes ? *c.bytes : *c.file);
  }

  if (c.corrupt_after) {
    EXPECT_EQ(file_bytes(L"settings.corrupt.toml"), *c.corrupt_after);
  } else {
    EXPECT_FALSE(fs::exists(config_ / L"settings.corrupt.toml"));
  }
  const auto set_aside = events.with_message("unreadable settings file moved aside");
  if (c.set_aside_prefix) {
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(set_aside[0].level, kc::logging::Level::Warn);
    EXPECT_EQ(set_aside[0].target,
              c.choice.appearance ? "kc_ui_services::appearance" : "kc_ui_services::localization");
    const std::string* error = set_aside[0].field("error");
    ASSERT_NE(error, nullptr);
    // Only the start is compared, so the detail that follows the prefix may vary; the full text is
    // printed on failure.
    EXPECT_TRUE(error->starts_with(c.set_aside_prefix)) << *error;
    const std::string* path = set_aside[0].field("path");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->ends_with("settings.corrupt.toml")) << *path;
  } else {
    EXPECT_TRUE(set_aside.empty());
  }

  const auto appearance_errors = events.with_message("could not save appearance");
  const auto language_errors = events.with_message("could not save language");
  if (!c.error_prefix) {
    EXPECT_TRUE(appearance_errors.empty());
    EXPECT_TRUE(language_errors.empty());
    return;
  }
  const auto& logged = c.choice.appearance ? appearance_errors : language_errors;
  // A failed save must be reported under the message of the setting that was chosen, not under the
  // other one.
  EXPECT_TRUE((c.choice.appearance ? language_errors : appearance_errors).empty());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, kc::logging::Level::Error);
  EXPECT_EQ(logged[0].target, c.choice.appearance ? "kc_ui_services::appearance" : "kc_ui_services::localization");
  const std::string* error = logged[0].field("error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->starts_with(c.error_prefix)) << *error;
}

INSTANTIATE_TEST_SUITE_P(Choices, AppearanceAndLanguage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "light keeps the file's arabic" becomes
                           // "light_keeps_the_file_s_arabic". Another punctuation mark in a row's
                           // name would need handling here, and two names must not become equal.
                           for (const char ch : std::string_view(info.param.name)) {
                             name += (ch == ' ' || ch == '\'') ? '_' : ch;
                           }
                           return name;
                         });

}  // namespace
