// What layout needs to know about text, answered by the text system.
//
// All sizes are device pixels. Lines are broken at word boundaries and at
// line feeds; every line has the text style's line height, so layout needs
// only the line count. A measurer is used from the UI thread only and may
// cache what it builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kc::ui {

struct Font {
  std::string_view family{};
  float size = 0;  // device pixels
  std::uint16_t weight = 400;
  friend constexpr bool operator==(const Font&, const Font&) = default;
};

struct TextExtent {
  float width = 0;  // the widest line
  int lines = 0;    // 0 for an empty text
};

class TextMeasurer {
public:
  virtual ~TextMeasurer() = default;

  // The text broken into lines no wider than max_width where it can be
  // (a word wider than that stays whole); an infinite max_width breaks only
  // at line feeds.
  [[nodiscard]] virtual TextExtent measure(std::string_view text, const Font& font, float max_width) = 0;
  // The widest piece that cannot be broken: the narrowest the text can get.
  [[nodiscard]] virtual float min_content_width(std::string_view text, const Font& font) = 0;
  // How many bytes of the text fit on one line of max_width followed by "…";
  // text.size() when the whole text fits without one.
  [[nodiscard]] virtual std::size_t ellipsis_fit(std::string_view text, const Font& font, float max_width) = 0;
};

}  // namespace kc::ui
