/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions: valid text survives a round
 * trip, and malformed input yields U+FFFD in place of the bad part.
 */
#include "kc/sys/text.hpp"

#include <gtest/gtest.h>

namespace {

using kc::sys::to_utf8;
using kc::sys::to_wide;

TEST(TextTest, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::wstring wide = to_wide(text);
  // The first three characters take one unit each and U+1F600 takes a surrogate pair, so four
  // characters make five units.
  ASSERT_EQ(wide.size(), 5u);
  EXPECT_EQ(wide[3], 0xD83D);
  EXPECT_EQ(wide[4], 0xDE00);
  EXPECT_EQ(to_utf8(wide), text);
}

// In the third case the first high surrogate is replaced alone, and the second still pairs with
// the low one to give U+10000.
TEST(TextTest, UnpairedSurrogatesBecomeReplacement) {
  const struct {
    std::wstring in;
    std::string out;
  } cases[] = {
      {std::wstring{wchar_t(0xD800)}, "\xEF\xBF\xBD"},
      {std::wstring{wchar_t(0xDC00), L'x'}, "\xEF\xBF\xBDx"},
      {std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8(c.in), c.out);
}

// A sequence that is valid until it breaks off gives one replacement; bytes that can form no valid
// sequence give one each.
TEST(TextTest, InvalidUtf8BecomesReplacement) {
  const struct {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"\xFF", L"\xFFFD"},
      {"\xE2\x82" "A", L"\xFFFD" L"A"},           // truncated sequence, then a letter
      {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},   // an encoded surrogate
      {"\xC0\xAF", L"\xFFFD\xFFFD"},             // overlong
      {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(to_wide(c.in), c.out) << c.in;
}

}  // namespace
