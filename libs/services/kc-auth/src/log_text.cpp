/*
 * Rewrites text so that it stays on one log line, escaping control characters and shortening it
 * once max_bytes would be exceeded.
 */
#include "kc/auth/log_text.hpp"

#include <fmt/format.h>

#include "kc/text/utf8.hpp"

namespace kc::auth {

std::string loggable(std::string_view text, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes) + 4);
  std::string piece;
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Step step = text::next_utf8(text, i);
    const char32_t c = step.code_point;
    piece.clear();
    if (c == '\n') {
      piece = "\\n";
    } else if (c == '\r') {
      piece = "\\r";
    } else if (c == '\t') {
      piece = "\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      piece = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      text::append_utf8(piece, c);
    }
    // Checked per piece, so neither a character nor an escape is cut in half. The three-byte
    // ellipsis comes on top of max_bytes.
    if (out.size() + piece.size() > max_bytes) {
      out += "\xE2\x80\xA6";
      return out;
    }
    out += piece;
    i += step.length;
  }
  return out;
}

}  // namespace kc::auth
