/*
 * Scans UTF-8 text one step at a time with next_utf8 and rebuilds it with directional controls
 * dropped, line-breaking characters made spaces, or an isolate wrapped around the whole. The scans
 * advance by the length each step reports, which is at least one byte even for ill-formed input,
 * so they end on any bytes. The functions keep no state between calls.
 */
#include "kc/text/bidi.hpp"

#include "kc/text/utf8.hpp"

namespace kc::text {

bool is_bidi_control(char32_t c) noexcept {
  // Two separate ranges, because the neighbours between them are not controls: U+202F, for one, is
  // a space and stays in the text.
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

void append_without_controls(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = next_utf8(text, i);
    // An ill-formed step is copied from the source bytes, not from its code_point, which would
    // turn it into U+FFFD.
    if (!step.valid || !is_bidi_control(step.code_point)) out.append(text, i, step.length);
    i += step.length;
  }
}

// C0 and C1 controls, DEL, and the line and paragraph separators: each would
// break the line or show as a box.
bool breaks_the_line(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

std::string without_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_without_controls(out, text);
  return out;
}

std::string isolate_ltr(std::string_view formatted) {
  std::string out;
  out.reserve(formatted.size() + kLeftToRightIsolate.size() + kPopDirectionalIsolate.size());
  out += kLeftToRightIsolate;
  out += formatted;
  out += kPopDirectionalIsolate;
  return out;
}

std::string isolate_external(std::string_view text) {
  std::string out;
  // Enough for the whole result: a step adds at most the bytes it took, as when the two bytes of
  // U+0085 become one space.
  out.reserve(text.size() + kFirstStrongIsolate.size() + kPopDirectionalIsolate.size());
  out += kFirstStrongIsolate;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = next_utf8(text, i);
    if (!step.valid) {
      out.append(text, i, step.length);
    } else if (breaks_the_line(step.code_point)) {
      out += ' ';
    } else if (!is_bidi_control(step.code_point)) {
      out.append(text, i, step.length);
    }
    i += step.length;
  }
  out += kPopDirectionalIsolate;
  return out;
}

std::string on_one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = next_utf8(text, i);
    if (step.valid && breaks_the_line(step.code_point)) {
      out += ' ';
    } else {
      out.append(text, i, step.length);
    }
    i += step.length;
  }
  return out;
}

std::string closing_isolates(std::string_view prefix) {
  std::size_t open = 0;
  for (std::size_t i = 0; i < prefix.size();) {
    const Utf8Step step = next_utf8(prefix, i);
    i += step.length;
    // A sequence cut in the middle, such as a lone "\xE2\x81", opens or closes nothing.
    if (!step.valid) continue;
    if (step.code_point >= 0x2066 && step.code_point <= 0x2068) {
      ++open;
    } else if (step.code_point == 0x2069 && open > 0) {
      --open;  // a pop without an open isolate does nothing
    }
  }
  std::string out;
  for (; open > 0; --open) out += kPopDirectionalIsolate;
  return out;
}

}  // namespace kc::text
