/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, leaving the UTF-8 side to
 * kc/text and handling surrogate pairs here.
 */
#include "kc/sys/text.hpp"

#include <cstdint>

#include "kc/text/utf8.hpp"

namespace kc::sys {

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto step = text::next_utf8(utf8, i);
    i += step.length;
    const char32_t cp = step.code_point;
    if (cp >= 0x10000) {
      // U+1F600 gives v = 0xF600, hence the pair 0xD83D, 0xDE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
  }
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const auto unit = static_cast<std::uint16_t>(utf16[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
      const auto next = static_cast<std::uint16_t>(utf16[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        text::append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (next - 0xDC00));
        // The low half is used up; read again, it would add a replacement character.
        ++i;
        continue;
      }
    }
    // A surrogate without its partner, such as a high one at the very end, becomes the replacement
    // character.
    text::append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? text::kReplacementCharacter : char32_t{unit});
  }
  return out;
}

}  // namespace kc::sys
