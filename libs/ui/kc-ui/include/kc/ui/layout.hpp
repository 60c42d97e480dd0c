// Laying out an element tree and asking what lies under a point.
//
// compute_layout runs on the UI thread after every rebuild of the tree. The
// result lists every element once, in paint order (parents before children,
// children in their order), with its border box in window device pixels,
// already moved by the scroll offsets of the viewports around it. It points
// into the tree, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ui/element.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/style.hpp"
#include "kc/ui/text_measurer.hpp"

namespace kc::ui {

// Scroll offsets of the viewports (each along its own axis), kept by element id across
// rebuilds; owned by whoever owns the window. Layout clamps each offset it
// meets to the viewport's range and stores the clamped value back, so a
// wheel delta past either end is forgotten at the next layout.
class ScrollOffsets {
public:
  [[nodiscard]] float offset(std::string_view id) const;
  void set(std::string_view id, float offset);
  void scroll_by(std::string_view id, float delta);

private:
  std::map<std::string, float, std::less<>> offsets_;
};

// An element's text style with every field settled, its own or inherited.
struct ResolvedTextStyle {
  std::string_view family{};
  float size = 0;         // device pixels
  float line_height = 0;  // device pixels
  std::uint16_t weight = 400;
  Hsla color{};
  TextAlign align = TextAlign::Left;
  TextWrap wrap = TextWrap::Wrap;

  [[nodiscard]] Font font() const { return {family, size, weight}; }
};

struct LayoutBox {
  const Element* element = nullptr;
  std::int32_t parent = -1;  // index of the parent box; -1 for the root
  std::uint32_t end = 0;     // one past the last descendant's index
  Rect bounds{};             // border box
  Rect clip{};               // the area the clipping ancestors leave visible
  ResolvedTextStyle text{};
  int lines = 0;                  // Text: lines at the laid-out width
  std::size_t visible_bytes = 0;  // Text: bytes drawn; fewer than the text when cut with "…"
  float scroll_offset = 0;        // ScrollY, ScrollX: offset in effect along the viewport's axis
  float scroll_max = 0;           // ScrollY, ScrollX: largest offset the content allows

  [[nodiscard]] bool truncated() const {
    return element && element->kind == ElementKind::Text && visible_bytes < element->text.size();
  }
};

struct LayoutInput {
  Size viewport{};  // device pixels
  float scale = 1;  // DPI / 96
  // Family, size, line height, weight, colour, alignment and wrapping of the
  // root; fields left absent take "IBM Plex Sans" 1 rem / 1.5 rem, 400, black,
  // left, wrapping.
  TextStyle text{};
};

class Layout {
public:
  [[nodiscard]] std::span<const LayoutBox> boxes() const { return boxes_; }
  [[nodiscard]] const LayoutBox* find(std::string_view id) const;
  // The id of the element under the point: the last painted box that the
  // point falls in (inside its clip), or its nearest ancestor with an id.
  [[nodiscard]] std::optional<std::string_view> hit_test(Point p) const;
  // The id of the innermost scroll viewport (on either axis) under the point.
  [[nodiscard]] std::optional<std::string_view> scroll_viewport_at(Point p) const;
  // The index of the last painted box that the point falls in, inside its clip.
  [[nodiscard]] std::optional<std::size_t> box_at(Point p) const;

private:
  friend Layout compute_layout(const Element&, const LayoutInput&, TextMeasurer&, ScrollOffsets&);

  std::vector<LayoutBox> boxes_;
  std::unique_ptr<const std::string> default_family_;  // the root family, for boxes whose tree names none
};

[[nodiscard]] Layout compute_layout(const Element& root, const LayoutInput& input, TextMeasurer& measurer,
                                    ScrollOffsets& scroll);

}  // namespace kc::ui
