// Byte-level helpers shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kc::json::detail {

// Length of the longest prefix of `s` that is well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF).
std::size_t valid_utf8_prefix(std::string_view s) noexcept;
inline bool is_valid_utf8(std::string_view s) noexcept { return valid_utf8_prefix(s) == s.size(); }

void append_code_point(std::string& out, std::uint32_t cp);

// Shortest text that reads back to the same value, with ".0" on whole numbers
// and an exponent only for very large or very small magnitudes.
void append_shortest(std::string& out, double v);
void append_shortest(std::string& out, float v);

// A finite double in plain decimal notation, never with an exponent, with
// ".0" on whole numbers ("1000000000.0", "-0.0"); "NaN", "inf", "-inf".
std::string plain_decimal(double v);

}  // namespace kc::json::detail
