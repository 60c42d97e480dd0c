// Looking into element trees that the shell builds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ui/element.hpp"

namespace kc::ui_app::testing {

// The element with that id, or null.
inline const ui::Element* find_id(const ui::Element& root, std::string_view id) {
  if (root.id == id) return &root;
  for (const ui::Element& child : root.children) {
    if (const ui::Element* found = find_id(child, id)) return found;
  }
  return nullptr;
}

// Every text in the tree, in tree order.
inline void collect_texts(const ui::Element& root, std::vector<std::string>& out) {
  if (root.kind == ui::ElementKind::Text) out.push_back(root.text);
  for (const ui::Element& child : root.children) collect_texts(child, out);
}
inline std::vector<std::string> texts(const ui::Element& root) {
  std::vector<std::string> out;
  collect_texts(root, out);
  return out;
}
inline bool has_text(const ui::Element& root, std::string_view text) {
  for (const std::string& t : texts(root)) {
    if (t == text) return true;
  }
  return false;
}

// Runs the element's click handler; false when it has none.
inline bool click(const ui::Element& element) {
  if (!element.interaction || !element.interaction->clickable()) return false;
  element.interaction->on_click();
  return true;
}

}  // namespace kc::ui_app::testing
