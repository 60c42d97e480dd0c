// The published encodings of the sign-in: unpadded URL-safe Base64 and the
// application/x-www-form-urlencoded serializer and parser of the WHATWG URL
// standard. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kc::auth {

// Base64 with the alphabet A-Z a-z 0-9 "-" "_" and no padding: 4 characters
// per 3 bytes, 2 or 3 for a last group of 1 or 2 bytes.
[[nodiscard]] std::string base64url(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string base64url(std::string_view bytes);

using FormPair = std::pair<std::string_view, std::string_view>;

// Pairs joined by "&", each key and value by "=". A-Z a-z 0-9 "*" "-" "."
// "_" stay as they are, a blank becomes "+", every other byte "%XX" with
// upper-case digits (so "~" is "%7E").
[[nodiscard]] std::string form_encode(std::span<const FormPair> pairs);

// Split at "&" (empty pieces skipped), each piece at its first "=" (none: an
// empty value); "+" is a blank, "%XX" the byte it encodes (a "%" not followed
// by two hexadecimal digits stays as it is), then invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace kc::auth
