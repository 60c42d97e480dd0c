#include "kc/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kc/json/reader.hpp"

namespace kc::json {
namespace {

TEST(Writer, CompactHelloRequest) {
  const Value hello(Object{{"type", "hello"}, {"data", Object{{"protocol_version", 2}}}});
  const std::string body = write(hello);
  EXPECT_EQ(body, R"({"type":"hello","data":{"protocol_version":2}})");
  EXPECT_EQ(body.size(), 46u);
}

TEST(Writer, StringEscapes) {
  std::string out;
  write_string(out, "a\tb\"c\x01\xC3\xA9/\x7F\\\b\f\n\r\x1F");
  EXPECT_EQ(out, "\"a\\tb\\\"c\\u0001\xC3\xA9/\x7F\\\\\\b\\f\\n\\r\\u001f\"");
}

TEST(Writer, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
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
    if (std::isfinite(c.in)) {
      auto back = parse(out);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(static_cast<float>(back->as_float()), c.in);
    }
  }
  EXPECT_EQ(write(Value(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(write(Value(2.0)), "2.0");
  EXPECT_EQ(write(Value(0.1)), "0.1");
  EXPECT_EQ(write(Value(1e300)), "1e300");
}

TEST(Writer, IntegersPlainDecimal) {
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
  EXPECT_EQ(*back, store);
}

}  // namespace
}  // namespace kc::json
