// Text from outside the program (an account's names) inside the page's text.
#pragma once

#include <string>
#include <string_view>

namespace kc::settings::detail {

// An isolated run whose direction its first strong character decides, so an
// Arabic name reads right to left and a Latin one left to right, and neither
// moves the text around it. The text's own bidi controls (embeddings,
// overrides, isolates, the direction marks) are dropped: a pop of its own
// would otherwise close the isolate early and reorder the page after it.
[[nodiscard]] inline std::string external_text(std::string_view text) {
  std::string out = "\u2068";
  out.reserve(text.size() + 6);
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    if (i + 2 < text.size() && byte(i) == 0xE2 &&
        ((byte(i + 1) == 0x80 && ((byte(i + 2) >= 0xAA && byte(i + 2) <= 0xAE) || byte(i + 2) == 0x8E ||
                                  byte(i + 2) == 0x8F)) ||
         (byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9))) {
      i += 3;  // U+202A..U+202E, U+200E, U+200F, U+2066..U+2069
      continue;
    }
    if (i + 1 < text.size() && byte(i) == 0xD8 && byte(i + 1) == 0x9C) {
      i += 2;  // U+061C ARABIC LETTER MARK
      continue;
    }
    out += text[i++];
  }
  out += "\u2069";
  return out;
}

}  // namespace kc::settings::detail
