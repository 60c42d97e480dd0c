// Decoding helpers for snapshot records. Their texts follow one pattern, so
// that a record that is not a module's own reads the same whichever module
// refuses it: "invalid type: {found}, expected {expected}", "invalid value:
// ...", "missing field `{}`", "duplicate field `{}`", "unknown variant `{}`,
// expected ...".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kc/json/error.hpp"
#include "kc/json/value.hpp"

namespace kc::modules::detail {

// How a value reads as the thing found: "unit value", "integer `5`", "map", ...
std::string found_text(const json::Value& value);

json::Error invalid_type(const json::Value& found, std::string_view expected);
json::Error invalid_value(std::string_view found, std::string_view expected);
json::Error missing_field(std::string_view name);
json::Error duplicate_field(std::string_view name);
// "invalid length {n}, expected {expected}".
json::Error invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `w`, expected `a`", "... `a` or `b`", "... one of `a`, `b`, `c`".
json::Error unknown_variant(std::string_view word, std::span<const std::string_view> accepted);

std::expected<std::uint32_t, json::Error> decode_u32(const json::Value& value);
std::expected<std::int32_t, json::Error> decode_i32(const json::Value& value);
std::expected<std::string, json::Error> decode_string(const json::Value& value);

// The one member of a one-member record, in object form (other members
// ignored, the member twice refused) or as a one-element array. `decode`
// receives the member's value, or null when the object lacks it, and returns
// std::expected<T, json::Error>.
template <typename Decode>
auto decode_single_member(const json::Value& record, std::string_view record_name, std::string_view member,
                          Decode decode) -> decltype(decode(static_cast<const json::Value*>(nullptr))) {
  using Result = decltype(decode(static_cast<const json::Value*>(nullptr)));
  const std::string expected = "struct " + std::string(record_name);
  if (record.is_array()) {
    const auto& items = record.as_array();
    if (items.empty()) return std::unexpected(invalid_length(0, expected + " with 1 element"));
    Result result = decode(&items.front());
    if (result && items.size() > 1) return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
    return result;
  }
  if (!record.is_object()) return std::unexpected(invalid_type(record, expected));
  std::optional<Result> result;
  for (const auto& [name, value] : record.as_object()) {
    if (name != member) continue;
    if (result) return std::unexpected(duplicate_field(member));
    result.emplace(decode(&value));
    if (!*result) return std::move(*result);
  }
  if (!result) return decode(nullptr);
  return std::move(*result);
}

}  // namespace kc::modules::detail
