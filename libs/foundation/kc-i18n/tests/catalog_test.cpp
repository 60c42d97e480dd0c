/*
 * Feeds TOML texts to the catalogue reader and looks keys up in the results. The build tests go
 * through read_ok or read_error, which unwrap the reader's variant, and compare either the
 * flattened dotted keys or the exact error message. The lookup and translate tests follow a key
 * from Arabic to English to the key itself, and check whether the result borrows or copies its
 * text. The allocation test relies on the global operator new at the bottom, which raises a
 * per-thread counter; under the address sanitizer both are compiled out and that test is skipped.
 */
#include "kc/i18n/catalog.hpp"

#include <cstdlib>
#include <new>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using kc::i18n::Catalog;
using kc::i18n::CatalogEntries;
using kc::i18n::CatalogError;
using kc::i18n::Locale;

#if defined(__SANITIZE_ADDRESS__)
#define KC_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature query sits in its own nested #if because a compiler without __has_feature could not
// parse the call, even behind a defined() check on the same line.
#define KC_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef KC_COUNTS_ALLOCATIONS
#define KC_COUNTS_ALLOCATIONS 1
#endif

#if KC_COUNTS_ALLOCATIONS
// Per thread, so allocations made by another thread cannot disturb the before and after
// comparison.
thread_local std::size_t allocations = 0;
#endif

// Returns the catalogue, or records a failure with the reader's message and returns an empty one.
// ADD_FAILURE is used because the fatal ASSERT macros cannot appear in a function that returns a
// value, so the calling test carries on.
Catalog read_ok(Locale locale, std::string_view text) {
  auto result = kc::i18n::read_catalog(locale, text);
  if (auto* error = std::get_if<CatalogError>(&result)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  return std::get<Catalog>(std::move(result));
}

// The reverse of read_ok: an accepted text is the failure, and the empty string returned then will
// not match an expected message either.
std::string read_error(Locale locale, std::string_view text) {
  auto result = kc::i18n::read_catalog(locale, text);
  if (auto* error = std::get_if<CatalogError>(&result)) return error->message;
  ADD_FAILURE() << "the text was accepted";
  return {};
}

TEST(CatalogBuild, FlattensSectionsTopLevelKeysAndInlineTables) {
  const Catalog catalog = read_ok(Locale::Ar, R"(
top = "bare"
[tray]
open = "Open"
[network.findings.weak_signal]
title = "Weak"
[modules]
inline = { title = "T", nested = { deep = "D" } }
)");
  EXPECT_EQ(catalog.locale, Locale::Ar);
  // Each table name on the way down becomes a prefix joined with a dot, whether it comes from a
  // header or an inline table. A key above the first header, like `top`, gets no prefix.
  const CatalogEntries expected = {{"top", "bare"},
                                   {"tray.open", "Open"},
                                   {"network.findings.weak_signal.title", "Weak"},
                                   {"modules.inline.title", "T"},
                                   {"modules.inline.nested.deep", "D"}};
  EXPECT_EQ(catalog.entries, expected);
}

TEST(CatalogBuild, LaterEntryInWalkOrderWinsWhenTwoFlattenToOneKey) {
  // The table "b" sorts before the quoted key "b.c", so the quoted one comes later.
  const Catalog catalog = read_ok(Locale::En, R"(
[a]
"b.c" = "quoted"
[a.b]
c = "table"
)");
  // Both spellings give a.b.c: table a, table b, key c on one side, table a, key "b.c" on the
  // other. The size is asserted first so that at() below is reached with one merged entry, not
  // two.
  ASSERT_EQ(catalog.entries.size(), 1u);
  EXPECT_EQ(catalog.entries.at("a.b.c"), "quoted");
}

TEST(CatalogBuild, RefusesValuesThatAreNotTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The message names the full flattened key and the TOML type found. Dates, times and date-times
  // share the word datetime. An array is refused as a whole, so [[rows]] reports `rows` and not
  // `rows.title`.
  const Case cases[] = {
      {"[overview]\ncpu = 1\n", "locale key `overview.cpu` must be a string, found integer"},
      {"ratio = 1.5\n", "locale key `ratio` must be a string, found float"},
      {"[a]\nflag = true\n", "locale key `a.flag` must be a string, found boolean"},
      {"[a.b]\nwhen = 1979-05-27\n", "locale key `a.b.when` must be a string, found datetime"},
      {"at = 07:32:00\n", "locale key `at` must be a string, found datetime"},
      {"stamp = 1979-05-27T07:32:00Z\n", "locale key `stamp` must be a string, found datetime"},
      {"list = [\"a\", \"b\"]\n", "locale key `list` must be a string, found array"},
      {"[[rows]]\ntitle = \"x\"\n", "locale key `rows` must be a string, found array"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(Locale::En, c.text), c.message) << c.text;
}

TEST(CatalogBuild, ReportsTomlErrorsWithTheLocaleCode) {
  struct Case {
    Locale locale;
    const char* text;
    const char* prefix;
  };
  const Case cases[] = {
      {Locale::En, "[tray]\nopen = \"unclosed\n", "locale `en` is not valid TOML: "},
      {Locale::Ar, "[tray]\nexit = \"a\"\nexit = \"b\"\n", "locale `ar` is not valid TOML: "},
      {Locale::Ar, "no equals sign\n", "locale `ar` is not valid TOML: "},
  };
  for (const auto& c : cases) {
    const std::string message = read_error(c.locale, c.text);
    EXPECT_TRUE(message.starts_with(c.prefix)) << message;
    // Being longer than the prefix shows that some parser text follows it; the wording itself is
    // left unchecked, as it belongs to the TOML library.
    EXPECT_GT(message.size(), std::string_view(c.prefix).size()) << "the reader's own text is missing";
  }
}

// Joins the given number of copies of part; zero copies give an empty string.
std::string repeated(std::string_view part, std::size_t times) {
  std::string text;
  text.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

// The reader recurses once per level of what it built, so a deep text must be
// refused before it reaches it; the shallow ones around the bound still read.
TEST(CatalogBuild, RefusesTextsNestedPastTheReadersDepth) {
  struct Case {
    std::string text;
    std::size_t line;
  };
  const Case refused[] = {
      {repeated("a.", 50'000) + "a = \"x\"\n", 1},
      {"[tray]\nopen = \"x\"\n[" + repeated("a.", 20'000) + "a]\nb = \"x\"\n", 3},
      {"t = { " + repeated("a . ", 20'000) + "a = \"x\" }\n", 1},
      {"# a.b.c\n" + repeated("\"q.\".", 20'000) + "'q' = \"x\"\n", 2},
      {"t = {" + repeated(" a = {", 300) + repeated("}", 300) + "\n", 1},
      {repeated("a.", 32) + "a = \"x\"\n", 1},
      {"[" + repeated("a.", 16) + "a]\nb = \"x\"\n", 1},
      {"[" + repeated("a.", 14) + "a]\nb.c.d = \"x\"\n", 2},
      {"x = " + repeated("[", 40) + repeated("]", 40) + "\n", 1},
      {"\xEF\xBB\xBF" + repeated("a.", 50'000) + "a = \"x\"\n", 1},
      {repeated("\u00E9.", 33) + "\u00E9 = \"x\"\n", 1},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(read_error(Locale::En, c.text),
              fmt::format("locale `en` is not valid TOML: nested deeper than 32 levels at line {}", c.line))
        << c.text.substr(0, 80);
  }
  // The first two sit exactly on the bound: 31 + 1 = 32, and 15 header parts twice plus b.c = 32.
  // The others hold thousands of dots and brackets inside strings, a quoted key or a comment,
  // where they are plain text and add no depth. In the fifth, the escaped quote leaves just two
  // quotes in a row, so the multi-line string stays open.
  const std::string accepted[] = {
      repeated("a.", 31) + "a = \"x\"\n",
      "[" + repeated("a.", 14) + "a]\nb.c = \"x\"\n",
      "t = \"" + repeated("a.{[", 20'000) + "\"\n",
      "t = '''\n" + repeated("a.a.a = [{\n", 2'000) + "'''\n",
      "t = \"\"\"\\\"\"\"" + repeated("[a.a]\n", 2'000) + "\"\"\"\n",
      "\"" + repeated("a.", 2'000) + "\" = \"x\"\n# " + repeated("a.[", 2'000) + "\n",
  };
  for (const auto& text : accepted) {
    auto result = kc::i18n::read_catalog(Locale::En, text);
    // The streamed operands are evaluated only when the check fails, so std::get<CatalogError>
    // does not throw on a text that was accepted.
    EXPECT_TRUE(std::holds_alternative<Catalog>(result))
        << text.substr(0, 80) << ": " << std::get<CatalogError>(result).message;
  }
}

TEST(CatalogBuildDeathTest, BrokenTextStopsTheProgram) {
  // The threadsafe style runs the test binary afresh for the child process instead of continuing
  // from the parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text is valid TOML with an integer value. Where read_catalog returns an error,
  // build_catalog ends the process with code 3; the empty pattern accepts whatever is printed.
  EXPECT_EXIT(kc::i18n::build_catalog(Locale::En, "[a]\nb = 1\n"), testing::ExitedWithCode(3), "");
}

TEST(CatalogLookup, FallsBackFromArabicToEnglishToTheKey) {
  Catalog arabic{.entries = {{"tray.exit", "خروج"}}, .locale = Locale::Ar};
  EXPECT_EQ(kc::i18n::catalog_text(arabic, "tray.exit"), "خروج");
  EXPECT_EQ(kc::i18n::catalog_text(arabic, "tray.open"), "Open KESTAL Core");  // only English has it here
  EXPECT_EQ(kc::i18n::catalog_text(arabic, "no.such_key"), "no.such_key");
}

TEST(CatalogLookup, EnglishMissDoesNotConsultArabic) {
  // The built-in Arabic and English catalogues both hold tray.exit, so getting the key back shows
  // that a miss in an English catalogue ends the search at once.
  Catalog english{.entries = {}, .locale = Locale::En};
  EXPECT_EQ(kc::i18n::catalog_text(english, "tray.exit"), "tray.exit");
}

TEST(CatalogLookup, KeysAreComparedExactly) {
  // Getting the key back means it missed in Arabic and in the English fallback too. Case, outer
  // spaces and a bare section name all count as differences.
  for (const char* key : {"Tray.exit", "TRAY.EXIT", "tray.exit ", " tray.exit", "tray.Exit", "tray"}) {
    EXPECT_EQ(kc::i18n::catalog_text(kc::i18n::arabic_catalog(), key), key);
  }
}

TEST(Translate, FollowsTheLanguageAndItsFallbacks) {
  struct Case {
    std::optional<Locale> locale;
    const char* key;
    const char* text;
  };
  // No locale gives the English text. Placeholders such as {used} come back unfilled, and the
  // invisible isolate marks around {total} GB, which keep it left to right within Arabic, are part
  // of the expected text.
  const Case cases[] = {
      {std::nullopt, "nav.settings", "Settings"},
      {Locale::En, "tray.exit", "Exit"},
      {Locale::Ar, "tray.exit", "خروج"},
      {Locale::Ar, "status.connecting", "جارٍ الاتصال بالمحرّك…"},
      {Locale::En, "overview.memory_value", "{used} GB"},
      {Locale::Ar, "overview.memory_total", "من أصل \u2066{total} GB\u2069 مثبّتة"},
      {Locale::Ar, "settings.title ", "settings.title "},
      {std::nullopt, "missing.key", "missing.key"},
  };
  for (const auto& c : cases) EXPECT_EQ(kc::i18n::translate(c.locale, c.key).view(), c.text) << c.key;
}

TEST(Translate, BorrowsFoundTextsAndCopiesOnlyTheKeyFallback) {
  const auto found = kc::i18n::translate(Locale::Ar, "tray.open");
  EXPECT_FALSE(found.owns_copy());
  // Equal data pointers, not just equal text, prove that the result views the catalogue's own
  // string.
  EXPECT_EQ(found.view().data(), kc::i18n::arabic_catalog().entries.at("tray.open").data());

  // Overwriting the key at the same length reuses its buffer, so a result that merely borrowed it
  // would now read as sixteen x characters.
  std::string key = "settings.nothing";
  const auto fallback = kc::i18n::translate(Locale::Ar, key);
  key.assign(key.size(), 'x');  // the caller's text goes away; the result must not follow it
  EXPECT_TRUE(fallback.owns_copy());
  EXPECT_EQ(fallback.view(), "settings.nothing");
}

TEST(Translate, PresentKeyAllocatesNothing) {
#if KC_COUNTS_ALLOCATIONS
  (void)kc::i18n::translate(Locale::Ar, "tray.exit");  // builds both catalogues first
  (void)kc::i18n::translate(Locale::En, "tray.exit");
  // Taken after the warm-up calls, since building the catalogues on first use allocates. The loop
  // keys are plain char pointers, so the test adds no string allocations of its own.
  const std::size_t before = allocations;
  for (const char* key : {"tray.exit", "network.findings.band_24.title", "modules.power_plan.description"}) {
    (void)kc::i18n::translate(Locale::Ar, key);
    (void)kc::i18n::translate(Locale::En, key);
    (void)kc::i18n::catalog_text(kc::i18n::arabic_catalog(), key);
  }
  EXPECT_EQ(allocations, before);
  (void)kc::i18n::translate(Locale::Ar, "no.such_key");  // the counter does count
  // Without this check a counter that never moved would let the comparison above pass.
  EXPECT_GT(allocations, before);
#else
  GTEST_SKIP() << "the sanitizer owns the allocation functions";
#endif
}

}  // namespace

#if KC_COUNTS_ALLOCATIONS
// Counts this thread's allocations for the test above. The pair malloc/free is
// the usual replacement; GCC cannot see that both sides are replaced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Replacing operator new must happen at global scope and affects the whole test program. A zero
  // size is raised to 1 because malloc(0) may return null, which operator new must not do.
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so both the plain and the sized form have to hand it back with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif
