/*
 * Checks how typed records, enums, numbers, lists and maps are read from JSON and written back.
 * The types at the top are tied to JSON by specialisations of Words and Record, which supply the
 * names and their order. Many cases are read along two paths: straight from the text, or first
 * into a Value and then into the type. Both should reach the same result, but the second has no
 * position left for errors found after parsing and differs in a few refusals, so the tables carry
 * an expectation for each path.
 */
#include "kc/json/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kc::json::testing_records {

// These enumerators number from 0 without gaps and in the same order as the words given for them
// below.
enum class Level : std::uint8_t { Low, Mid, High };
enum class Color : std::uint8_t { Red, Green };

// Has one required number, one optional string and one required word, enough to tell a missing
// field from an empty one: without `b` it still reads, without `a` it is refused. The equality
// operator lets the results of both reading paths be compared.
struct Small {
  std::uint8_t a = 0;
  std::optional<std::string> b;
  Level c = Level::Low;
  friend bool operator==(const Small&, const Small&) = default;
};

struct Inner {
  bool flag = false;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Mixes the field kinds a record may hold: text, floats, optionals, a list with empty places, a
// nested record and both signed and unsigned integers.
struct Sample {
  std::string name;
  float ratio = 0;
  std::optional<float> maybe;
  std::vector<std::optional<float>> history;
  std::optional<Color> color;
  Inner inner;
  std::int32_t offset = 0;
  std::uint64_t total = 0;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace kc::json::testing_records

namespace tr = kc::json::testing_records;

// The specialisations are written outside the namespace of the test types, since they belong to
// templates in kc::json, and must come before the first decode or encode that uses them.
template <>
struct kc::json::Words<tr::Level> {
  // A word is matched to its enumerator by position: "high" is at index 2, the value of
  // Level::High. Reordering one list without the other would change what a word means.
  static constexpr std::array<std::string_view, 3> words{"low", "mid", "high"};
};
template <>
struct kc::json::Words<tr::Color> {
  static constexpr std::array<std::string_view, 2> words{"red", "green"};
};
template <>
struct kc::json::Record<tr::Small> {
  // This name appears in messages, as in "expected struct Small".
  static constexpr std::string_view name = "Small";
  // The order here is the order of the positional form, so [3,null,"high"] fills a, b and c, and
  // it is also the order in which members are written.
  static constexpr auto fields =
      std::tuple{field("a", &tr::Small::a), field("b", &tr::Small::b), field("c", &tr::Small::c)};
};
template <>
struct kc::json::Record<tr::Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("flag", &tr::Inner::flag)};
};
template <>
struct kc::json::Record<tr::Sample> {
  static constexpr std::string_view name = "Sample";
  // encode writes members in this order, and the round-trip test below compares the whole text, so
  // moving an entry changes the expected output.
  static constexpr auto fields = std::tuple{
      field("name", &tr::Sample::name),       field("ratio", &tr::Sample::ratio), field("maybe", &tr::Sample::maybe),
      field("history", &tr::Sample::history), field("color", &tr::Sample::color), field("inner", &tr::Sample::inner),
      field("offset", &tr::Sample::offset),   field("total", &tr::Sample::total)};
};

namespace kc::json {
namespace {

using tr::Level;
using tr::Small;

// Reads `text` as a held payload: parsed whole first, then read as T.
template <typename T>
std::expected<T, Error> decode_held(std::string_view text) {
  Reader reader(text);
  // Repeats::Keep leaves both members of a repeated name in the Value. Without it the second
  // decode could not see the repeat and report a duplicate field.
  auto value = reader.read_value(Repeats::Keep);
  if (!value) return std::unexpected(value.error());
  T out{};
  // The text is parsed by now, so a refusal from here on has a description but no line or column.
  // Errors from read_value above still carry theirs.
  if (auto r = decode(*value, out); !r) return std::unexpected(r.error());
  return out;
}

// One text with the outcome expected on each path. An "=" for the held path saves repeating a
// message that differs only by its position.
struct RecordCase {
  std::string text;
  std::string text_error;  // empty: reads; "=" : the same as the text path
  std::string held_error;  // empty: reads; "=": same description as the text path
};

// Runs one case along both paths and compares the two. A failed ASSERT leaves only this function,
// so the calling loop goes on with the next case.
void check(const RecordCase& c) {
  auto direct = decode<Small>(c.text);
  if (c.text_error.empty()) {
    EXPECT_TRUE(direct.has_value()) << c.text << ": " << direct.error().text();
  } else {
    ASSERT_FALSE(direct.has_value()) << c.text;
    EXPECT_EQ(direct.error().text(), c.text_error) << c.text;
  }
  auto held = decode_held<Small>(c.text);
  std::string held_expected = c.held_error;
  if (held_expected == "=") held_expected = direct ? "" : direct.error().description;
  if (held_expected.empty()) {
    EXPECT_TRUE(held.has_value()) << c.text << ": " << held.error().text();
    // When both paths accept the text, they must also produce equal records.
    if (held && direct) {
      EXPECT_EQ(*held, *direct) << c.text;
    }
  } else {
    ASSERT_FALSE(held.has_value()) << c.text;
    EXPECT_EQ(held.error().text(), held_expected) << c.text;
    // Refusals of the record rules carry no position of their own.
    if (held_expected.find(" at line ") == std::string::npos) {
      // Syntax errors are exempt, as they arise while the text is being parsed and so keep their
      // position.
      EXPECT_FALSE(held.error().has_position());
    }
  }
}

TEST(Record, ObjectAndPositionalForms) {
  // Field names are case-sensitive, so "A" counts as unknown, and unknown names may repeat while
  // known ones may not. Repeating `b` is refused even when both values are null, so it is the name
  // that counts and not whether a value was stored. For a fourth element, the direct path stops at
  // the unexpected 4 in column 15, while the held path knows the whole length and reports 4. A
  // missing field is placed at the closing brace, once no more members can come.
  const RecordCase cases[] = {
      {R"({"a":1,"b":"x","c":"low"})", "", ""},
      {R"({"c":"mid","a":2})", "", ""},
      {" {\n \"c\" : \"mid\" ,\t\"a\":2 } ", "", ""},
      {R"({"a":1,"c":"low","x":[[{"deep":1}]],"x":1e400,"A":"\u00ff"})", "",
       "number out of range at line 1 column 45"},  // held: every number is read
      {R"([3,null,"high"])", "", ""},
      {R"([3,"b",{"high":null}])", "", ""},
      {R"("x")", "invalid type: string \"x\", expected struct Small at line 1 column 3", "="},
      {R"(null)", "invalid type: null, expected struct Small at line 1 column 4", "="},
      {R"(true)", "invalid type: boolean `true`, expected struct Small at line 1 column 4", "="},
      {R"(-5)", "invalid type: integer `-5`, expected struct Small at line 1 column 2", "="},
      {R"({"a":1,"a":2,"c":"low"})", "duplicate field `a` at line 1 column 10", "="},
      {R"({"b":null,"b":null,"a":1,"c":"low"})", "duplicate field `b` at line 1 column 13", "="},
      {R"({"c":"low"})", "missing field `a` at line 1 column 11", "="},
      {R"({"b":"x"})", "missing field `a` at line 1 column 9", "="},
      {R"({"A":1,"c":"low"})", "missing field `a` at line 1 column 17", "="},
      {R"({})", "missing field `a` at line 1 column 2", "="},
      {R"([1,null])", "invalid length 2, expected struct Small with 3 elements at line 1 column 8", "="},
      {R"([])", "invalid length 0, expected struct Small with 3 elements at line 1 column 2", "="},
      {R"([1,null,"low",4])", "trailing characters at line 1 column 15",
       "invalid length 4, expected 3 elements in sequence"},
      {R"([1,null,"low",])", "trailing comma at line 1 column 15", "trailing comma at line 1 column 15"},
      {R"({"a":1,"b":5,"c":"low"})", "invalid type: integer `5`, expected a string at line 1 column 12", "="},
      {R"({"a":1,"b":["x"],"c":"low"})", "invalid type: sequence, expected a string at line 1 column 11", "="},
  };
  for (const auto& c : cases) check(c);
}

TEST(Record, IntegerAndFloatFieldValues) {
  // An integer that does not fit is an "invalid value"; a number written as a float is an "invalid
  // type", even if whole like 2.0. The value 2^64 prints as 18446744073709552000.0 because its 17
  // shortest digits are padded with three zeros. A wrong scalar is reported at its last byte, but
  // a list or object at the byte before its bracket: [1] starts at column 6 and the error says 5.
  // The bad value is refused before the missing `c` would be noticed.
  const RecordCase cases[] = {
      {R"({"a":255,"c":"low"})", "", ""},
      {R"({"a":256,"c":"low"})", "invalid value: integer `256`, expected u8 at line 1 column 8", "="},
      {R"({"a":-1,"c":"low"})", "invalid value: integer `-1`, expected u8 at line 1 column 7", "="},
      {R"({"a":2.0,"c":"low"})", "invalid type: floating point `2.0`, expected u8 at line 1 column 8", "="},
      {R"({"a":1e9,"c":"low"})", "invalid type: floating point `1000000000.0`, expected u8 at line 1 column 8", "="},
      {R"({"a":-0,"c":"low"})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 7", "="},
      {R"({"a":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u8 at line 1 column 25", "="},
      {R"({"a":1e400})", "number out of range at line 1 column 10", "number out of range at line 1 column 10"},
      {R"({"a":"1"})", "invalid type: string \"1\", expected u8 at line 1 column 8", "="},
      {R"({"a":null})", "invalid type: null, expected u8 at line 1 column 9", "="},
      {R"({"a":[1]})", "invalid type: sequence, expected u8 at line 1 column 5", "="},
      {R"({"a":{}})", "invalid type: map, expected u8 at line 1 column 5", "="},
  };
  for (const auto& c : cases) check(c);
}

TEST(Record, WordForms) {
  // A word may be a plain string or an object with that word as its one name and null as its
  // value. The paths differ most here: from text, anything else is "expected value" at the byte
  // where reading stopped, while the held path can name the type it found. The held path also
  // takes {"mid":{}}, which the text path refuses.
  const RecordCase cases[] = {
      {R"({"a":1,"c":"high"})", "", ""},
      {R"({"a":1,"c":{"mid":null}})", "", ""},
      {R"({"a":1,"c":"Low"})", "unknown variant `Low`, expected one of `low`, `mid`, `high` at line 1 column 16", "="},
      {R"({"a":1,"c":{"Mid":null}})", "unknown variant `Mid`, expected one of `low`, `mid`, `high` at line 1 column 17",
       "="},
      {R"({"a":1,"c":{"mid":1}})", "invalid type: integer `1`, expected unit at line 1 column 19", "="},
      {R"({"a":1,"c":{"mid":{}}})", "invalid type: map, expected unit at line 1 column 18", ""},
      {R"({"a":1,"c":{"mid":null,"x":null}})", "expected value at line 1 column 22",
       "invalid value: map, expected map with a single key"},
      {R"({"a":1,"c":{}})", "expected value at line 1 column 13", "invalid value: map, expected map with a single key"},
      {R"({"a":1,"c":null})", "expected value at line 1 column 12", "invalid type: null, expected string or map"},
      {R"({"a":1,"c":3})", "expected value at line 1 column 12", "invalid type: integer `3`, expected string or map"},
      {R"({"a":1,"c":true})", "expected value at line 1 column 12",
       "invalid type: boolean `true`, expected string or map"},
      {R"({"a":1,"c":["low"]})", "expected value at line 1 column 12",
       "invalid type: sequence, expected string or map"},
      {R"({"a":1,"c":{"mid":null})", "EOF while parsing an object at line 1 column 23",
       "EOF while parsing an object at line 1 column 23"},
  };
  for (const auto& c : cases) check(c);

  // With two words the message joins them by "or"; the three-word enum above gets "one of" and a
  // list.
  auto two = decode<tr::Color>(R"("blue")");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().text(), "unknown variant `blue`, expected `red` or `green` at line 1 column 6");
  EXPECT_EQ(decode<tr::Color>(R"("green")"), tr::Color::Green);
}

// Both ends of several integer ranges read exactly; the table then steps over those ends and
// checks what each width says.
TEST(Record, IntegerWidthsAtTheirBounds) {
  EXPECT_EQ(decode<std::uint8_t>("255"), std::uint8_t{255});
  EXPECT_EQ(decode<std::uint8_t>("0"), std::uint8_t{0});
  EXPECT_EQ(decode<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(decode<std::int32_t>("2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(decode<std::uint32_t>("4294967295"), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(decode<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  struct Case {
    std::string text;
    // One expected description per target type; an empty string means the value fits.
    std::string u8, i32, u32, u64;
  };
  // 256 is too big for u8 alone, and -1 fits only i32. The lowest int64 is still an integer and
  // gives "invalid value", while one less has already become a float and gives "invalid type".
  const Case cases[] = {
      {"256", "invalid value: integer `256`, expected u8", "", "", ""},
      {"-1", "invalid value: integer `-1`, expected u8", "", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u64"},
      {"2147483648", "invalid value: integer `2147483648`, expected u8",
       "invalid value: integer `2147483648`, expected i32", "", ""},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u8",
       "invalid value: integer `-2147483649`, expected i32", "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected u64"},
      {"4294967296", "invalid value: integer `4294967296`, expected u8",
       "invalid value: integer `4294967296`, expected i32", "invalid value: integer `4294967296`, expected u32", ""},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u8",
       "invalid value: integer `-9223372036854775808`, expected i32",
       "invalid value: integer `-9223372036854775808`, expected u32",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u8",
       "invalid type: floating point `18446744073709552000.0`, expected i32",
       "invalid type: floating point `18446744073709552000.0`, expected u32",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected u8",
       "invalid type: floating point `-9223372036854776000.0`, expected i32",
       "invalid type: floating point `-9223372036854776000.0`, expected u32",
       "invalid type: floating point `-9223372036854776000.0`, expected u64"},
      {"0.5", "invalid type: floating point `0.5`, expected u8", "invalid type: floating point `0.5`, expected i32",
       "invalid type: floating point `0.5`, expected u32", "invalid type: floating point `0.5`, expected u64"},
  };
  // T does not occur in the parameters and cannot be deduced, so the calls below name it through
  // operator(). Success returns an empty string, matching the empty entries in the table.
  auto description = []<typename T>(const std::string& text) {
    auto r = kc::json::decode<T>(text);
    return r ? std::string() : r.error().description;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(description.template operator()<std::uint8_t>(c.text), c.u8) << c.text;
    EXPECT_EQ(description.template operator()<std::int32_t>(c.text), c.i32) << c.text;
    EXPECT_EQ(description.template operator()<std::uint32_t>(c.text), c.u32) << c.text;
    EXPECT_EQ(description.template operator()<std::uint64_t>(c.text), c.u64) << c.text;
  }
}

TEST(Record, FloatFieldsTakeAnyNumber) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string text;
    float expected;
  };
  // Integers are accepted as floats. A number beyond the float range but within double becomes
  // infinity and is not refused. The turning point lies halfway past the largest float, near
  // 3.40282357e38, so 3.40282356e38 rounds down and 3.4028236e38 goes to infinity.
  const Case cases[] = {
      {"12", 12.0f},
      {"-3", -3.0f},
      {"0.1", 0.1f},
      {"1e39", kInf},
      {"-1e39", -kInf},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"3.40282356e38", std::numeric_limits<float>::max()},  // rounds down to the largest float
      {"3.4028236e38", kInf},                                // rounds up beyond it
      {"18446744073709551615", 18446744073709551615.0f},
  };
  // The held path goes through a Value first and must still arrive at the same float.
  for (const auto& c : cases) {
    auto direct = decode<float>(c.text);
    ASSERT_TRUE(direct.has_value()) << c.text;
    EXPECT_EQ(*direct, c.expected) << c.text;
    auto held = decode_held<float>(c.text);
    ASSERT_TRUE(held.has_value()) << c.text;
    EXPECT_EQ(*held, c.expected) << c.text;
  }
  // 1e400 does not even fit a double, so it is an error where 1e39 gave infinity.
  EXPECT_EQ(decode<float>("1e400").error().text(), "number out of range at line 1 column 5");
  EXPECT_EQ(decode<float>("null").error().text(), "invalid type: null, expected f32 at line 1 column 4");
  EXPECT_EQ(decode_held<float>("\"1\"").error().text(), "invalid type: string \"1\", expected f32");
  auto zero = decode<float>("-0");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(std::signbit(*zero));
}

TEST(Record, ListsOptionalsAndNestedRecords) {
  // The text is laid out just as the writer would do it, with members in field order, null for the
  // empty optional and 33.333332 as the shortest digits of the float 100/3. That is what allows
  // the exact comparison with encode below.
  const std::string text = R"({"name":"n\tq","ratio":33.333332,"maybe":null,"history":[1.0,null,2.5],"color":"green",)"
                           R"("inner":{"flag":true},"offset":-7,"total":18446744073709551615})";
  auto s = decode<tr::Sample>(text);
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->name, "n\tq");
  EXPECT_EQ(s->ratio, 100.0f / 3.0f);
  EXPECT_FALSE(s->maybe.has_value());
  EXPECT_EQ(s->history, (std::vector<std::optional<float>>{1.0f, std::nullopt, 2.5f}));
  EXPECT_EQ(s->color, tr::Color::Green);
  EXPECT_TRUE(s->inner.flag);
  EXPECT_EQ(s->offset, -7);
  EXPECT_EQ(s->total, 18446744073709551615u);
  EXPECT_EQ(encode(*s), text);
  EXPECT_EQ(decode_held<tr::Sample>(text), s);

  // Null is fine for an element of `history` but not for the list itself, nor for `ratio`, since
  // neither is optional. The last text lacks `maybe`, `color`, `offset` and `total`: the two
  // optionals are passed over, and `offset` is named because it comes before `total` in the field
  // order.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"name":"","ratio":1,"history":null,"inner":{"flag":true},"offset":0,"total":0})",
       "invalid type: null, expected a sequence at line 1 column 35"},
      {R"({"name":"","ratio":null})", "invalid type: null, expected f32 at line 1 column 23"},
      {R"({"name":"","ratio":1,"history":[],"inner":[],"offset":0,"total":0})",
       "invalid length 0, expected struct Inner with 1 element at line 1 column 44"},
      {R"({"name":"","ratio":1,"history":[],"inner":{"flag":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 51"},
      {R"({"name":"","ratio":1,"history":[],"inner":{"flag":true}})", "missing field `offset` at line 1 column 56"},
  };
  for (const auto& [in, error] : refusals) {
    auto r = decode<tr::Sample>(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().text(), error) << in;
  }
  // Two elements for a one-field record also check the singular "1 element".
  auto extra = decode_held<tr::Inner>("[true,false]");
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().text(), "invalid length 2, expected 1 element in sequence");
}

TEST(Record, WriterPutsEveryFieldInDeclarationOrder) {
  // An empty optional is written as null and not left out, so the output holds all three names.
  EXPECT_EQ(encode(Small{1, std::nullopt, Level::High}), R"({"a":1,"b":null,"c":"high"})");
  tr::Sample s;
  // JSON has no NaN or infinity, so these are written as null. That loses information: `maybe`
  // would read back as empty, and `ratio` would be refused.
  s.ratio = std::numeric_limits<float>::quiet_NaN();
  s.maybe = std::numeric_limits<float>::infinity();
  s.history = {12.0f, std::nullopt, -std::numeric_limits<float>::infinity()};
  s.name = "a\"\x01\xC3\xA9\xFF";
  EXPECT_EQ(encode(s),
            "{\"name\":\"a\\\"\\u0001\xC3\xA9\xEF\xBF\xBD\",\"ratio\":null,\"maybe\":null,\"history\":[12.0,null,null],"
            "\"color\":null,\"inner\":{\"flag\":false},\"offset\":0,\"total\":0}");
  EXPECT_EQ(encode(std::vector<Small>{}), "[]");
}

TEST(Record, MapsKeepTheLaterOfRepeatedNames) {
  // Unlike a record, a map accepts a repeated name: the later {"v":2} wins and "b" stays ahead of
  // "a". The space before and the newline after are part of the check.
  auto store = decode<Object>(" {\"b\":{\"v\":1},\"a\":[],\"b\":{\"v\":2}}\n");
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(Value(*store), Value(Object{{"b", Object{{"v", 2}}}, {"a", Array{}}}));
  // The list is refused at column 0, before its bracket counts as read, while 5 is refused at
  // column 1. In the last text the first object is complete, so the error lies on the second one's
  // brace.
  const std::pair<std::string, std::string> refusals[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected a map at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, error] : refusals) {
    auto r = decode<Object>(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text(), error) << text;
  }
}

TEST(Record, UnknownMembersAreSkippedAtAnyDepth) {
  // The million brackets plus 28 other bytes stay within the size checked below. "c" comes after
  // the deep member, so reading it correctly shows that skipping stopped at the right byte.
  std::string text = "{\"a\":1,\"unknown\":";
  text += std::string(500000, '[') + std::string(500000, ']');
  text += ",\"c\":\"mid\"}";
  ASSERT_LE(text.size(), std::size_t{1048576});
  auto r = decode<Small>(text);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->c, Level::Mid);
}

TEST(Record, HeldPayloadSpendsTheBudgetWhereSkippingDoesNot) {
  // 200 levels lie well over the 127 that reading allows. The direct path skips the unknown "x"
  // and succeeds; the held path has to build a Value for it and runs out of budget.
  std::string deep = "{\"a\":1,\"c\":\"low\",\"x\":";
  deep += std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_TRUE(decode<Small>(deep).has_value());
  auto held = decode_held<Small>(deep);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().description, "recursion limit exceeded");

  // Records, lists and the word's one-member form spend the budget as well.
  std::string nested;
  // 127 lists use up the budget exactly and still read.
  for (int k = 0; k < 127; ++k) nested += "[";
  nested += std::string(127, ']');
  EXPECT_TRUE(decode<Value>(nested).has_value());
  // Three nested list types match the three pairs of brackets, so the innermost list of Small is
  // empty and no record is read.
  auto lists = decode<std::vector<std::vector<std::vector<Small>>>>(std::string(3, '[') + std::string(3, ']'));
  EXPECT_TRUE(lists.has_value());
}

}  // namespace
}  // namespace kc::json
