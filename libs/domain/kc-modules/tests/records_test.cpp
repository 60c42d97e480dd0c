/*
 * Runs JSON values through the decoders of the game mode, pointer and windowed records and
 * compares the outcome with a decoded value or an exact error text. Each test builds a table of
 * cases and loops over it, handing the decoder's result to expect_decoding, where an empty error
 * string marks a row that must succeed. The last test also encodes values with windowed_record and
 * decodes them again, so the two directions have to agree. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "kc/modules/records.hpp"

namespace {

using namespace kc::modules;
using kc::json::Array;
using kc::json::Object;
using kc::json::Value;

// A record either decodes to `expected` (when `error` is empty) or fails with `error`.
template <typename Decoded, typename Expected>
void expect_decoding(const Decoded& decoded, const Expected& expected, const std::string& error) {
  if (error.empty()) {
    // The assertion leaves only this helper, so a failed row is never dereferenced below and the
    // caller's loop still goes on to its next row.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(*decoded, expected);
  } else {
    // Prints the error that was expected, since a result that decoded has none to show.
    ASSERT_FALSE(decoded.has_value()) << error;
    // The whole text is compared, so rewording a decoder message means changing the rows here too.
    EXPECT_EQ(decoded.error().text(), error);
  }
}

TEST(GameModeRecordTest, Rules) {
  struct Case {
    Value record;
    // An empty optional with an empty error is a successful decode of null; in a failing row it is
    // never looked at.
    std::optional<std::uint32_t> value;  // when it decodes
    std::string error;                   // when it does not
  };
  // The range is tested on both sides of each end: 4294967295 decodes and 4294967296 does not, 0
  // decodes and -1 does not. A floating point number is refused even when whole, as 1.0 shows. The
  // array form takes exactly one element, and too few and too many give different messages.
  const Case cases[] = {
      {Object{{"value", 1}}, 1u, ""},
      {Object{{"value", 4294967295u}}, 4294967295u, ""},
      {Object{{"value", nullptr}}, std::nullopt, ""},
      {Object{}, std::nullopt, ""},                    // a missing value counts as null
      {Object{{"other", "x"}, {"value", 7}}, 7u, ""},  // other members are ignored
      {Array{Value(0)}, 0u, ""},                       // the array form
      {Array{Value()}, std::nullopt, ""},
      {Object{{"value", -1}}, {}, "invalid value: integer `-1`, expected u32"},
      {Object{{"value", std::uint64_t{4294967296}}}, {}, "invalid value: integer `4294967296`, expected u32"},
      {Object{{"value", 1.5}}, {}, "invalid type: floating point `1.5`, expected u32"},
      {Object{{"value", 1.0}}, {}, "invalid type: floating point `1.0`, expected u32"},
      {Object{{"value", "1"}}, {}, "invalid type: string \"1\", expected u32"},
      {Object{{"value", true}}, {}, "invalid type: boolean `true`, expected u32"},
      {Object{{"value", 1}, {"value", 1}}, {}, "duplicate field `value`"},
      {Array{}, {}, "invalid length 0, expected struct Original with 1 element"},
      {Array{Value(1), Value(2)}, {}, "invalid length 2, expected fewer elements in array"},
      {Value(1), {}, "invalid type: integer `1`, expected struct Original"},
      {Value(), {}, "invalid type: unit value, expected struct Original"},
  };
  for (const auto& c : cases) {
    expect_decoding(decode_game_mode_record(c.record), c.value, c.error);
  }
}

TEST(PointerRecordTest, Rules) {
  using Params = std::array<std::int32_t, 3>;
  struct Case {
    Value record;
    // Three zeros in a failing row are filler, as only the error is compared there.
    Params params;
    std::string error;
  };
  // Unlike the game mode value, params is required: a missing member and a null are both errors,
  // with different texts. The array form wraps the triple in an outer array of one element. The
  // lowest i32 is written as -2147483647 - 1 because 2147483648 does not fit an int.
  const Case cases[] = {
      {Object{{"params", Array{6, 10, 1}}}, {6, 10, 1}, ""},
      {Object{{"params", Array{-2147483647 - 1, 2147483647, 0}}}, {-2147483647 - 1, 2147483647, 0}, ""},
      {Array{Value(Array{1, 2, 3})}, {1, 2, 3}, ""},
      {Object{{"x", 1}, {"params", Array{0, 0, 0}}}, {0, 0, 0}, ""},
      {Object{{"params", Array{6, 10}}}, {}, "invalid length 2, expected an array of length 3"},
      {Object{{"params", Array{6, 10, 1, 0}}}, {}, "invalid length 4, expected fewer elements in array"},
      {Object{{"params", Array{6, 10, 2147483648u}}}, {}, "invalid value: integer `2147483648`, expected i32"},
      {Object{{"params", Array{std::int64_t{-2147483649}, 0, 0}}},
       {},
       "invalid value: integer `-2147483649`, expected i32"},
      {Object{{"params", Array{6, 1.5, 1}}}, {}, "invalid type: floating point `1.5`, expected i32"},
      {Object{{"params", nullptr}}, {}, "invalid type: unit value, expected an array of length 3"},
      {Object{{"params", Object{}}}, {}, "invalid type: map, expected an array of length 3"},
      {Object{}, {}, "missing field `params`"},
      {Object{{"value", 1}}, {}, "missing field `params`"},
      {Object{{"params", Array{1, 2, 3}}, {"params", Array{1, 2, 3}}}, {}, "duplicate field `params`"},
  };
  for (const auto& c : cases) {
    expect_decoding(decode_pointer_record(c.record), c.params, c.error);
  }
}

TEST(WindowedRecordTest, Rules) {
  struct Case {
    Value record;
    std::optional<std::string> value;
    std::string error;
  };
  // An empty string and null stay apart: "" decodes to an empty text, null or a missing member to
  // no text at all.
  const Case cases[] = {
      {Object{{"value", "X=1;SwapEffectUpgradeEnable=0"}}, "X=1;SwapEffectUpgradeEnable=0", ""},
      {Object{{"value", ""}}, "", ""},
      {Object{{"value", nullptr}}, std::nullopt, ""},
      {Object{}, std::nullopt, ""},
      {Array{Value("a")}, "a", ""},
      {Object{{"value", 1}}, {}, "invalid type: integer `1`, expected a string"},
      {Object{{"value", Array{}}}, {}, "invalid type: sequence, expected a string"},
      {Value("x"), {}, "invalid type: string \"x\", expected struct Original"},
  };
  for (const auto& c : cases) {
    expect_decoding(decode_windowed_record(c.record), c.value, c.error);
  }
}

// The value whole: its type and every byte, and the text alone of older records.
TEST(WindowedRecordTest, TheValueWholeAndRecordsOfTheTextAlone) {
  using kc::sys::RegistryValue;
  struct Case {
    Value record;
    std::optional<RegistryValue> value;
    std::string error;
  };
  // When data is present it supplies the bytes, not value: "41000000420000d8" gives the units
  // 0x0041, 0, 0x0042 and 0xD800, though value is just "A". Without data and type, the text
  // becomes type 1 in UTF-16 with a closing zero unit, so "X=1" takes 8 bytes. The two length
  // errors count different things: "410" has 3 digits, while "41" is 1 byte.
  const Case cases[] = {
      {Object{{"value", "A"}, {"type", 1}, {"data", "41000000420000d8"}},
       RegistryValue{1, {0x41, 0, 0, 0, 0x42, 0, 0, 0xD8}}, ""},
      {Object{{"value", ""}, {"type", 2}, {"data", ""}}, RegistryValue{2, {}}, ""},
      {Object{{"value", "X=1"}}, RegistryValue{1, {'X', 0, '=', 0, '1', 0, 0, 0}}, ""},
      {Object{{"value", nullptr}}, std::nullopt, ""},
      {Object{}, std::nullopt, ""},
      {Object{{"value", "A"}, {"data", "4100"}}, {}, "missing field `type`"},
      {Object{{"value", "A"}, {"type", 3}, {"data", "4100"}},
       {},
       "invalid value: integer `3`, expected 1 or 2, a text type"},
      {Object{{"value", "A"}, {"type", 1}, {"data", "41"}},
       {},
       "invalid length 1, expected an even number of bytes, UTF-16 units"},
      {Object{{"value", "A"}, {"type", 1}, {"data", "410"}},
       {},
       "invalid length 3, expected two lowercase hex digits for every byte"},
      {Object{{"value", "A"}, {"type", 1}, {"data", "41G0"}},
       {},
       "invalid value: string \"41G0\", expected two lowercase hex digits for every byte"},
      {Object{{"value", "A"}, {"type", 1}, {"data", 7}}, {}, "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    expect_decoding(decode_windowed_value(c.record), c.value, c.error);
  }
  // What a record holds comes back from it.
  const RegistryValue whole{2, {'%', 0, 0, 0, 0x3D, 0xD8, 0, 0}};
  // The units are '%', 0, 0xD83D and 0, so a zero in the middle and an unpaired surrogate must
  // both survive the trip, along with type 2.
  expect_decoding(decode_windowed_value(windowed_record(whole)), std::optional(whole), "");
  // The readable text ends at the first zero unit, which leaves "%".
  EXPECT_EQ(*windowed_record(whole).find("value"), Value("%"));
  // Having no value must come back as no value, not as an empty one.
  expect_decoding(decode_windowed_value(windowed_record(std::nullopt)), std::optional<RegistryValue>(), "");
}

}  // namespace
