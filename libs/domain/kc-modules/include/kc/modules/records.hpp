// Decoding of the hand-written snapshot records ("Original": an object with
// one member, or the one-element array form of it). The error is the decoding
// error, without a position, as the modules put it into ModuleError::snapshot.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kc/json/error.hpp"
#include "kc/json/value.hpp"
#include "kc/sys/registry.hpp"

namespace kc::modules {

// game-mode: {"value": n or null}; a missing "value" counts as null.
std::expected<std::optional<std::uint32_t>, json::Error> decode_game_mode_record(const json::Value& record);
// pointer-precision: {"params": [a, b, c]}, three 32-bit signed integers.
std::expected<std::array<std::int32_t, 3>, json::Error> decode_pointer_record(const json::Value& record);
// windowed-games: {"value": text or null}; a missing "value" counts as null.
std::expected<std::optional<std::string>, json::Error> decode_windowed_record(const json::Value& record);
// windowed-games, the value whole: besides "value" (the text as far as a
// reader of it goes, for people), "type" (REG_SZ or REG_EXPAND_SZ) and
// "data", every byte of the value as stored, two lowercase hex digits each.
// A record without "data", as earlier versions wrote them, stands for its
// "value" as a REG_SZ text with one zero unit after it. Nothing for null.
std::expected<std::optional<sys::RegistryValue>, json::Error> decode_windowed_value(const json::Value& record);
// The record of a value (nothing: absent) that decode_windowed_value reads back.
json::Value windowed_record(const std::optional<sys::RegistryValue>& value);

}  // namespace kc::modules
