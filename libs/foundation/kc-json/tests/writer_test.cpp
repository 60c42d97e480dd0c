/*
 * Pins the exact text the JSON writer produces, compact and pretty, for strings, floats, integers
 * and nested objects. Most cases compare against literal bytes, and several then feed the text
 * back through `parse` to show that it is valid JSON or yields the same value. Floats get a
 * second, broader check: generated bit patterns are written, read back and compared digit for
 * digit with the standard library's shortest form.
 */
#include "kc/json/writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "kc/json/reader.hpp"

namespace kc::json {
namespace {

TEST(Writer, CompactHelloRequest) {
  // "type" comes before "data" in the expected text, so members keep the order given here and are
  // not sorted.
  const Value hello(Object{{"type", "hello"}, {"data", Object{{"protocol_version", 2}}}});
  const std::string body = write(hello);
  EXPECT_EQ(body, R"({"type":"hello","data":{"protocol_version":2}})");
  EXPECT_EQ(body.size(), 46u);
}

TEST(Writer, StringEscapes) {
  std::string out;
  // Only the quote, the backslash and bytes below 0x20 are escaped; the slash, DEL (0x7F) and the
  // UTF-8 pair C3 A9 pass through unchanged.
  write_string(out, "a\tb\"c\x01\xC3\xA9/\x7F\\\b\f\n\r\x1F");
  EXPECT_EQ(out, "\"a\\tb\\\"c\\u0001\xC3\xA9/\x7F\\\\\\b\\f\\n\\r\\u001f\"");
}

TEST(Writer, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The first literal is split because a hex escape takes every hex digit after it: "\xFFb" would
  // be read as one oversized escape. C0 can never begin a sequence and A0 may not follow ED, so
  // there each byte gets its own mark, while a valid but unfinished start gets one in all.
  const Case cases[] = {
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},                              // one truncated sequence, one mark
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong: each byte
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(parse(out).has_value());
  }
}

TEST(Writer, FloatsShortestFormAndNonFiniteAsNull) {
  struct Case {
    float in;
    std::string out;
  };
  const Case cases[] = {
      {100.0f / 3.0f, "33.333332"},
      {12.0f, "12.0"},
      {0.1f, "0.1"},
      {-0.0f, "-0.0"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f32(out, c.in);
    EXPECT_EQ(out, c.out);
    // NaN and the infinities were written as null, which holds no number to compare.
    if (std::isfinite(c.in)) {
      auto back = parse(out);
      ASSERT_TRUE(back.has_value());
      // -0.0 equals 0.0 here, so only the text comparison above guards the sign.
      EXPECT_EQ(static_cast<float>(back->as_float()), c.in);
    }
  }
  EXPECT_EQ(write(Value(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(write(Value(2.0)), "2.0");
  EXPECT_EQ(write(Value(0.1)), "0.1");
  EXPECT_EQ(write(Value(1e300)), "1e300");
}

// The significant digits of a decimal text, without sign, point, exponent or
// the zeros around them: "-0.00120e5" and "1.2e-3" both give "12".
std::string significant_digits(std::string_view text) {
  std::string digits;
  // Without an 'e', find gives npos and substr keeps the whole text.
  for (char c : text.substr(0, text.find('e'))) {
    // Zeros are dropped only until the first nonzero digit: "-0.00120e5" collects "120", and the
    // loop below trims it to "12".
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits.push_back(c);
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// Bit patterns across the whole range (subnormals and the largest included):
// each text reads back to the same value and has the digits of the standard
// library's shortest form.
template <typename F, typename Bits>
void expect_shortest_round_trips(void (*write_float)(std::string&, F), int count) {
  // The fixed seed makes every run test the same values, so a failure can be repeated.
  std::mt19937_64 random(20261216);
  for (int k = 0; k < count; ++k) {
    const auto bits = static_cast<Bits>(random());
    F v;
    // Copies the bits rather than converting the number; Bits must be as wide as F.
    std::memcpy(&v, &bits, sizeof v);
    // NaN never equals itself and zero has no significant digits, so fewer than `count` values may
    // be checked.
    if (!std::isfinite(v) || v == 0) continue;
    std::string out;
    write_float(out, v);
    F back{};
    ASSERT_EQ(std::from_chars(out.data(), out.data() + out.size(), back).ec, std::errc()) << out;
    ASSERT_EQ(back, v) << out;
    char reference[64];
    const auto end = std::to_chars(reference, reference + sizeof reference, v, std::chars_format::scientific).ptr;
    // Digits are compared because layouts differ: "33.333332" against "3.3333332e+01". Scale and
    // sign are covered by the read-back above.
    ASSERT_EQ(significant_digits(out), significant_digits(std::string_view(reference, end - reference))) << out;
  }
}

TEST(Writer, FloatsAreTheShortestDigitsThatReadBack) {
  expect_shortest_round_trips<float, std::uint32_t>(&write_f32, 20000);
  expect_shortest_round_trips<double, std::uint64_t>(&write_f64, 20000);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal itself rounds to
  // ...992. The other rows fix where exponents begin: 1e16 and 1e-6 use one, 0.00001 does not.
  const struct {
    double in;
    const char* out;
  } doubles[] = {
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {123456789012345.6, "123456789012345.6"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
  };
  for (const auto& c : doubles) {
    std::string out;
    write_f64(out, c.in);
    EXPECT_EQ(out, c.out);
  }
  std::string out;
  write_f32(out, 1e-45f);
  EXPECT_EQ(out, "1e-45");
}

TEST(Writer, IntegersPlainDecimal) {
  // The extremes of both 64-bit types must survive exactly, which a detour through double would
  // break. The minimum is spelled as a subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal.
  EXPECT_EQ(write(Value(Array{Value(std::uint64_t{18446744073709551615u}),
                              Value(std::int64_t{-9223372036854775807 - 1}), Value(0)})),
            "[18446744073709551615,-9223372036854775808,0]");
}

TEST(Writer, PrettyStoreWithTwoRecords) {
  const Value store(Object{
      {"game-mode", Object{{"value", 1}}},
      {"power-plan", Object{{"scheme", "381b4222-f694-41f0-9685-ff5bb260df2e"},
                            {"names", Array{"a/b", "caf\xC3\xA9"}},
                            {"empty", Object{}},
                            {"none", Array{}},
                            {"ok", true},
                            {"gone", nullptr}}},
  });
  // Empty containers stay on one line, and no line feed follows the last brace.
  EXPECT_EQ(write_pretty(store),
            "{\n"
            "  \"game-mode\": {\n"
            "    \"value\": 1\n"
            "  },\n"
            "  \"power-plan\": {\n"
            "    \"scheme\": \"381b4222-f694-41f0-9685-ff5bb260df2e\",\n"
            "    \"names\": [\n"
            "      \"a/b\",\n"
            "      \"caf\xC3\xA9\"\n"
            "    ],\n"
            "    \"empty\": {},\n"
            "    \"none\": [],\n"
            "    \"ok\": true,\n"
            "    \"gone\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Value(Object{})), "{}");
  EXPECT_EQ(write_pretty(Value(Object{{"game-mode", Object{{"value", 1}}}})),
            "{\n  \"game-mode\": {\n    \"value\": 1\n  }\n}");
  auto back = parse(write_pretty(store));
  ASSERT_TRUE(back.has_value());
  // Equality covers the nested, empty and null members too, so the added whitespace changes no
  // value.
  EXPECT_EQ(*back, store);
}

}  // namespace
}  // namespace kc::json
