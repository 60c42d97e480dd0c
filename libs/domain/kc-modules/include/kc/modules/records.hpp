// Decoding of the hand-written snapshot records ("Original": an object with
// one member, or the one-element array form of it). The error is the decoding
// error's text, which the modules put into ModuleError::snapshot.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kc/json/value.hpp"

namespace kc::modules {

// game-mode: {"value": n or null}; a missing "value" counts as null.
std::expected<std::optional<std::uint32_t>, std::string> decode_game_mode_record(const json::Value& record);
// pointer-precision: {"params": [a, b, c]}, three 32-bit signed integers.
std::expected<std::array<std::int32_t, 3>, std::string> decode_pointer_record(const json::Value& record);
// windowed-games: {"value": text or null}; a missing "value" counts as null.
std::expected<std::optional<std::string>, std::string> decode_windowed_record(const json::Value& record);

}  // namespace kc::modules
