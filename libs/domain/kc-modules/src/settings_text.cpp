/*
 * Edits one key in a text of "key=value" segments separated by semicolons, and converts such text
 * between its stored UTF-16 bytes and UTF-8. split_stored_text cuts the bytes at the first null
 * and join_stored_text puts both parts back, so that unedited data returns byte for byte.
 * enable_swap_effect_upgrade makes the text with the setting on; restore_settings undoes that
 * while keeping other segments changed in between. Segments are views into the text they were
 * split from, which must outlive them.
 */
#include "kc/modules/settings_text.hpp"

#include "kc/text/utf8.hpp"

namespace kc::modules {
namespace {

// The part before "=" has to equal kSwapEffectUpgradeKey, or has_own_key would not recognise the
// segment once written.
constexpr std::string_view kOwnSegment = "SwapEffectUpgradeEnable=1";

// These are the code points with the Unicode White_Space property; the zero-width space U+200B is
// not among them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at `text[at]`, with its length in bytes. Only
// white space matters here, so a malformed sequence simply reads as U+FFFD.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte tells the length. A stray continuation byte counts as one byte and ends up as
  // U+FFFD. `at` must lie inside the text.
  std::size_t count = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + count > text.size()) count = 1;
  // Strips the length marker from the lead byte. For E3 80 80 the mask is 0x0F, leaving 3, and two
  // shifts by six bits make 0x3000, the ideographic space.
  char32_t c = count == 1 ? lead : lead & (0x7F >> count);
  for (std::size_t i = 1; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(byte)) {
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (byte & 0x3F);
  }
  length = count;
  return count == 1 && lead >= 0x80 ? 0xFFFD : c;
}

// Gives at least one segment: an empty text yields one empty segment, and "a;b;" yields "a", "b"
// and an empty one. Callers drop the blank ones.
std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) {
      segments.push_back(text.substr(start));
      return segments;
    }
    segments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// White space around the key is ignored, but case is not. A segment without "=" is never ours,
// even if it spells the key.
bool has_own_key(std::string_view segment) {
  const std::size_t equals = segment.find('=');
  return equals != std::string_view::npos && trim_white_space(segment.substr(0, equals)) == kSwapEffectUpgradeKey;
}

// Every segment gets a semicolon, the last one too; no segments give an empty text.
std::string join_segments(const std::vector<std::string_view>& segments) {
  std::string text;
  for (const auto segment : segments) {
    text += segment;
    text += ';';
  }
  return text;
}

void push_unit(std::vector<std::uint8_t>& bytes, char32_t unit) {
  bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
}

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<StoredText> split_stored_text(std::span<const std::uint8_t> data) {
  if (data.size() % 2 != 0) return std::nullopt;
  const auto unit_at = [&](std::size_t i) -> char32_t { return data[2 * i] | (char32_t{data[2 * i + 1]} << 8); };
  const std::size_t units = data.size() / 2;
  StoredText text;
  std::size_t i = 0;
  for (; i < units && unit_at(i) != 0; ++i) {
    const char32_t unit = unit_at(i);
    if (is_high_surrogate(unit) && i + 1 < units && is_low_surrogate(unit_at(i + 1))) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step below skips the second half.
      text::append_utf8(text.head, 0x10000 + ((unit - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00));
      ++i;
    } else {
      // An unpaired surrogate too: its three bytes are no valid UTF-8, and
      // mean that unit alone.
      text::append_utf8(text.head, unit);
    }
  }
  // The tail begins with the null itself, so the terminator is kept with whatever follows it;
  // without a null it is empty.
  text.tail.assign(data.begin() + static_cast<std::ptrdiff_t>(2 * i), data.end());
  return text;
}

std::vector<std::uint8_t> join_stored_text(std::string_view head, std::span<const std::uint8_t> tail) {
  std::vector<std::uint8_t> data;
  // Enough for any head, as a UTF-8 byte never turns into more than two bytes of UTF-16.
  data.reserve(2 * head.size() + tail.size());
  for (std::size_t at = 0; at < head.size();) {
    const auto lead = static_cast<unsigned char>(head[at]);
    const std::size_t count = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t c = count == 1 ? lead : lead & (0x7F >> count);
    std::size_t used = 1;
    // Stops at the first byte that does not continue the sequence; that byte is then read as a new
    // lead. `used` is at least 1, so the outer loop always advances.
    for (; used < count && at + used < head.size() && is_continuation(static_cast<unsigned char>(head[at + used]));
         ++used) {
      c = (c << 6) | (static_cast<unsigned char>(head[at + used]) & 0x3F);
    }
    // Only what split_stored_text made, and ASCII, ever comes here; anything
    // else is not dropped but marked.
    if (used != count || (count == 1 && lead >= 0x80)) c = 0xFFFD;
    if (c >= 0x10000) {
      // The reverse of the pairing in split_stored_text: 0x1F600 less 0x10000 is 0xF600, which
      // gives D83D and DE00. A lone surrogate is below 0x10000 and goes out as its single unit.
      push_unit(data, 0xD800 + ((c - 0x10000) >> 10));
      push_unit(data, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      push_unit(data, c);
    }
    at += used;
  }
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(code_point_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back over continuation bytes to the lead byte, since white space such as U+3000 takes
    // several bytes.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t length = 0;
    const char32_t c = code_point_at(text, start, length);
    // The character found must reach exactly to `end`. In the bytes 20 80 the space covers only
    // the first, so trimming stops and the stray byte is kept.
    if (start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Reads " +22000 " as 22000; a lone "+", "-1" and "1.5" give nothing.
std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit number cannot overflow however long the text is.
    if (number > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

bool swap_effect_upgrade_enabled(std::string_view settings) {
  for (const auto segment : split_segments(settings)) {
    const std::size_t equals = segment.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim_white_space(segment.substr(0, equals)) != kSwapEffectUpgradeKey) continue;
    // The first segment with our key decides: with 0 first and 1 in a later one the answer is
    // false.
    return trim_white_space(segment.substr(equals + 1)) == "1";
  }
  return false;
}

// An empty result means the segment is to be dropped. `found` is only ever set, so the caller must
// start it at false.
std::optional<std::string_view> next_settings_segment(std::string_view segment, bool& found) {
  if (trim_white_space(segment).empty()) return std::nullopt;
  if (!has_own_key(segment)) return segment;
  found = true;
  return kOwnSegment;
}

// Our segment is replaced where it stands, or added at the end: "A=1; ;B=2" becomes
// "A=1;B=2;SwapEffectUpgradeEnable=1;".
std::string enable_swap_effect_upgrade(std::string_view settings) {
  std::vector<std::string_view> segments;
  bool found = false;
  for (const auto segment : split_segments(settings)) {
    if (const auto next = next_settings_segment(segment, found)) segments.push_back(*next);
  }
  if (!found) segments.push_back(kOwnSegment);
  return join_segments(segments);
}

std::optional<std::string> restore_settings(const std::optional<std::string>& recorded,
                                            const std::optional<std::string>& current) {
  // The current text is just what enabling made of the recorded one, so nobody has edited it
  // since. The recorded text returns unaltered, blank segments included, or no value if there was
  // none.
  if (current && *current == enable_swap_effect_upgrade(recorded.value_or(std::string()))) return recorded;

  // Our segments as recorded go where ours stands now (or last); every other
  // non-blank segment is the current one.
  std::vector<std::string_view> own;
  if (recorded) {
    for (const auto segment : split_segments(*recorded)) {
      if (has_own_key(segment)) own.push_back(segment);
    }
  }
  // A named copy, because the segments below are views into it until they are joined.
  const std::string now = current.value_or(std::string());
  std::vector<std::string_view> segments;
  bool placed = false;
  for (const auto segment : split_segments(now)) {
    if (trim_white_space(segment).empty()) continue;
    if (!has_own_key(segment)) {
      segments.push_back(segment);
    } else if (!placed) {
      // Recorded "A=1;key=0;" and current "B=2;key=1;C=3;", with our key as key, give
      // "B=2;key=0;C=3;". Further segments with our key are dropped, and if the record had none,
      // ours simply disappears.
      segments.insert(segments.end(), own.begin(), own.end());
      placed = true;
    }
  }
  if (!placed) segments.insert(segments.end(), own.begin(), own.end());
  // There was no value before and nothing of anyone else's is left, so the value should be absent
  // again, not an empty text.
  if (segments.empty() && !recorded) return std::nullopt;
  return join_segments(segments);
}

}  // namespace kc::modules
