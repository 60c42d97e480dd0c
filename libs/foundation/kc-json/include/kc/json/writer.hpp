// JSON writing: the compact form of every frame body and the two-space pretty
// form of the store files, plus the pieces the record writer builds from.
//
// Writing never fails. Strings that are not UTF-8 have each bad sequence
// replaced by U+FFFD, so the reader accepts everything written here; NaN and
// infinities are written as null. Free functions, no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kc/json/value.hpp"

namespace kc::json {

// No whitespace between tokens; members in the order the object holds them.
[[nodiscard]] std::string write(const Value& value);
void write(std::string& out, const Value& value);

// Every member and element on a line of its own, indented two spaces per
// level, ": " after names, "{}" and "[]" when empty, no final line feed.
[[nodiscard]] std::string write_pretty(const Value& value);

// The quoted string with the escapes \" \\ \b \t \n \f \r and \u00xx for the
// other control bytes; everything else raw.
void write_string(std::string& out, std::string_view s);
// The shortest decimal that reads back to the same value, "12.0" for whole
// numbers; null when not finite.
void write_f32(std::string& out, float v);
void write_f64(std::string& out, double v);
void write_unsigned(std::string& out, std::uint64_t v);
void write_signed(std::string& out, std::int64_t v);

}  // namespace kc::json
