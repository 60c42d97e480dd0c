/*
 * Reads the records that modules captured back into typed values, and writes the windowed one. The
 * one-member decoders go through decode_single_member and hand it a lambda that settles what a
 * missing member means: no value for some, an error for others. decode_windowed_value and
 * windowed_record belong together, so a change to the form of one needs the same change in the
 * other. Nothing here touches the registry.
 */
#include "kc/modules/records.hpp"

#include <windows.h>

#include "decoding.hpp"
#include "kc/sys/text.hpp"

namespace kc::modules {
namespace {

using OptionalDword = std::expected<std::optional<std::uint32_t>, json::Error>;
using Params = std::expected<std::array<std::int32_t, 3>, json::Error>;
using OptionalText = std::expected<std::optional<std::string>, json::Error>;

// Checks the elements in order and the surplus last, so the first fault met is the one reported:
// [1, "x"] fails on the type of "x", not on its length.
Params decode_params(const json::Value& value) {
  constexpr std::string_view kExpected = "an array of length 3";
  if (!value.is_array()) return std::unexpected(detail::invalid_type(value, kExpected));
  const auto& items = value.as_array();
  std::array<std::int32_t, 3> params{};
  for (std::size_t i = 0; i < params.size(); ++i) {
    // The index equals the real length at this point: [1, 2] stops at i = 2 and reads "invalid
    // length 2".
    if (i >= items.size()) return std::unexpected(detail::invalid_length(i, kExpected));
    auto number = detail::decode_i32(items[i]);
    if (!number) return std::unexpected(std::move(number.error()));
    params[i] = *number;
  }
  if (items.size() > params.size()) {
    return std::unexpected(detail::invalid_length(items.size(), "fewer elements in array"));
  }
  return params;
}

// A digit's position is its value. decode_hex searches this text and windowed_record indexes it,
// so the order must stay.
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Upper-case digits are refused, and an empty text gives an empty vector.
std::expected<std::vector<std::uint8_t>, json::Error> decode_hex(const json::Value& value) {
  constexpr std::string_view kExpected = "two lowercase hex digits for every byte";
  auto text = detail::decode_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  // Must come before the loop, which reads the characters in pairs and would otherwise run past
  // the last one.
  if (text->size() % 2 != 0) return std::unexpected(detail::invalid_length(text->size(), kExpected));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text->size() / 2);
  for (std::size_t i = 0; i < text->size(); i += 2) {
    const std::size_t high = kHexDigits.find((*text)[i]), low = kHexDigits.find((*text)[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) {
      return std::unexpected(detail::invalid_value("string \"" + *text + "\"", kExpected));
    }
    // "4f" gives 4 and 15, thus 4 * 16 + 15 = 79.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace

OptionalDword decode_game_mode_record(const json::Value& record) {
  return detail::decode_single_member(record, "Original", "value", [](const json::Value* value) -> OptionalDword {
    // A missing member and an explicit null mean the same: there was no value when the record was
    // made.
    if (value == nullptr || value->is_null()) return std::nullopt;
    return detail::decode_u32(*value);
  });
}

Params decode_pointer_record(const json::Value& record) {
  return detail::decode_single_member(record, "Original", "params", [](const json::Value* value) -> Params {
    // Unlike in the other two decoders, a missing member is refused, since mouse parameters always
    // exist.
    if (value == nullptr) return std::unexpected(detail::missing_field("params"));
    return decode_params(*value);
  });
}

OptionalText decode_windowed_record(const json::Value& record) {
  return detail::decode_single_member(record, "Original", "value", [](const json::Value* value) -> OptionalText {
    if (value == nullptr || value->is_null()) return std::nullopt;
    return detail::decode_string(*value);
  });
}

// Accepts two forms of record. With "data" the exact type and bytes are rebuilt; without it only
// the text in "value" is known, and it becomes a REG_SZ.
std::expected<std::optional<sys::RegistryValue>, json::Error> decode_windowed_value(const json::Value& record) {
  // Runs even when "data" is present, so a malformed "value" refuses the record in both forms.
  auto text = decode_windowed_record(record);
  if (!text) return std::unexpected(std::move(text.error()));
  // A record in array form cannot carry named members, so it is read as text only.
  const json::Value* data = record.is_object() ? record.find("data") : nullptr;
  if (data == nullptr) {
    if (!*text) return std::nullopt;
    return sys::RegistryValue{.type = REG_SZ, .data = sys::utf16le_bytes_nul(**text)};
  }
  const json::Value* type = record.find("type");
  if (type == nullptr) return std::unexpected(detail::missing_field("type"));
  auto number = detail::decode_u32(*type);
  if (!number) return std::unexpected(std::move(number.error()));
  // Other registry types are refused, so a record cannot bring back anything but text.
  if (*number != REG_SZ && *number != REG_EXPAND_SZ) {
    return std::unexpected(detail::invalid_value("integer `" + std::to_string(*number) + "`", "1 or 2, a text type"));
  }
  auto bytes = decode_hex(*data);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // UTF-16 units take two bytes each, so three bytes, for instance, cannot be a text.
  if (bytes->size() % 2 != 0) {
    return std::unexpected(detail::invalid_length(bytes->size(), "an even number of bytes, UTF-16 units"));
  }
  return sys::RegistryValue{.type = *number, .data = std::move(*bytes)};
}

// "value" is the readable form, while "type" and "data" carry what is needed for an exact restore.
// An absent value is recorded as a null "value" alone.
json::Value windowed_record(const std::optional<sys::RegistryValue>& value) {
  if (!value) return json::Value(json::Object{{"value", json::Value()}});
  std::wstring shown;
  // The condition leaves an odd last byte out of the readable text; the hex below still keeps it.
  for (std::size_t i = 0; i + 1 < value->data.size(); i += 2) {
    const auto unit = static_cast<wchar_t>(value->data[i] | value->data[i + 1] << 8);
    // The readable text ends at the first null, so terminators and whatever follows them appear in
    // "data" only.
    if (unit == L'\0') break;
    shown.push_back(unit);
  }
  std::string hex;
  hex.reserve(2 * value->data.size());
  for (const std::uint8_t byte : value->data) {
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0xF]);
  }
  return json::Value(json::Object{{"value", json::Value(sys::to_utf8(shown))},
                                  {"type", json::Value(value->type)},
                                  {"data", json::Value(std::move(hex))}});
}

}  // namespace kc::modules
