// Pieces that the page's builders share.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "kc/network/view_context.hpp"
#include "kc/ui-theme/components.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/style.hpp"

namespace kc::network {

inline void set_gap(ui::Style& style, ui::Length gap) {
  style.row_gap = gap;
  style.column_gap = gap;
}

// A text block's style: size and line height in rem, weight, colour, alignment.
inline ui::Style text_block(float size, float line_height, std::uint16_t weight, ui::Hsla color, ui::TextAlign align) {
  ui::Style style;
  style.text = {
      .size = ui::rem(size), .line_height = ui::rem(line_height), .weight = weight, .color = color, .align = align};
  return style;
}

// A vertical column with the gap between its children.
inline ui::Element column(float gap_rem) {
  ui::Style style;
  set_gap(style, ui::rem(gap_rem));
  return ui::box(std::move(style));
}

// A titled section holding one body element.
inline ui::Element section(const ViewContext& context, std::string_view title_key, ui::Element body) {
  ui_theme::Section section{.children = {}, .title = context.text(title_key)};
  section.children.push_back(std::move(body));
  return std::move(section).render(context.theme);
}

}  // namespace kc::network
