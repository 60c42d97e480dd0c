// The element tree a view builds on every render.
//
// Trees are plain values, built on the UI thread, laid out, painted and then
// dropped at the next render; nothing in them survives a rebuild except what
// is keyed by an element's id (scroll offsets here, pointer state in the
// window host). A layout keeps pointers into the tree it was made from, so the
// tree must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kc/ui/element_text.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/interaction.hpp"
#include "kc/ui/style.hpp"

namespace kc::ui {

class Canvas;  // the drawing surface of the renderer
class TextMeasurer;
struct LayoutBox;
struct PaintOptions;

enum class ElementKind : std::uint8_t {
  Box,     // a flex container
  Text,    // the element's text, in the inherited text style
  Icon,    // a named icon, a square of the text size unless sized
  Canvas,  // drawn by its paint callback into its bounds
  Widget,  // a control; lays out like a box, its content size comes from the widget when it has no children
};

// A control's behaviour, shared by the element that shows it.
class Widget {
public:
  virtual ~Widget() = default;
  // Content size in device pixels of a widget element without children.
  [[nodiscard]] virtual Size content_size(TextMeasurer& measurer, float scale) const = 0;
  // Draws the control over its box's background and border, before its children.
  virtual void paint(Canvas& canvas, const LayoutBox& box, const PaintOptions& options) const;
  // Draws over its children, once they are painted (and their clip is gone).
  virtual void paint_over(Canvas& canvas, const LayoutBox& box, const PaintOptions& options) const;
  // True when what it draws changes with time alone (a spinner): the window
  // paints its box again at every display frame while it shows, without
  // building or laying out the tree anew.
  [[nodiscard]] virtual bool needs_animation_frames() const { return false; }
};

// Draws into the element's border box. Lengths the callback chooses itself (a
// 1 px line) are logical: it multiplies them by the scale, the device pixels
// of one logical pixel, so they look the same at every DPI.
using PaintCallback = std::function<void(Canvas&, const Rect& bounds, float scale)>;

struct Element {
  ElementKind kind = ElementKind::Box;
  std::string id{};  // empty: none; ids are unique within a tree
  Style style{};
  ElementText text{};  // Text: the content (UTF-8); Icon: the icon's name
  PaintCallback paint{};
  std::shared_ptr<const Widget> widget{};
  std::vector<Element> children{};
  std::shared_ptr<const Interaction> interaction{};  // none: the pointer passes through to the ancestors

  Element& with_id(std::string value) & {
    id = std::move(value);
    return *this;
  }
  Element&& with_id(std::string value) && { return std::move(with_id(std::move(value))); }
  Element& child(Element value) & {
    children.push_back(std::move(value));
    return *this;
  }
  Element&& child(Element value) && { return std::move(child(std::move(value))); }
  Element& with_interaction(Interaction value) & {
    interaction = std::make_shared<const Interaction>(std::move(value));
    return *this;
  }
  Element&& with_interaction(Interaction value) && { return std::move(with_interaction(std::move(value))); }
};

[[nodiscard]] inline Element box(Style style = {}) {
  return Element{.kind = ElementKind::Box, .style = std::move(style)};
}
[[nodiscard]] inline Element text(ElementText content, Style style = {}) {
  return Element{.kind = ElementKind::Text, .style = std::move(style), .text = std::move(content)};
}
[[nodiscard]] inline Element icon(ElementText name, Style style = {}) {
  return Element{.kind = ElementKind::Icon, .style = std::move(style), .text = std::move(name)};
}
[[nodiscard]] inline Element canvas(PaintCallback paint, Style style = {}) {
  return Element{.kind = ElementKind::Canvas, .style = std::move(style), .paint = std::move(paint)};
}
[[nodiscard]] inline Element widget(std::shared_ptr<const Widget> behaviour, Style style = {}) {
  return Element{.kind = ElementKind::Widget, .style = std::move(style), .widget = std::move(behaviour)};
}

}  // namespace kc::ui
