#include "kc/ui-icons/icon_set.hpp"

#include <utility>
#include <vector>

#include "embedded_icons.hpp"

namespace kc::ui_icons {

namespace {

struct LoadedIcon {
  std::string_view name;
  IconGeometry geometry;
};

// Read once; the build's tests parse every embedded file, so a file the reader
// refuses never ships, and here it would only leave its boxes empty.
const std::vector<LoadedIcon>& loaded_icons() {
  static const std::vector<LoadedIcon> icons = [] {
    std::vector<LoadedIcon> out;
    for (const EmbeddedIcon& e : embedded_icons()) {
      if (auto geometry = parse_svg_icon(e.svg)) out.push_back({e.name, std::move(*geometry)});
    }
    return out;
  }();
  return icons;
}

}  // namespace

std::span<const std::string_view> builtin_icon_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const EmbeddedIcon& e : embedded_icons()) out.push_back(e.name);
    return out;
  }();
  return names;
}

const IconGeometry* find_icon(std::string_view name) {
  for (const LoadedIcon& icon : loaded_icons()) {
    std::string_view bare = icon.name;
    bare.remove_prefix(std::string_view("icons/").size());
    bare.remove_suffix(std::string_view(".svg").size());
    if (icon.name == name || bare == name) return &icon.geometry;
  }
  return nullptr;
}

ui::IconPainter icon_painter() {
  return [](ui::Canvas& canvas, std::string_view name, const ui::Rect& box, ui::Color color) {
    if (const IconGeometry* icon = find_icon(name)) paint_icon(canvas, *icon, box, color);
  };
}

}  // namespace kc::ui_icons
