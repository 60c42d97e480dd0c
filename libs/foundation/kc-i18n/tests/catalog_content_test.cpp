// The built-in catalogues themselves: the key list, and the conventions that
// every text has to follow in both languages.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/i18n/catalog.hpp"

namespace {

using kc::i18n::arabic_catalog;
using kc::i18n::english_catalog;

// Section, then its keys in their order in the English text.
const std::vector<std::pair<std::string, std::vector<std::string>>> kSections = {
    {"app", {"name", "brand", "product", "tagline"}},
    {"onboarding", {"eyebrow", "title", "subtitle", "language", "continue"}},
    {"nav", {"overview", "optimizations", "settings", "network"}},
    {"status", {"connected", "disconnected", "connecting"}},
    {"overview",
     {"eyebrow", "title", "subtitle", "mode_heading", "mode_on", "mode_off", "mode_on_hint", "mode_off_hint",
      "activate", "deactivate", "load_heading", "cpu", "memory", "footprint", "footprint_caption", "memory_value",
      "memory_total", "footprint_value"}},
    {"optimizations",
     {"eyebrow",
      "title",
      "subtitle",
      "column_name",
      "column_details",
      "column_status",
      "restore_all",
      "scope_user",
      "scope_system",
      "tier_advanced",
      "tier_expert",
      "evidence_a",
      "evidence_b",
      "evidence_c",
      "effect_restart_game",
      "effect_restart_windows",
      "effect_reconnect",
      "state_active",
      "state_inactive",
      "state_already_optimal",
      "state_unsupported",
      "state_needs_permission"}},
    {"permission", {"title_missing", "body_missing", "title_outdated", "body_outdated", "grant", "update", "declined"}},
    {"guidance",
     {"heading", "open", "state_on", "state_off", "state_unknown", "integrity_title", "integrity_body",
      "notifications_title", "notifications_body"}},
    {"network",
     {"eyebrow",
      "title",
      "subtitle",
      "starting_title",
      "starting_body",
      "offline_title",
      "offline_body",
      "findings_heading",
      "measuring_title",
      "measuring_body",
      "healthy_title",
      "healthy_body",
      "connection_heading",
      "connection",
      "kind_wifi",
      "kind_ethernet",
      "kind_other",
      "signal",
      "signal_good",
      "signal_fair",
      "signal_weak",
      "signal_unknown",
      "channel",
      "link_rate",
      "receive",
      "send",
      "address",
      "gateway",
      "driver",
      "quality_heading",
      "column_segment",
      "column_now",
      "column_typical",
      "column_worst",
      "column_jitter",
      "column_loss",
      "column_history",
      "segment_router",
      "segment_isp",
      "segment_internet",
      "quality_note",
      "activity_heading",
      "download",
      "upload",
      "optimizations_heading"}},
    {"network.findings.weak_signal", {"title", "body"}},
    {"network.findings.band_24", {"title", "body"}},
    {"network.findings.home_link_unstable", {"title", "body"}},
    {"network.findings.loss_home", {"title", "body"}},
    {"network.findings.loss_isp", {"title", "body"}},
    {"network.findings.loss_internet", {"title", "body"}},
    {"network.findings.vpn_active", {"title", "body"}},
    {"network.findings.usb_adapter", {"title", "body"}},
    {"network.findings.old_driver", {"title", "body"}},
    {"service",
     {"heading", "title", "hint", "state_unknown", "state_missing", "state_outdated", "state_ready", "install",
      "remove"}},
    {"settings",
     {"eyebrow", "title", "subtitle", "language", "language_hint", "startup_heading", "startup", "startup_hint",
      "startup_failed", "appearance", "appearance_hint", "appearance_system", "appearance_light", "appearance_dark",
      "about", "version", "engine"}},
    {"modules.power_plan", {"title", "description"}},
    {"modules.game_mode", {"title", "description"}},
    {"modules.background_recording", {"title", "description"}},
    {"modules.windowed_games", {"title", "description"}},
    {"modules.pointer_precision", {"title", "description"}},
    {"modules.gpu_scheduling", {"title", "description"}},
    {"modules.power_throttling", {"title", "description"}},
    {"modules.delivery_optimization", {"title", "description"}},
    {"tray", {"open", "restore", "exit"}},
    {"errors", {"engine_unreachable", "engine_pipe_taken", "action_failed", "restore_failed", "original_in_copy"}},
    {"account",
     {"heading", "signed_out_title", "signed_out_body", "sign_in", "signing_in", "cancel", "restoring", "name",
      "username", "sign_out", "header_sign_in", "error_not_configured", "error_denied", "error_timed_out",
      "error_failed", "error_session_kept"}},
};

// Joins section and name with a dot, the same form the catalogue gives its flattened keys: "tray"
// and "open" make "tray.open". A section may hold dots itself, as "network.findings.old_driver"
// does.
std::set<std::string> listed_keys() {
  std::set<std::string> keys;
  for (const auto& [section, names] : kSections) {
    for (const auto& name : names) keys.insert(section + "." + name);
  }
  return keys;
}

// Drops the texts and keeps the keys in a sorted set, so that a comparison does not depend on the
// order inside the catalogue.
std::set<std::string> keys_of(const kc::i18n::Catalog& catalog) {
  std::set<std::string> keys;
  for (const auto& [key, text] : catalog.entries) keys.insert(key);
  return keys;
}

// Collects the names in braces, braces included. Being a set, it ignores order and repetition, so
// a translation may move a placeholder or use it twice. Only lower-case letters and underscores
// count: "{total}" is found, "{Total}" or "{x1}" is not.
std::set<std::string> placeholders(const std::string& text) {
  // Static because compiling a regular expression is costly and this runs for every text; the
  // iterators also refer to it, so it must outlive them.
  static const std::regex pattern(R"(\{[a-z_]+\})");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

// Both catalogues with a label for failure messages.
const std::vector<std::pair<const char*, const kc::i18n::Catalog*>>& catalogues() {
  // Keeping addresses is sound because both catalogues are statics that live as long as the
  // program.
  static const std::vector<std::pair<const char*, const kc::i18n::Catalog*>> all = {{"en", &english_catalog()},
                                                                                    {"ar", &arabic_catalog()}};
  return all;
}

// U+2066 opens a left-to-right run inside right-to-left text and U+2069 closes it. Each takes
// three bytes in UTF-8, and the positions below are counted in bytes.
constexpr std::string_view kLeftToRightIsolate = "\u2066";
constexpr std::string_view kPopIsolate = "\u2069";

// Compares whole sets, so a key missing from a catalogue fails as surely as one that the list does
// not name. A new key has to go into the list, the count and both languages.
TEST(BuiltInCatalogs, HoldExactlyTheListedKeys) {
  const auto listed = listed_keys();
  // Checked first, and with ASSERT: a name listed twice would vanish in the set and show only as a
  // count below 201.
  ASSERT_EQ(listed.size(), 201u);
  EXPECT_EQ(keys_of(english_catalog()), listed);
  EXPECT_EQ(keys_of(arabic_catalog()), listed);
  EXPECT_EQ(english_catalog().locale, kc::i18n::Locale::En);
  EXPECT_EQ(arabic_catalog().locale, kc::i18n::Locale::Ar);
}

// Reads the TOML files from the source folder at run time and compares them with the texts built
// into the program, so a stale or altered embedding shows up here.
TEST(BuiltInCatalogs, AreTheCatalogueFilesByteForByte) {
  struct Case {
    const char* file;
    std::string_view embedded;
  };
  // Wine maps the Unix root to drive Z: by default, which lets a Windows build open a Unix path
  // from the macro.
  const std::string folder = std::string(
#ifdef _WIN32
                                 "Z:"
#endif
                                 KC_I18N_CATALOG_DIR) +
                             "/";
  for (const Case& c :
       {Case{"en.toml", kc::i18n::english_catalog_text()}, Case{"ar.toml", kc::i18n::arabic_catalog_text()}}) {
    // Binary mode matters on Windows: text mode would turn CR LF into LF and so hide a difference
    // in line ends.
    std::ifstream in(folder + c.file, std::ios::binary);
    ASSERT_TRUE(in) << folder + c.file;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // With the comparison inside EXPECT_TRUE a mismatch prints the file's name rather than two
    // whole catalogues.
    EXPECT_TRUE(bytes == c.embedded) << c.file;
  }
  // A leading comment also shows that the text is not empty and that no byte order mark comes
  // before it.
  EXPECT_TRUE(kc::i18n::english_catalog_text().starts_with("# "));
  EXPECT_TRUE(kc::i18n::arabic_catalog_text().starts_with("# "));
}

TEST(BuiltInCatalogs, PlaceholdersMatchBetweenLanguages) {
  for (const auto& [key, english] : english_catalog().entries) {
    // at() throws for a key that Arabic lacks, which ends the test at once; the key comparison
    // above reports such a gap more clearly.
    EXPECT_EQ(placeholders(arabic_catalog().entries.at(key)), placeholders(english)) << key;
  }
  // Guards the loop against passing for nothing: if the pattern matched no placeholder at all,
  // both sides would be empty sets and equal.
  EXPECT_EQ(placeholders(english_catalog().entries.at("overview.memory_total")), std::set<std::string>{"{total}"});
}

// Applies the same rules to both languages, first to every text and then to a few keys that must
// carry a certain sign. A failure names the language and the key.
TEST(BuiltInCatalogs, FollowTheTypographicConventions) {
  for (const auto& [language, catalog] : catalogues()) {
    for (const auto& [key, text] : catalog->entries) {
      EXPECT_EQ(text.find('\''), std::string::npos) << language << " " << key << ": use U+2019";
      EXPECT_EQ(text.find("..."), std::string::npos) << language << " " << key << ": use U+2026";
      EXPECT_FALSE(text.empty()) << language << " " << key;
      // Searching backwards for the last character that is not a space and taking base() gives the
      // position just after it, so the right side is the text without its trailing spaces: "Exit "
      // becomes "Exit" and differs. Leading spaces, tabs and line ends are not looked at.
      EXPECT_EQ(text, std::string(text.begin(),
                                  std::find_if(text.rbegin(), text.rend(), [](char ch) { return ch != ' '; }).base()))
          << language << " " << key << ": trailing blank";
    }
    for (const char* key : {"app.name", "app.brand"}) {
      EXPECT_NE(catalog->entries.at(key).find("™"), std::string::npos) << language << " " << key;
    }
    // These name something still under way and must end in the single character U+2026; three dots
    // are already refused above.
    for (const char* key : {"status.connecting", "account.restoring", "account.signing_in", "network.starting_title",
                            "network.measuring_title"}) {
      EXPECT_TRUE(catalog->entries.at(key).ends_with("…")) << language << " " << key;
    }
  }
  EXPECT_EQ(english_catalog().entries.at("app.name"), "KESTAL™ Core");
  EXPECT_EQ(arabic_catalog().entries.at("app.name"), "KESTAL™ Core");
}

// The check runs one way: a term in the English text must be in the Arabic one, but Arabic may
// hold Latin names that English lacks. Terms are plain case-sensitive substrings, so a text with
// "Windows Update" is tested for "Windows" as well.
TEST(BuiltInCatalogs, ArabicKeepsLatinNamesAndUnits) {
  // Whatever English names in Latin letters, Arabic names the same way.
  const char* terms[] = {"KESTAL Core", "KESTAL", "Windows Update", "Windows", "Game Bar", "GPU", "Discord", "Wi-Fi",
                         "VPN",         "USB",    "PCI Express",    "GHz",     "GB",       "MB"};
  for (const auto& [key, english] : english_catalog().entries) {
    const std::string& arabic = arabic_catalog().entries.at(key);
    for (const char* term : terms) {
      if (english.find(term) != std::string::npos) {
        EXPECT_NE(arabic.find(term), std::string::npos) << key << " lacks " << term;
      }
    }
  }
}

// Every key must fall on one side: either its text has an Arabic letter or it stands in the list
// of exceptions. A new text made only of Latin names or placeholders has to be added there.
TEST(BuiltInCatalogs, ArabicIsWrittenInArabic) {
  // Texts that are only names, units and placeholders stay as in English.
  const std::set<std::string> latin_only = {
      "app.name", "app.brand", "app.product", "overview.memory_value", "overview.footprint_value", "network.kind_wifi"};
  for (const auto& [key, text] : arabic_catalog().entries) {
    // The search is for single bytes. These four occur in UTF-8 only as the first byte of a
    // two-byte character, since following bytes lie between 0x80 and 0xBF, so no other character
    // can match by accident.
    const bool has_arabic_letter = text.find_first_of("\xD8\xD9\xDA\xDB") != std::string::npos;  // U+0600..U+06FF
    // An equality, not an implication: a listed text that gains Arabic letters fails too, which
    // keeps the exceptions from going stale.
    EXPECT_EQ(has_arabic_letter, !latin_only.contains(key)) << key;
    // Arabic punctuation, not the Latin comma, semicolon or question mark.
    EXPECT_EQ(text.find_first_of(",;?"), std::string::npos) << key;
  }
}

// Without isolation the bidirectional layout may show a number and its Latin unit in the wrong
// order within an Arabic sentence. The test finds each such pair, looks at the bytes on both sides
// of it, and then counts the marks of the whole text.
TEST(BuiltInCatalogs, ArabicIsolatesEveryWrittenNumberWithItsUnit) {
  // Matches digits, one plain space and a unit, as in "2.4 GHz". A number filled in later through
  // a placeholder is not seen here, nor is one without a unit.
  static const std::regex number_with_unit(R"(([0-9][0-9.]*) (GHz|MHz|GB|MB|Mbps|kbps|ms|dBm))");
  for (const auto& [key, text] : arabic_catalog().entries) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number_with_unit); it != std::sregex_iterator();
         ++it) {
      const auto start = static_cast<std::size_t>(it->position());
      const auto end = start + static_cast<std::size_t>(it->length());
      // The length test comes first because the positions are unsigned: a number at the very start
      // would otherwise wrap around to a huge offset. For U+2066, "2.4 GHz", U+2069 the match
      // starts at byte 3, and bytes 0 to 2 are compared with the opening mark.
      EXPECT_TRUE(start >= kLeftToRightIsolate.size() &&
                  text.compare(start - kLeftToRightIsolate.size(), kLeftToRightIsolate.size(), kLeftToRightIsolate) ==
                      0)
          << key << ": " << it->str();
      // In the same example the match is 7 bytes long, so `end` is 10, where the closing mark must
      // begin. When the text stops right after the unit, `end` equals its size; compare then sees
      // an empty piece and reports a difference instead of throwing.
      EXPECT_EQ(text.compare(end, kPopIsolate.size(), kPopIsolate), 0) << key << ": " << it->str();
    }
    std::size_t open = 0;
    for (std::size_t at = text.find(kLeftToRightIsolate); at != std::string::npos;
         at = text.find(kLeftToRightIsolate, at + 1)) {
      ++open;
    }
    std::size_t closed = 0;
    for (std::size_t at = text.find(kPopIsolate); at != std::string::npos; at = text.find(kPopIsolate, at + 1)) {
      ++closed;
    }
    // Counts only, so an unclosed isolate fails, while the order of the marks is not examined. An
    // unclosed one would carry its direction on to the end of the paragraph.
    EXPECT_EQ(open, closed) << key;
  }
  EXPECT_NE(arabic_catalog().entries.at("network.findings.band_24.title").find("\u20662.4 GHz\u2069"),
            std::string::npos);
}

// Pins the wording of chosen texts letter by letter, including the typographic apostrophe and
// ellipsis, so a change of wording must be made here as well as in the catalogue.
TEST(BuiltInCatalogs, GivenTextsAreExact) {
  struct Case {
    const char* key;
    const char* english;
    // Null where only the English wording is pinned.
    const char* arabic;
  };
  const Case cases[] = {
      {"tray.open", "Open KESTAL Core", "فتح KESTAL Core"},
      {"tray.restore", "Restore original settings", "استعادة الإعدادات الأصلية"},
      {"tray.exit", "Exit", "خروج"},
      {"status.connected", "Engine running", "المحرّك يعمل"},
      {"status.disconnected", "Engine not running", "المحرّك متوقف"},
      {"settings.appearance_system", "Same as Windows", "مثل Windows"},
      {"service.state_outdated", "needs an update", "تحتاج تحديثًا"},
      {"optimizations.state_needs_permission", "Needs permission", "يحتاج إذنًا"},
      {"errors.action_failed", "Couldn’t change this setting. Your original settings are unchanged.",
       "تعذّر تغيير هذا الإعداد. إعداداتك الأصلية لم تتغير."},
      {"errors.restore_failed",
       "Couldn’t finish restoring your original settings. Some may be back already; the rest are still recorded, so "
       "you can try again.",
       "تعذّر إكمال استعادة إعداداتك الأصلية. ربما عاد بعضها بالفعل، وما تبقّى منها لا يزال محفوظًا، لذا يمكنك "
       "المحاولة مرة أخرى."},
      {"errors.original_in_copy",
       "Some of your original settings may be only in a copy of damaged or set-aside records, so KESTAL Core can’t "
       "finish this: a snapshots.corrupt….json file in %LOCALAPPDATA%\\KESTAL Core, or a KESTAL Core.untrusted-… "
       "folder in C:\\ProgramData. Open the copy in a text editor to see the values to put back and set them in "
       "Windows if you want them, then move the copy out of that folder and try again.",
       nullptr},
      {"modules.windowed_games.title", "Optimizations for windowed games", nullptr},
      {"network.findings.old_driver.title", "Network driver is over two years old", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(english_catalog().entries.at(c.key), c.english) << c.key;
    // The null must be caught before the comparison, because a std::string cannot be compared with
    // a null pointer.
    if (c.arabic != nullptr) {
      EXPECT_EQ(arabic_catalog().entries.at(c.key), c.arabic) << c.key;
    }
  }
}

}  // namespace
