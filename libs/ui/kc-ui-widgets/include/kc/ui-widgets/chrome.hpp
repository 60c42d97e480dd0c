// The window's frame: title bar, sidebar and scroll view.
//
// Same rules as the controls: built from the state given, coloured by the
// theme's roles, mirrored under right-to-left. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kc/ui-widgets/control.hpp"
#include "kc/ui/scroll.hpp"

namespace kc::ui_widgets {

struct SidebarItem {
  std::string id;
  ui::ElementText label;
  std::string icon;  // an icon name
  bool selected = false;
  std::function<void()> on_click{};
};

struct SidebarProps {
  std::string id;
  std::vector<SidebarItem> items;
  std::optional<ui::Element> footer{};  // under the items, at the bottom
  const PointerTargets* pointer = nullptr;
};
// A full-height column with a border on its inner edge (the right one, or the
// left under right-to-left); callers set its width.
[[nodiscard]] ui::Element sidebar(const ui_theme::ThemeContext& context, SidebarProps props);

struct TitleBarProps {
  std::string id = "title-bar";
  ui::Element content{};   // grows over the width left by the caption buttons
  bool maximized = false;  // the middle button restores instead
  const PointerTargets* pointer = nullptr;
  std::function<void()> on_minimize{};
  std::function<void()> on_maximize{};  // also restores
  std::function<void()> on_close{};
};
// Ids of the caption buttons.
inline constexpr std::string_view kMinimizeId = "caption-minimize";
inline constexpr std::string_view kMaximizeId = "caption-maximize";
inline constexpr std::string_view kCloseId = "caption-close";
// Drags the window wherever no control sits on it (the frame hit test of the
// runtime reads its Caption area);
// callers set its height.
[[nodiscard]] ui::Element title_bar(const ui_theme::ThemeContext& context, TitleBarProps props);

// Scrolls its content, keeping the offset under its id. Vertically it fills
// the space it is given and its thumb shows in a gutter on the end side while
// the content is taller; horizontally it is as tall as its content and its
// thumb lies along the bottom while the content is wider (a table at a narrow
// width), the view starting at the reading start. The thumb can be dragged.
[[nodiscard]] ui::Element scroll_view(const ui_theme::ThemeContext& context, std::string id, ui::Element content,
                                      ui::ScrollAxis axis = ui::ScrollAxis::Vertical);

}  // namespace kc::ui_widgets
