/*
 * Pins down what the reader accepts, the values it builds and the exact text and position of its
 * refusals. Most tests go through parse, which takes a whole text; the skipping tests drive a
 * Reader by hand, because skip_value follows looser rules on number range and string bytes and has
 * no nesting budget. Expected errors are compared as full display text, so a change in wording or
 * in column counting shows up here. The last test sends a parsed value back through the writer to
 * check that member order holds.
 */
#include "kc/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kc/json/writer.hpp"

namespace kc::json {
namespace {

// One malformed text with the full message it must give, position included.
struct SyntaxCase {
  std::string text;
  std::string error;  // the display text
};

// Test names must not depend on the bytes of the case: ctest runs each test by
// the name its listing gave, in another process.
void PrintTo(const SyntaxCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class SyntaxErrors : public testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportDescriptionAndPosition) {
  const auto& c = GetParam();
  auto r = parse(c.text);
  // This has to be an ASSERT: the next line calls error(), which may only be used when there is no
  // value.
  ASSERT_FALSE(r.has_value()) << c.text;
  EXPECT_EQ(r.error().text(), c.error) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Reader, SyntaxErrors,
    testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                    SyntaxCase{"  \n\r\n\t ", "EOF while parsing a value at line 3 column 2"},
                    SyntaxCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
                    SyntaxCase{"[", "EOF while parsing a list at line 1 column 1"},
                    SyntaxCase{"[1,", "EOF while parsing a value at line 1 column 3"},
                    SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                    SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
                    SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
                    SyntaxCase{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
                    SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                    SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
                    SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                    SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                    SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
                    SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
                    SyntaxCase{"[nul]", "expected ident at line 1 column 5"},
                    SyntaxCase{"trUe", "expected ident at line 1 column 3"},
                    SyntaxCase{"[,1]", "expected value at line 1 column 2"},
                    SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
                    SyntaxCase{"\f{}", "expected value at line 1 column 1"},
                    SyntaxCase{"\"a\\x\"", "invalid escape at line 1 column 4"},
                    SyntaxCase{"01", "invalid number at line 1 column 2"},
                    SyntaxCase{"-x", "invalid number at line 1 column 2"},
                    SyntaxCase{"1.e5", "invalid number at line 1 column 3"},
                    SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
                    SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
                    SyntaxCase{"1e+]", "invalid number at line 1 column 4"},
                    SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
                    SyntaxCase{"[1e400]", "number out of range at line 1 column 6"},
                    SyntaxCase{"-1e400", "number out of range at line 1 column 6"},
                    SyntaxCase{"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
                    SyntaxCase{"\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
                    SyntaxCase{"\"\xC0\x80\"", "invalid unicode code point at line 1 column 4"},
                    SyntaxCase{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
                    SyntaxCase{"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
                    SyntaxCase{"\"\xE2\x82\"", "invalid unicode code point at line 1 column 4"},
                    SyntaxCase{"\"a\tb\"",
                               "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                    SyntaxCase{std::string("\"\0\"", 3),
                               "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
                    SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
                    SyntaxCase{"{\"a\":1,2}", "key must be a string at line 1 column 8"},
                    SyntaxCase{"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 8"},
                    SyntaxCase{"\"\\uD800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
                    SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
                    SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
                    SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                    SyntaxCase{"{\"type\":\"snapshot\"}x", "trailing characters at line 1 column 20"},
                    SyntaxCase{"{\"type\":\"done\"}x", "trailing characters at line 1 column 16"},
                    SyntaxCase{"{}\n\n  {}", "trailing characters at line 3 column 3"},
                    SyntaxCase{"1 2", "trailing characters at line 1 column 3"},
                    SyntaxCase{"\"\\u12x4\"", "unexpected end of hex escape at line 1 column 6"},
                    SyntaxCase{"\"\\uZ\"", "unexpected end of hex escape at line 1 column 4"},
                    SyntaxCase{"[\n  1,\n  x]", "expected value at line 3 column 3"}));

// Space, tab, CR and LF are accepted both before and after the value; the form feed in the table
// above is refused.
TEST(Reader, AcceptsTheFourWhitespaceBytesAroundTheValue) {
  auto r = parse(" \t\r\n{\"type\":\"snapshot\"}\r\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Value(Object{{"type", "snapshot"}}));
}

// Builds `levels` opening characters followed by as many closing ones: nested(2, '[', ']') is
// [[]].
std::string nested(int levels, char open, char close) {
  return std::string(static_cast<std::size_t>(levels), open) + std::string(static_cast<std::size_t>(levels), close);
}

// The limit is checked on the opening bracket, so the refusal points at column 128, the first
// bracket over the budget, and not at the end of the text.
TEST(Reader, NestingBudgetReads127LevelsAndRefusesThe128th) {
  EXPECT_TRUE(parse(nested(127, '[', ']')).has_value());
  auto r = parse(nested(128, '[', ']'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 128");

  // Objects draw on the same budget. With 127 of them open, the scalar 1 still fits, while an
  // empty {} in its place opens level 128 and is refused.
  std::string objects;
  for (int k = 0; k < 127; ++k) objects += "{\"a\":";
  EXPECT_TRUE(parse(objects + "1" + std::string(127, '}')).has_value());
  auto deep = parse(objects + "{}" + std::string(127, '}'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().description, "recursion limit exceeded");
}

TEST(Reader, SkippingNestsWithoutBudgetOrRecursion) {
  // Half a million levels inside one mebibyte.
  const std::string text =
      "{\"unknown\":" + nested(500000, '[', ']') + ",\"x\":{\"y\":" + nested(10000, '[', ']') + "}}";
  // The text comes to 1,020,023 bytes: a million for the first run of brackets, 20,000 for the
  // second and 23 for the names and punctuation.
  ASSERT_LE(text.size(), 1048576u);
  Reader reader(text);
  ASSERT_EQ(reader.peek(), '{');
  ASSERT_TRUE(reader.enter().has_value());
  // The calls follow a fixed order: peek and enter open the object, then each member takes
  // next_member, read_string, colon and skip_value. A false result from next_member ends the loop,
  // and end_object and finish close the object and the text.
  bool first = true;
  std::string name;
  int members = 0;
  for (;;) {
    auto more = reader.next_member(first);
    ASSERT_TRUE(more.has_value()) << more.error().text();
    if (!*more) break;
    ASSERT_TRUE(reader.read_string(name).has_value());
    ASSERT_TRUE(reader.colon().has_value());
    auto skipped = reader.skip_value();
    ASSERT_TRUE(skipped.has_value()) << skipped.error().text();
    ++members;
  }
  // Only "unknown" and "x" count; "y" lies inside a skipped value and never reaches this loop.
  EXPECT_EQ(members, 2);
  EXPECT_TRUE(reader.end_object().has_value());
  EXPECT_TRUE(reader.finish().has_value());
}

struct SkipCase {
  std::string text;
  std::string error;  // empty: skipped fine
};

// Skipping still checks the grammar, with the same messages and columns as parse, but lets through
// a number too large for a double and bytes that are not UTF-8. It reads one value and stops,
// which is why {"a":1 }x passes here: the x is left for whoever reads next.
TEST(Reader, SkippedValuesMustBeWellFormed) {
  const SkipCase cases[] = {
      {"[1,{\"a\":[true,false,null,\"s\\n\\u00e9\"]},-2.5e-3,{}]", ""},
      {"1e400", ""},  // no range on what is thrown away
      {"\"\xFF\"", ""},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 }x", ""},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:1}", "key must be a string at line 1 column 2"},
      {"[[[", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\":{", "EOF while parsing an object at line 1 column 6"},
      {"[\"a", "EOF while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Reader reader(c.text);
    auto r = reader.skip_value();
    if (c.error.empty()) {
      // The streamed operands are evaluated only when the check fails, so error() is not called on
      // a result that holds a value.
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
  }
}

TEST(Reader, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Value expected;
  };
  // The spelling decides the kind. Integers without a sign become unsigned and negative ones
  // signed, each up to the 64-bit limit; one step beyond it they turn into floats. A fraction or
  // exponent makes a float even of a whole number such as 2.0 or 1e9. Too small a magnitude, as in
  // 1e-400, becomes 0.0 and is no error, unlike 1e400.
  const Case cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
      {"-9223372036854775808", Value(std::int64_t{-9223372036854775807 - 1})},
      {"-1", Value(std::int64_t{-1})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"2.0", Value(2.0)},
      {"1e9", Value(1e9)},
      {"1E+2", Value(100.0)},
      {"-0.5e-1", Value(-0.05)},
      {"1e-400", Value(0.0)},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // Minus zero has to be a float, since no integer can hold its sign. The sign is tested on its
  // own because -0.0 == 0.0 is true.
  auto zero = parse("-0");
  ASSERT_TRUE(zero.has_value());
  ASSERT_TRUE(zero->is_float());
  EXPECT_TRUE(std::signbit(zero->as_float()));
}

TEST(Reader, StringsUnescapeAndCombineSurrogatePairs) {
  auto r = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "caf)"
                 "\xC3\xA9"
                 R"(", ""])");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, Value(Array{"\"\\/\b\f\n\r\t", "\xC3\xA9\xE2\x82\xAC", "\xF0\x9F\x98\x80", "caf\xC3\xA9", ""}));
}

// A repeated name overwrites the value but keeps its first position: b stays ahead of a and ends
// as 3.
TEST(Reader, RepeatedNamesKeepTheLaterValueInTheFirstPlace) {
  auto r = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Value(Object{{"b", 3}, {"a", 2}}));

  // Past the size where names are indexed.
  std::string text = "{";
  // Every member ends in a comma, so the two repeats can follow directly. They replace k3 and k39
  // without adding members, and the size stays at 40.
  for (int k = 0; k < 40; ++k) text += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  text += "\"k3\":\"late\",\"k39\":null}";
  auto big = parse(text);
  ASSERT_TRUE(big.has_value());
  ASSERT_EQ(big->as_object().size(), 40u);
  EXPECT_EQ(big->as_object()[3].second, Value("late"));
  EXPECT_EQ(big->as_object()[39].second, Value());
}

TEST(Reader, MemberOrderSurvivesReadingAndWriting) {
  // The text is already in the writer's compact form, without spaces and with 3.5 in its shortest
  // digits, so reading and writing must give back the same bytes. "z" before "a" would expose any
  // sorting by name.
  const std::string text = R"({"z":{"y":[1,-2,3.5,true,null],"x":{}},"a":[]})";
  auto r = parse(text);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(write(*r), text);
}

}  // namespace
}  // namespace kc::json
