/*
 * Checks how untrusted text is prepared for a log line: control characters become visible escapes,
 * invalid UTF-8 becomes U+FFFD, and long text is cut and marked with an ellipsis.
 */
#include "kc/auth/log_text.hpp"

#include <gtest/gtest.h>

namespace {

using kc::auth::loggable;

TEST(LoggableTest, EscapesControlCharactersAndCapsTheLength) {
  const struct {
    const char* name;
    std::string text;
    std::size_t cap;
    std::string logged;
  } cases[] = {
      {"plain", "forbidden", 512, "forbidden"},
      {"line breaks", "a\r\n2024-01-01T00:00:00Z  INFO forged", 512, "a\\r\\n2024-01-01T00:00:00Z  INFO forged"},
      {"tab and nul", std::string("a\tb\0c", 5), 512, "a\\tb\\u{0}c"},
      {"escape and delete", "\x1B[31m\x7F", 512, "\\u{1b}[31m\\u{7f}"},
      {"C1 control",
       "a\xC2\x85"
       "b",
       512, "a\\u{85}b"},
      {"Arabic stays", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", 512, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
      {"invalid UTF-8",
       "a\xFF"
       "b",
       512,
       "a\xEF\xBF\xBD"
       "b"},
      {"cut", "abcdefgh", 5, "abcde\xE2\x80\xA6"},
      {"exactly the cap", "abcde", 5, "abcde"},
      {"cut at a character boundary", "ab\xD9\x85\xD8\xB1", 5, "ab\xD9\x85\xE2\x80\xA6"},
      {"an escape is never split", "abcd\n", 5, "abcd\xE2\x80\xA6"},
  };
  // The cap counts output bytes without the ellipsis. With a cap of 5, "abcd" and a line break
  // would need 6 bytes once escaped, so the cut falls after "abcd".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loggable(c.text, c.cap), c.logged);
  }
  // Uses the default cap; the 3 is the ellipsis in UTF-8.
  EXPECT_EQ(loggable(std::string(100000, 'x')).size(), kc::auth::kMaxLoggedTextBytes + 3);
}

}  // namespace
