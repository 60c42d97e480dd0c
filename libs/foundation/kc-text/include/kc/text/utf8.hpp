// UTF-8 primitives shared by the JSON codec, the Win32 text conversions and
// the preferences reader, so that every part of the system agrees on what
// well-formed UTF-8 is: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kc::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Step {
  char32_t code_point;  // U+FFFD when not valid
  std::uint8_t length;  // bytes taken: the sequence, or its maximal ill-formed prefix (at least 1)
  bool valid;
};

// The scalar value that starts at s[i] (i < s.size()). An ill-formed sequence
// takes its maximal valid prefix, as the Unicode standard recommends for
// replacement, so "\xE2\x82" followed by "A" gives one U+FFFD, then 'A'.
Utf8Step next_utf8(std::string_view s, std::size_t i) noexcept;

// Length of the longest well-formed prefix of `s`.
std::size_t valid_utf8_prefix(std::string_view s) noexcept;
inline bool is_valid_utf8(std::string_view s) noexcept { return valid_utf8_prefix(s) == s.size(); }

// Appends the UTF-8 form of a scalar value (surrogates are the caller's to avoid).
void append_utf8(std::string& out, char32_t code_point);

inline constexpr std::string_view kEllipsis = "\u2026";

// `text` as it is when it holds at most `max_bytes` bytes (at least the
// ellipsis' three); otherwise as much of its start as leaves room for "…",
// cut between two code points, then "…". For text from outside the program
// that must stay within a bound.
[[nodiscard]] std::string cut_with_ellipsis(std::string_view text, std::size_t max_bytes);

}  // namespace kc::text
