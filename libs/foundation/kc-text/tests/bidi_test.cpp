/*
 * Checks the isolating, line-flattening and closing functions against exact output bytes, mostly
 * through tables whose failing row is named by the streamed value or name. Expected strings spell
 * the controls as escapes, because they are invisible when typed.
 */
#include "kc/text/bidi.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kc::text;

TEST(BidiTest, FormattedValuesBecomeOneLeftToRightRun) {
  const struct {
    std::string value;
    std::string isolated;
  } cases[] = {
      {"-52 dBm", "\u2066-52 dBm\u2069"},
      {"192.168.1.23", "\u2066192.168.1.23\u2069"},
      {"", "\u2066\u2069"},
  };
  for (const auto& c : cases) EXPECT_EQ(isolate_ltr(c.value), c.isolated) << c.value;
}

// The inputs are std::string so that one can hold a NUL; its explicit length of 5 keeps the bytes
// after it. In the ill-formed row, E2 81 A9 is a valid U+2069 and is dropped, while FF and the
// truncated E2 81 stay. FF is written in octal because a hex escape would swallow the "b" after it
// as another digit.
TEST(BidiTest, OutsideTextLosesItsOwnControlsAndIsIsolatedByItsFirstStrongLetter) {
  const struct {
    const char* name;
    std::string text;
    std::string isolated;
  } cases[] = {
      {"plain Latin", "nadia", "\u2068nadia\u2069"},
      {"Arabic", "نادية", "\u2068نادية\u2069"},
      {"a pop that would close the isolate early", "a\u2069b", "\u2068ab\u2069"},
      {"an override and the marks", "\u202Ea\u200Fb\u200E\u061Cc\u202C", "\u2068abc\u2069"},
      {"embeddings and every isolate", "\u202Aa\u202Bb\u202Dc\u2066d\u2067e\u2068f", "\u2068abcdef\u2069"},
      // Neighbours of the controls in the same UTF-8 blocks stay.
      {"look-alikes", "\u200D\u2065\u206A\u202F\u061B", "\u2068\u200D\u2065\u206A\u202F\u061B\u2069"},
      {"ill-formed bytes kept as they are", "a\xE2\x81\xA9\377b\xE2\x81", "\u2068a\377b\xE2\x81\u2069"},
      // One line, whatever it holds.
      {"line breaks and tabs", "a\nb\r\nc\td", "\u2068a b  c d\u2069"},
      {"C0, DEL and C1 controls", std::string("a\0b\x1B\x7F", 5) + "\u0085\u009F" + "c", "\u2068a b    c\u2069"},
      {"the line and paragraph separators", "a\u2028b\u2029c", "\u2068a b c\u2069"},
  };
  for (const auto& c : cases) EXPECT_EQ(isolate_external(c.text), c.isolated) << c.name;
}

// Each character becomes its own space, with no merging: "\r\n" gives two, and the five characters
// after "Corp." give five. Unlike isolate_external, on_one_line leaves U+202E in place.
TEST(BidiTest, OnOneLineMakesEveryLineBreakAndControlASpace) {
  EXPECT_EQ(kc::text::on_one_line("Realtek\r\nSemiconductor\tCorp.\u2028\u2029\u0085\x7F\x01"),
            "Realtek  Semiconductor Corp.     ");
  // Letters, bidi controls and bytes that are not UTF-8 stay as they are.
  EXPECT_EQ(kc::text::on_one_line("\u0625\u0646\u062A\u0644 \u202Eabc\xFF"), "\u0625\u0646\u062A\u0644 \u202Eabc\xFF");
}

// The stray-pop row fixes that the depth never falls below zero: if the two leading pops counted
// as minus two, the isolate opened after them would seem closed and the expected single pop would
// be missing.
TEST(BidiTest, ACutTextClosesTheIsolatesItLeftOpen) {
  const struct {
    const char* name;
    std::string prefix;
    std::string closing;
  } cases[] = {
      {"no isolate", "signal", ""},
      {"closed", "\u2066-52 dBm\u2069 قوي", ""},
      {"cut inside a value", "قوة \u2066-52 d", "\u2069"},
      {"cut inside two", "\u2068a \u2066b", "\u2069\u2069"},
      {"a stray pop closes nothing", "\u2069\u2069\u2066a", "\u2069"},
      {"every kind of isolate opens one", "\u2066\u2067\u2068", "\u2069\u2069\u2069"},
  };
  for (const auto& c : cases) EXPECT_EQ(closing_isolates(c.prefix), c.closing) << c.name;
}

}  // namespace
