/*
 * Pins down the text encodings used in sign-in addresses: unpadded base64url, and form encoding in
 * both directions. Encoding is strict about which bytes pass unchanged, while decoding accepts
 * malformed input and never fails.
 */
#include "kc/auth/encoding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using kc::auth::base64url;
using kc::auth::form_decode;
using kc::auth::form_encode;
using kc::auth::FormPair;

// Without padding, a rest of one byte gives two characters and a rest of two gives three: "f" is
// "Zg", not "Zg==".
TEST(Base64UrlTest, Rfc4648VectorsWithoutPadding) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64url(std::string_view(c.bytes)), c.text);
  }
}

TEST(Base64UrlTest, UsesTheUrlSafeAlphabet) {
  // FB EF BE splits into four groups of 62, written "----", and FF FF FF into four of 63, written
  // "____". The last two bytes give 62, 63 and 60, hence "-_8".
  const std::vector<std::uint8_t> high{0xFB, 0xEF, 0xBE, 0xFF, 0xFF, 0xFF, 0xFB, 0xFF};
  EXPECT_EQ(base64url(high), "----____-_8");
  // The 32 octets of the PKCE verifier example (RFC 7636, appendix B).
  const std::array<std::uint8_t, 32> verifier{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                              125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                              191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  EXPECT_EQ(base64url(verifier), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

// Letters, digits and * - . _ pass unchanged and a space becomes +. Other bytes are written as %XX
// in upper case, one by one, so a two-byte UTF-8 character gives two escapes.
TEST(FormEncodeTest, KeepsOnlyTheUnreservedBytes) {
  const struct {
    const char* value;
    const char* encoded;
  } cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"~", "%7E"},
      {"+&=%", "%2B%26%3D%25"},
      {"http://127.0.0.1:53134/callback", "http%3A%2F%2F127.0.0.1%3A53134%2Fcallback"},
      {"identify guilds.members.read", "identify+guilds.members.read"},
      {"\xC3\xA9", "%C3%A9"},
      {"\x01\x7F", "%01%7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::array<FormPair, 1> pairs{{{"k", c.value}}};
    EXPECT_EQ(form_encode(pairs), std::string("k=") + c.encoded);
  }
  // An empty value keeps its equals sign: "c=" and not "c".
  const std::array<FormPair, 3> pairs{{{"a b", "1"}, {"c", ""}, {"d", "x~y"}}};
  EXPECT_EQ(form_encode(pairs), "a+b=1&c=&d=x%7Ey");
}

// Empty pieces between ampersands are skipped, and only the first = splits a pair, so "a=b=c" is a
// with "b=c". Order and repeated names are kept. A broken escape such as %zz stays as it is, and
// invalid UTF-8 becomes U+FFFD: the truncated %E2%82 gives just one.
TEST(FormDecodeTest, SplitsAndDecodesPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* query;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
      {"&&code=1&", {{"code", "1"}}},
      {"flag", {{"flag", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=v", {{"", "v"}}},
      {"a+b=c+d%20e", {{"a b", "c d e"}}},
      {"code=1&code=2", {{"code", "1"}, {"code", "2"}}},
      {"x=%41%62%2b", {{"x", "Ab+"}}},
      {"x=%zz%4%", {{"x", "%zz%4%"}}},
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
      {"x=%FFok", {{"x", "\xEF\xBF\xBDok"}}},
      {"x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},
      {"x=%00", {{"x", std::string(1, '\0')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(form_decode(c.query), c.pairs);
  }
}

}  // namespace
