/*
 * Exercises loading and saving of the settings file against a real folder on disk. The fixture
 * gives each test its own temporary root and a config path that starts out absent; tests place raw
 * bytes there, call load_preferences or save_preferences, and check the value, the error kind and
 * message, or the bytes left behind. A load has three outcomes to tell apart: an error, success
 * without preferences when nothing exists, and success with preferences. Saving goes through
 * settings.tmp, which is then moved over settings.toml, so several tests also check whether the
 * temporary file remains.
 */
#include "kc/i18n/preferences.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

namespace {

namespace fs = std::filesystem;
using kc::i18n::Appearance;
using kc::i18n::Locale;
using kc::i18n::Preferences;
using kc::i18n::SettingsErrorKind;

// A fresh folder of this test's own; `config` inside it does not exist yet.
class PreferencesFile : public testing::Test {
protected:
  // The process id separates test programs running side by side, the tick count separates runs
  // that get the same id again, and the counter separates tests started within one tick.
  void SetUp() override {
    static std::atomic<unsigned> counter{0};
    root_ = fs::temp_directory_path() / (L"kc-i18n-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++));
    fs::create_directories(root_);
    config_ = root_ / L"KESTAL Core";
  }
  // The error_code overload does not throw, so a file that cannot be removed does not fail the
  // test.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Binary mode keeps \n from becoming \r\n, which matters for the cases that count bytes. The
  // temporary stream closes at the end of the statement, so the data is on file before the test
  // loads it, and a later call replaces the earlier content.
  void write_settings(std::string_view bytes) {
    fs::create_directories(config_);
    std::ofstream(config_ / L"settings.toml", std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string, so a comparison with expected bytes
  // still fails when the file is missing.
  std::string read_file(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string settings_bytes() const { return read_file(config_ / L"settings.toml"); }

  fs::path root_;
  fs::path config_;
};

TEST_F(PreferencesFile, MissingFileOrFolderIsNoPreferences) {
  // The outer result carries errors and the inner optional says whether a file was found, hence
  // the two has_value checks. Absence is success here, not an error.
  auto no_folder = kc::i18n::load_preferences(config_);
  ASSERT_TRUE(no_folder.has_value()) << no_folder.error().message();
  EXPECT_FALSE(no_folder->has_value());

  fs::create_directories(config_);
  auto no_file = kc::i18n::load_preferences(config_);
  ASSERT_TRUE(no_file.has_value()) << no_file.error().message();
  EXPECT_FALSE(no_file->has_value());
}

TEST_F(PreferencesFile, ReadsAnyTomlWithTheTwoKeys) {
  struct Case {
    const char* text;
    Preferences expected;
  };
  // An empty file still yields preferences, filled with the defaults English and System, unlike a
  // missing one. Just the top-level keys count: the locale under [window] does not replace the
  // Arabic chosen above it, and unknown keys may hold other types.
  const Case cases[] = {
      {"", {Locale::En, Appearance::System}},
      {"appearance = \"dark\"\n", {Locale::En, Appearance::Dark}},
      {"locale = \"ar\"\n", {Locale::Ar, Appearance::System}},
      {"locale = \"ar\"\nappearance = \"light\"\n", {Locale::Ar, Appearance::Light}},
      {"appearance = 'system'\nlocale = 'en'", {Locale::En, Appearance::System}},
      {"# written by hand\nlocale = \"ar\" # Arabic\ntheme = 3\n\n[window]\nlocale = \"en\"\nwidth = 800\n",
       {Locale::Ar, Appearance::System}},
      // Keys match exactly: these are other keys, and ignored.
      {"Locale = \"ar\"\nAPPEARANCE = \"dark\"\n", {Locale::En, Appearance::System}},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    auto loaded = kc::i18n::load_preferences(config_);
    ASSERT_TRUE(loaded.has_value()) << c.text << ": " << loaded.error().message();
    ASSERT_TRUE(loaded->has_value()) << c.text;
    EXPECT_EQ(**loaded, c.expected) << c.text;
  }
}

TEST_F(PreferencesFile, RefusesValuesThatNameNoChoice) {
  struct Case {
    const char* text;
    const char* named;  // part of the reader's message, or null
  };
  // One bad value refuses the whole file, even when the other key is fine: "fr" beside a valid
  // "dark" gives no preferences at all. Values match exactly, so neither "EN" nor " en" passes for
  // "en".
  const Case cases[] = {
      {"locale = \"fr\"\nappearance = \"dark\"\n", "\"fr\""},
      {"locale = \"EN\"\n", "\"EN\""},
      {"locale = \" en\"\n", nullptr},
      {"locale = 1\nappearance = \"dark\"\n", "integer"},
      {"locale = true\n", "boolean"},
      {"locale = [\"ar\"]\n", "array"},
      {"[locale]\nname = \"ar\"\n", "table"},
      {"appearance = \"Dark\"\n", "\"system\", \"light\", \"dark\""},
      {"appearance = 2\n", nullptr},
      {"locale = \"en\"\nlocale = \"ar\"\n", nullptr},  // duplicate key
      {"locale = \"en\n", nullptr},                     // unclosed string
      {"this is not toml\n", nullptr},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    auto loaded = kc::i18n::load_preferences(config_);
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_EQ(loaded.error().kind(), SettingsErrorKind::Malformed) << c.text;
    const std::string message = loaded.error().message();
    EXPECT_TRUE(message.starts_with("settings file is malformed: ")) << message;
    // A null means the case checks just the kind and the prefix, leaving the rest of the message
    // open.
    if (c.named != nullptr) {
      EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
  }
}

std::string repeated_text(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

// The reader would exhaust the stack on a deep enough key, so what it cannot
// take is refused as unreadable before it sees it (and then moved aside like
// any other unreadable file).
TEST_F(PreferencesFile, FilesPastTheReadersBoundsAreMalformed) {
  struct Case {
    std::string text;
    const char* named;
  };
  const std::string ar = "locale = \"ar\"\n";
  // The first text is 1 + 99,998 + 5 = 100,004 bytes and also far too deep, so its message shows
  // that size is checked before depth. The second is 40,006 bytes, within the size bound, and
  // fails on depth. The last is one byte over: the locale line has 14 bytes, so 2 + 65,520 + 13 +
  // 2 = 65,537.
  const Case cases[] = {
      {"a" + repeated_text(".a", 49'999) + " = 1\n", "larger than 65536 bytes"},
      {"a" + repeated_text(".a", 20'000) + " = 1\n", "nested deeper than 32 levels at line 1"},
      {ar + "[window]\n" + repeated_text("w.", 20'000) + "w = 1\n", "nested deeper than 32 levels at line 3"},
      {"# " + std::string(65'536 - ar.size() - 2, '#') + ar.substr(0, ar.size() - 1) + "\n\n",
       "larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    auto loaded = kc::i18n::load_preferences(config_);
    ASSERT_FALSE(loaded.has_value()) << c.text.substr(0, 80);
    EXPECT_EQ(loaded.error().kind(), SettingsErrorKind::Malformed);
    EXPECT_TRUE(loaded.error().unreadable_content());
    EXPECT_EQ(loaded.error().message(), std::string("settings file is malformed: ") + c.named);
  }

  // Up to the bounds a file reads.
  const std::string fits[] = {
      "# " + std::string(65'536 - ar.size() - 3, '#') + "\n" + ar,
      ar + repeated_text("w.", 27) + "w = [1.5, 2.5, {x.y = 3.5}]\n",
  };
  for (const auto& text : fits) {
    write_settings(text);
    auto loaded = kc::i18n::load_preferences(config_);
    ASSERT_TRUE(loaded.has_value()) << text.substr(0, 80) << ": " << loaded.error().message();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->locale, Locale::Ar);
  }
}

TEST_F(PreferencesFile, InvalidUtf8IsAReadFailureNotMalformed) {
  // In order: a byte that never occurs in UTF-8, an overlong form of a slash, an encoded
  // surrogate, and a three-byte sequence cut off at the end of the file. The surrogate sits in a
  // comment, so the encoding is checked over the whole text and not just in values.
  for (std::string_view text : {std::string_view("locale = \"\xFF\"\n"), std::string_view("locale = \"\xC0\xAF\"\n"),
                                std::string_view("# \xED\xA0\x80\n"), std::string_view("locale = \"ar\"\n\xE2\x82")}) {
    write_settings(text);
    auto loaded = kc::i18n::load_preferences(config_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), SettingsErrorKind::Io);
    const std::string message = loaded.error().message();
    EXPECT_TRUE(message.starts_with("could not access settings file: ")) << message;
    EXPECT_NE(message.find("(0x8007000D)"), std::string::npos) << message;  // ERROR_INVALID_DATA
  }
}

TEST_F(PreferencesFile, UnreadableFileIsAReadFailure) {
  // The path exists but cannot be opened as a file, which must be told apart from a missing file:
  // the result is an error, not empty preferences.
  fs::create_directories(config_ / L"settings.toml");  // a folder where the file should be
  auto loaded = kc::i18n::load_preferences(config_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind(), SettingsErrorKind::Io);
  // Asserted before use, because os_error() returns a pointer and the next line follows it.
  ASSERT_NE(loaded.error().os_error(), nullptr);
  EXPECT_EQ(loaded.error().os_error()->operation(), "CreateFileW");
}

TEST_F(PreferencesFile, WritesTheExactForm) {
  struct Case {
    Preferences preferences;
    const char* bytes;
  };
  // The form is fixed: locale first, then appearance, each line ended by a single \n. The cases
  // share one folder, so the first save creates the file and the later ones replace it.
  const Case cases[] = {
      {{Locale::En, Appearance::System}, "locale = \"en\"\nappearance = \"system\"\n"},
      {{Locale::Ar, Appearance::Light}, "locale = \"ar\"\nappearance = \"light\"\n"},
      {{Locale::En, Appearance::Dark}, "locale = \"en\"\nappearance = \"dark\"\n"},
  };
  for (const auto& c : cases) {
    auto saved = kc::i18n::save_preferences(config_, c.preferences);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(settings_bytes(), c.bytes);
    EXPECT_FALSE(fs::exists(config_ / L"settings.tmp"));
    auto loaded = kc::i18n::load_preferences(config_);
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_EQ(**loaded, c.preferences);
  }
  // Default preferences give 14 bytes for the locale line and 22 for the appearance line, 36
  // together.
  EXPECT_EQ(kc::i18n::preferences_text({}).value().size(), 36u);
}

TEST_F(PreferencesFile, SavingCreatesMissingFoldersAndDropsWhatTheReaderIgnored) {
  const fs::path deep = config_ / L"nested" / L"KESTAL Core";
  ASSERT_TRUE(kc::i18n::save_preferences(deep, {Locale::Ar, Appearance::Dark}).has_value());
  EXPECT_EQ(read_file(deep / L"settings.toml"), "locale = \"ar\"\nappearance = \"dark\"\n");

  // Loading keeps just the two values, so saving them again loses the comment and the extra key,
  // and writes out the appearance that had been left to its default.
  write_settings("# mine\nlocale = \"ar\"\nextra = 1\n");
  auto loaded = kc::i18n::load_preferences(config_);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  ASSERT_TRUE(kc::i18n::save_preferences(config_, **loaded).has_value());
  EXPECT_EQ(settings_bytes(), "locale = \"ar\"\nappearance = \"system\"\n");
}

TEST_F(PreferencesFile, LeftoverTemporaryFileIsEmptiedAndReused) {
  fs::create_directories(config_);
  // The leftover is much longer than the 36 bytes about to be written. If it were not emptied
  // first, its tail would survive behind the new text and the exact comparison would fail.
  std::ofstream(config_ / L"settings.tmp", std::ios::binary) << std::string(500, '#') << "\nlocale = \"ar\"\n";
  ASSERT_TRUE(kc::i18n::save_preferences(config_, {}).has_value());
  EXPECT_EQ(settings_bytes(), "locale = \"en\"\nappearance = \"system\"\n");
  EXPECT_FALSE(fs::exists(config_ / L"settings.tmp"));
}

TEST_F(PreferencesFile, FailedMoveKeepsTheTemporaryFileAndReportsIo) {
  // The child folder makes settings.toml a directory that is not empty, so writing settings.tmp
  // succeeds and the failure comes at the final move.
  fs::create_directories(config_ / L"settings.toml" / L"blocker");  // a folder cannot be replaced by a file
  auto saved = kc::i18n::save_preferences(config_, {Locale::Ar, Appearance::Light});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SettingsErrorKind::Io);
  EXPECT_TRUE(saved.error().message().starts_with("could not access settings file: MoveFileExW failed: "))
      << saved.error().message();
  // The new settings stay complete in the temporary file after the failed move.
  EXPECT_EQ(read_file(config_ / L"settings.tmp"), "locale = \"ar\"\nappearance = \"light\"\n");

  // With the obstacle gone, the next save must cope with the temporary file left by the failed
  // one, and write its own values instead of the old ones.
  fs::remove_all(config_ / L"settings.toml");
  ASSERT_TRUE(kc::i18n::save_preferences(config_, {}).has_value());
  EXPECT_EQ(settings_bytes(), "locale = \"en\"\nappearance = \"system\"\n");
  EXPECT_FALSE(fs::exists(config_ / L"settings.tmp"));
}

TEST_F(PreferencesFile, ValueOutsideTheEnumerationsIsASerializeErrorThatTouchesNothing) {
  // The cast makes a Locale that has no text form. The error is Serialize, not Io, because the
  // text is produced before the disk is touched.
  auto saved = kc::i18n::save_preferences(config_, {static_cast<Locale>(7), Appearance::Dark});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SettingsErrorKind::Serialize);
  EXPECT_TRUE(saved.error().message().starts_with("could not serialize settings: ")) << saved.error().message();
  // The config folder was never created in this test, so its absence shows that the save stopped
  // before making any folder.
  EXPECT_FALSE(fs::exists(config_));

  // Calls the text step directly, this time with a valid locale and a bad appearance, so both
  // fields are shown to be checked.
  auto appearance = kc::i18n::preferences_text({Locale::Ar, static_cast<Appearance>(3)});
  ASSERT_FALSE(appearance.has_value());
  EXPECT_EQ(appearance.error().kind(), SettingsErrorKind::Serialize);
}

TEST_F(PreferencesFile, FolderThatIsAFileCannotBeCreated) {
  // Puts a plain file at the very path that config_ names, so the folder cannot be made there. The
  // save reports CreateDirectoryW as the failed operation and does not go on to write the
  // settings.
  std::ofstream(root_ / L"KESTAL Core", std::ios::binary) << "x";
  auto saved = kc::i18n::save_preferences(config_, {});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SettingsErrorKind::Io);
  ASSERT_NE(saved.error().os_error(), nullptr);
  EXPECT_EQ(saved.error().os_error()->operation(), "CreateDirectoryW");
}

}  // namespace
