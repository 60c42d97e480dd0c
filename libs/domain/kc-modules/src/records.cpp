#include "kc/modules/records.hpp"

#include "decoding.hpp"

namespace kc::modules {
namespace {

using OptionalDword = std::expected<std::optional<std::uint32_t>, json::Error>;
using Params = std::expected<std::array<std::int32_t, 3>, json::Error>;
using OptionalText = std::expected<std::optional<std::string>, json::Error>;

Params decode_params(const json::Value& value) {
  constexpr std::string_view kExpected = "an array of length 3";
  if (!value.is_array()) return std::unexpected(detail::invalid_type(value, kExpected));
  const auto& items = value.as_array();
  std::array<std::int32_t, 3> params{};
  for (std::size_t i = 0; i < params.size(); ++i) {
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

}  // namespace

OptionalDword decode_game_mode_record(const json::Value& record) {
  return detail::decode_single_member(record, "Original", "value", [](const json::Value* value) -> OptionalDword {
    if (value == nullptr || value->is_null()) return std::nullopt;
    return detail::decode_u32(*value);
  });
}

Params decode_pointer_record(const json::Value& record) {
  return detail::decode_single_member(record, "Original", "params", [](const json::Value* value) -> Params {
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

}  // namespace kc::modules
