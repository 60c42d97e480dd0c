/*
 * Decodes, measures, encodes and shortens UTF-8. The rules for well-formed input live in next_utf8
 * alone; valid_utf8_prefix repeats it until a step fails, while cut_with_ellipsis looks only at
 * continuation bits and does not validate.
 */
#include "kc/text/utf8.hpp"

namespace kc::text {

Utf8Step next_utf8(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  int length = 0;
  char32_t cp = 0;
  // Only the second byte has narrower bounds, and they depend on the lead: after E0 or F0 a low
  // one would be an overlong form, and after F4 a high one would pass U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0 and C1 (overlong by nature) and F5 to FF start nothing, so one
    // byte is taken.
    return {kReplacementCharacter, 1, false};
  }
  std::uint8_t taken = 1;
  for (int k = 1; k < length; ++k) {
    if (i + taken >= s.size()) return {kReplacementCharacter, taken, false};
    const unsigned char b = byte(i + taken);
    // The offending byte is not taken, so the next step starts on it. ED A0 80 therefore gives
    // three invalid steps of one byte each.
    if (b < lo || b > hi) return {kReplacementCharacter, taken, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++taken;
  }
  return {cp, taken, true};
}

std::size_t valid_utf8_prefix(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = next_utf8(s, i);
    if (!step.valid) return i;
    i += step.length;
  }
  return i;
}

// The payload is split into groups of six bits from the low end: U+2026 becomes E2 80 A6.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string cut_with_ellipsis(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t keep = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
  // Back to the start of the code point the cut would split.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out(text.substr(0, keep));
  out += kEllipsis;
  return out;
}

}  // namespace kc::text
