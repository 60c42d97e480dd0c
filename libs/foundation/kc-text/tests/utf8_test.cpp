/*
 * Checks the UTF-8 helpers against tables of literal byte strings and the results expected of
 * them. Scanning is tested first, for how far valid text reaches and how long a bad sequence is.
 * Encoding and cutting follow, and their output is passed through the validity check too.
 */
#include "kc/text/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using kc::text::valid_utf8_prefix;

// The prefix is counted in bytes, not code points: the third row holds characters of 1, 2, 3 and 4
// bytes, so 10.
TEST(Utf8Test, ValidPrefixStopsAtFirstIllFormedSequence) {
  const struct {
    std::string text;
    std::size_t prefix;
  } cases[] = {
      {"", 0},
      {"plain", 5},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10},
      {"ab\xFF", 2},
      {"ab\xC0\xAF", 2},          // overlong
      {"ab\xE0\x80\x80", 2},      // overlong three-byte
      {"ab\xED\xA0\x80", 2},      // encoded surrogate
      {"ab\xF4\x90\x80\x80", 2},  // beyond U+10FFFF
      {"ab\xE2\x82", 2},          // cut short
      {"ab\xE2\x82\xAC\x80", 5},  // stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(valid_utf8_prefix(c.text), c.prefix) << c.text;
}

TEST(Utf8Test, IllFormedSequencesTakeTheirMaximalPrefix) {
  // The first literal is split because a hex escape takes every hex digit after it, so the A would
  // join \x82. ED A0 80 has length 1, since A0 may not follow ED.
  const struct {
    std::string text;
    std::uint8_t length;
  } cases[] = {{"\xE2\x82"
                "A",
                2},
               {"\xF0\x9F\x98", 3},
               {"\xFF", 1},
               {"\xED\xA0\x80", 1},
               {"\xC2", 1}};
  for (const auto& c : cases) {
    const auto step = kc::text::next_utf8(c.text, 0);
    EXPECT_FALSE(step.valid) << c.text;
    EXPECT_EQ(step.length, c.length) << c.text;
    EXPECT_EQ(step.code_point, kc::text::kReplacementCharacter);
  }
}

TEST(Utf8Test, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) kc::text::append_utf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(kc::text::is_valid_utf8(out));
}

// The ellipsis takes 3 bytes of the bound, but only when something is cut: 8 bytes fit in 8
// unchanged, while 9 leave room for 5.
TEST(Utf8Test, CutWithEllipsisKeepsWholeCodePointsWithinTheBound) {
  const struct {
    std::string text;
    std::size_t max_bytes;
    std::string cut;
  } cases[] = {
      {"", 8, ""},
      {"12345678", 8, "12345678"},
      {"123456789", 8, "12345\u2026"},
      {"1234\u00E9xyz", 8, "1234\u2026"},  // é would end past the room left for the ellipsis
      {"12\U0001F600xyz", 8, "12\u2026"},  // as would the four bytes of the emoji
      {"\u0646\u0648\u0631\u0631\u0631", 9, "\u0646\u0648\u0631\u2026"},
      {"abcd", 3, "\u2026"},
  };
  for (const auto& c : cases) {
    const std::string cut = kc::text::cut_with_ellipsis(c.text, c.max_bytes);
    EXPECT_EQ(cut, c.cut) << c.text;
    EXPECT_LE(cut.size(), c.max_bytes) << c.text;
    EXPECT_TRUE(kc::text::is_valid_utf8(cut)) << c.text;
  }
}

}  // namespace
