/*
 * Turns parsed JSON values into checked C++ values and words the refusals. Each decoder tests the
 * value's kind first and its range second, which decides the message: a wrong kind gives "invalid
 * type", a number of the right kind that does not fit gives "invalid value". The functions share
 * no state and return errors instead of throwing them, so callers can pass them straight on.
 */
#include "decoding.hpp"

#include <limits>

#include <fmt/format.h>

#include "kc/logging/log.hpp"

namespace kc::modules::detail {
namespace {

// Prints 5.0 as "5.0", though fmt alone gives "5". A text with a point or an exponent is left
// alone, and so are "inf" and "nan", which the letter n in the search set catches.
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // A whole number still reads as floating point: 1.0, not 1.
  if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string found_text(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null: return "unit value";
    case json::Value::Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
    case json::Value::Kind::Signed: return fmt::format("integer `{}`", value.as_signed());
    case json::Value::Kind::Unsigned: return fmt::format("integer `{}`", value.as_unsigned());
    case json::Value::Kind::Float: return "floating point `" + float_text(value.as_float()) + "`";
    case json::Value::Kind::String: return "string " + logging::quote(value.as_string());
    case json::Value::Kind::Array: return "sequence";
    case json::Value::Kind::Object: return "map";
  }
  // Reached only if kind() is none of the enumerators. The switch has no default, so a compiler
  // can warn when a new kind is left out.
  return "unit value";
}

json::Error invalid_type(const json::Value& found, std::string_view expected) {
  return json::Error{fmt::format("invalid type: {}, expected {}", found_text(found), expected)};
}

json::Error invalid_value(std::string_view found, std::string_view expected) {
  return json::Error{fmt::format("invalid value: {}, expected {}", found, expected)};
}

json::Error missing_field(std::string_view name) { return json::Error{fmt::format("missing field `{}`", name)}; }

json::Error invalid_length(std::size_t length, std::string_view expected) {
  return json::Error{fmt::format("invalid length {}, expected {}", length, expected)};
}

json::Error duplicate_field(std::string_view name) { return json::Error{fmt::format("duplicate field `{}`", name)}; }

// Expects at least one accepted word: an empty list reaches the loop and the text ends after "one
// of ".
json::Error unknown_variant(std::string_view word, std::span<const std::string_view> accepted) {
  std::string text = fmt::format("unknown variant `{}`, expected ", word);
  if (accepted.size() == 1) return json::Error{text + fmt::format("`{}`", accepted[0])};
  if (accepted.size() == 2) return json::Error{text + fmt::format("`{}` or `{}`", accepted[0], accepted[1])};
  text += "one of ";
  for (std::size_t i = 0; i < accepted.size(); ++i) text += fmt::format("{}`{}`", i == 0 ? "" : ", ", accepted[i]);
  return json::Error{text};
}

std::expected<std::uint32_t, json::Error> decode_u32(const json::Value& value) {
  if (value.kind() == json::Value::Kind::Unsigned) {
    // 4294967295 is accepted; 4294967296 is an integer too, so it is refused as an invalid value
    // and not as an invalid type.
    if (value.as_unsigned() <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(value.as_unsigned());
    }
    return std::unexpected(invalid_value(found_text(value), "u32"));
  }
  // No Signed value is accepted, whatever its number; non-negative integers have to arrive as
  // Unsigned.
  if (value.kind() == json::Value::Kind::Signed) return std::unexpected(invalid_value(found_text(value), "u32"));
  return std::unexpected(invalid_type(value, "u32"));
}

std::expected<std::int32_t, json::Error> decode_i32(const json::Value& value) {
  if (value.kind() == json::Value::Kind::Unsigned) {
    // The limit is widened to the unsigned type so that both sides compare as unsigned: 2147483647
    // passes, 2147483648 does not.
    if (value.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(value.as_unsigned());
    }
    return std::unexpected(invalid_value(found_text(value), "i32"));
  }
  if (value.kind() == json::Value::Kind::Signed) {
    // Only the lower bound is tested, so this relies on Signed holding negative numbers alone.
    if (value.as_signed() >= std::numeric_limits<std::int32_t>::min()) {
      return static_cast<std::int32_t>(value.as_signed());
    }
    return std::unexpected(invalid_value(found_text(value), "i32"));
  }
  return std::unexpected(invalid_type(value, "i32"));
}

std::expected<std::string, json::Error> decode_string(const json::Value& value) {
  if (value.is_string()) return value.as_string();
  return std::unexpected(invalid_type(value, "a string"));
}

}  // namespace kc::modules::detail
