// Looking into built element trees: an element by id, the texts in tree
// order, and a click on a control as the pointer dispatch would make it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kc/ui/element.hpp"

namespace kc::ui::testing {

// The element with that id, or null.
inline const Element* find_id(const Element& root, std::string_view id) {
  if (root.id == id) return &root;
  for (const Element& child : root.children) {
    if (const Element* found = find_id(child, id)) return found;
  }
  return nullptr;
}

// The texts with the directional isolates (U+2066 ... U+2069) taken out.
inline std::string without_isolates(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2066") || rest.starts_with("\u2067") || rest.starts_with("\u2068") ||
        rest.starts_with("\u2069")) {
      i += 3;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// Every text in the tree, in tree order, isolates taken out.
inline void collect_texts(const Element& root, std::vector<std::string>& out) {
  if (root.kind == ElementKind::Text) out.push_back(without_isolates(root.text));
  for (const Element& child : root.children) collect_texts(child, out);
}
inline std::vector<std::string> texts(const Element& root) {
  std::vector<std::string> out;
  collect_texts(root, out);
  return out;
}
inline bool has_text(const Element& root, std::string_view text) {
  for (const std::string& t : texts(root)) {
    if (t == text) return true;
  }
  return false;
}

// The text element holding exactly `text` (isolates taken out), or null.
inline const Element* find_text(const Element& root, std::string_view text) {
  if (root.kind == ElementKind::Text && without_isolates(root.text) == text) return &root;
  for (const Element& child : root.children) {
    if (const Element* found = find_text(child, text)) return found;
  }
  return nullptr;
}

// Whether the control takes clicks now.
inline bool clickable(const Element& element) { return element.interaction && element.interaction->clickable(); }

// Runs the element's click handler; false when it takes none.
inline bool click(const Element& element) {
  if (!clickable(element)) return false;
  element.interaction->on_click();
  return true;
}

// Whether a widget without an id (the spinner of a busy control) sits among
// the element's direct children.
inline bool holds_spinner(const Element& element) {
  for (const Element& child : element.children) {
    if (child.kind == ElementKind::Widget && child.id.empty()) return true;
  }
  return false;
}

}  // namespace kc::ui::testing
