// Byte-level helpers shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kc/text/utf8.hpp"

namespace kc::json::detail {

using kc::text::is_valid_utf8;
using kc::text::valid_utf8_prefix;
inline void append_code_point(std::string& out, std::uint32_t cp) { kc::text::append_utf8(out, cp); }

// Shortest text that reads back to the same value, with ".0" on whole numbers
// and an exponent only for very large or very small magnitudes.
void append_shortest(std::string& out, double v);
void append_shortest(std::string& out, float v);

// A finite double in plain decimal notation, never with an exponent, with
// ".0" on whole numbers ("1000000000.0", "-0.0"); "NaN", "inf", "-inf".
std::string plain_decimal(double v);

}  // namespace kc::json::detail
