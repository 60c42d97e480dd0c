// How an element asks to be laid out and drawn.
//
// Lengths are logical: px are 1/96 inch and rem is the 16 px base text size;
// both are multiplied by the window's DPI scale when the tree is laid out.
// Percentages refer to the parent's inner size on the same axis. A parent's
// width is always known, but its height may come from its content: then a
// percentage height counts as auto, a percentage basis as the content, a
// percentage minimum as 0 and a maximum as none, as on the web. A parent's
// height is known when it has one of its own, or is stretched in a row, or is
// flexed in a column whose height is known.
//
// The flex model is the subset of the web's flexbox the views use: a box is a
// flex container for its children and a flex item of its parent at once.
// Defaults follow the web's, except that a box is a column unless it asks for
// a row, which is what a plain block would look like.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kc::ui {

struct Length {
  enum class Unit : std::uint8_t { Auto, Px, Rem, Percent };
  Unit unit = Unit::Auto;
  float value = 0;

  [[nodiscard]] constexpr bool is_auto() const { return unit == Unit::Auto; }
  friend constexpr bool operator==(const Length&, const Length&) = default;
};

inline constexpr float kRemPx = 16;
inline constexpr Length auto_length{};
[[nodiscard]] constexpr Length px(float v) { return {Length::Unit::Px, v}; }
[[nodiscard]] constexpr Length rem(float v) { return {Length::Unit::Rem, v}; }
[[nodiscard]] constexpr Length percent(float v) { return {Length::Unit::Percent, v}; }

// A length in device pixels where no parent size is needed: px and rem; auto and
// percentages give 0.
[[nodiscard]] constexpr float fixed_px(Length l, float scale) {
  switch (l.unit) {
    case Length::Unit::Px: return l.value * scale;
    case Length::Unit::Rem: return l.value * kRemPx * scale;
    default: return 0;
  }
}

// Per-side lengths: padding, border widths, margins. Auto counts as 0 here and
// percentages are not supported (they count as 0).
struct Edges {
  Length top{};
  Length right{};
  Length bottom{};
  Length left{};

  [[nodiscard]] static constexpr Edges all(Length v) { return {v, v, v, v}; }
  [[nodiscard]] static constexpr Edges symmetric(Length vertical, Length horizontal) {
    return {vertical, horizontal, vertical, horizontal};
  }
  friend constexpr bool operator==(const Edges&, const Edges&) = default;
};

// Colours as the palette holds them: hue as a fraction of a turn, the rest 0..1.
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 0;
  friend constexpr bool operator==(const Hsla&, const Hsla&) = default;
};

enum class Direction : std::uint8_t { Column, Row, RowReverse };

// Main-axis packing. As on the web, start and end are the main axis's own ends:
// under row-reverse the start is the right edge and the end the left one.
enum class Justify : std::uint8_t { Start, End, Center };

enum class Align : std::uint8_t { Stretch, Start, Center, End };

// Anything but Visible clips the children to the padding box and lets the box
// shrink below its content. ScrollY also scrolls the content vertically,
// ScrollX horizontally: a box is a viewport on one axis.
enum class Overflow : std::uint8_t { Visible, Clip, ScrollY, ScrollX };

enum class TextAlign : std::uint8_t { Left, Right, Center };

// Ellipsis keeps the text on one line and replaces an overflowing end by "…".
enum class TextWrap : std::uint8_t { Wrap, Ellipsis };

// Every field is inherited from the parent when absent.
struct TextStyle {
  std::optional<std::string> family{};
  std::optional<Length> size{};
  std::optional<Length> line_height{};
  std::optional<std::uint16_t> weight{};
  std::optional<Hsla> color{};
  std::optional<TextAlign> align{};
  std::optional<TextWrap> wrap{};
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct Style {
  Direction direction = Direction::Column;
  bool wrap = false;
  Justify justify = Justify::Start;
  Align align_items = Align::Stretch;

  float grow = 0;
  float shrink = 1;
  Length basis = auto_length;

  Length width{};
  Length height{};
  // Auto minimums are the web's automatic minimum: the smaller of the item's
  // own size (when it has one) and its content's min-content size (0 for an
  // empty box), or 0 when the item clips its overflow. An item with a size
  // and little content may so shrink below that size: give it a minimum, or
  // a shrink of 0, to keep it.
  Length min_width{};
  Length min_height{};
  Length max_width{};
  Length max_height{};

  Edges padding{};
  Edges border{};
  Edges margin{};
  Length row_gap{};
  Length column_gap{};

  Overflow overflow = Overflow::Visible;
  // ScrollX: the content reads from the right (right to left), so an offset
  // of 0 shows its right end and a larger one moves the view to the left.
  bool mirrored_scroll = false;

  std::optional<Hsla> background{};
  std::optional<Hsla> border_color{};
  Length corner_radius{};

  TextStyle text{};
};

}  // namespace kc::ui
