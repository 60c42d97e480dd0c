// A text measurer for tests: every character (code point, space included) is
// advance × the font size wide, lines break at spaces and line feeds, and "…"
// is one character. Counts its calls, so tests can see how hard layout works.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "kc/ui/text_measurer.hpp"

namespace kc::ui::testing {

class FixedAdvanceMeasurer final : public TextMeasurer {
public:
  explicit FixedAdvanceMeasurer(float advance = 0.5f) : advance_(advance) {}

  // Widths are counted in characters and turned into pixels once, by the same
  // product for a fit and for the width reported, so that a text always fits
  // the width it was measured at.
  TextExtent measure(std::string_view text, const Font& font, float max_width) override {
    ++calls;
    if (text.empty()) return {};
    const float step = advance_ * font.size;
    TextExtent extent;
    std::size_t start = 0;
    for (;;) {
      const std::size_t stop = std::min(text.find('\n', start), text.size());
      const std::string_view paragraph = text.substr(start, stop - start);
      float line = -1;  // characters on the line; no word yet
      std::size_t word_start = 0;
      for (;;) {
        const std::size_t word_stop = std::min(paragraph.find(' ', word_start), paragraph.size());
        const float word = chars(paragraph.substr(word_start, word_stop - word_start));
        if (line < 0) {
          line = word;
        } else if ((line + 1 + word) * step <= max_width) {
          line += 1 + word;
        } else {
          extent.width = std::max(extent.width, line * step);
          ++extent.lines;
          line = word;
        }
        if (word_stop >= paragraph.size()) break;
        word_start = word_stop + 1;
      }
      extent.width = std::max(extent.width, line * step);
      ++extent.lines;
      if (stop >= text.size()) break;
      start = stop + 1;
    }
    return extent;
  }

  float min_content_width(std::string_view text, const Font& font) override {
    ++calls;
    float widest = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t stop = std::min(text.find_first_of(" \n", start), text.size());
      widest = std::max(widest, chars(text.substr(start, stop - start)) * advance_ * font.size);
      start = stop + 1;
    }
    return widest;
  }

  std::size_t ellipsis_fit(std::string_view text, const Font& font, float max_width) override {
    ++calls;
    const float step = advance_ * font.size;
    if (chars(text) * step <= max_width) return text.size();
    std::size_t fit = 0;
    float count = 0;  // characters kept, before the ellipsis
    for (std::size_t i = 0; i < text.size();) {
      std::size_t next = i + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      if ((count + 2) * step > max_width) break;
      ++count;
      fit = next;
      i = next;
    }
    return fit;
  }

  int calls = 0;

private:
  static float chars(std::string_view s) {
    float n = 0;
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1.0f : 0.0f;
    return n;
  }

  float advance_;
};

}  // namespace kc::ui::testing
