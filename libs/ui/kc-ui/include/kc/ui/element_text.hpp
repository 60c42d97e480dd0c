// The text an element shows (or, for an icon, the icon's name).
//
// Most texts of a view are found, not made: a catalogue's text lives as long
// as the program, so an element may borrow it instead of copying it on every
// build. An ElementText is one of three: its own copy (what a string given
// to it becomes), a borrowed view of text that outlives every tree (a
// catalogue's, a literal's), or a copy shared with other elements. Plain
// value; copying a borrowed or shared text copies no characters.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kc::ui {

class ElementText {
public:
  ElementText() = default;
  // Implicit, so that a view passes a string wherever it passes a text; copied
  // unless moved in.
  ElementText(std::string text) : text_(std::move(text)) {}
  ElementText(std::string_view text) : text_(std::string(text)) {}
  ElementText(const char* text) : text_(std::string(text)) {}

  // `text` must outlive every tree that shows it.
  [[nodiscard]] static ElementText borrowed(std::string_view text) {
    ElementText out;
    out.text_ = text;
    return out;
  }
  [[nodiscard]] static ElementText shared(std::shared_ptr<const std::string> text) {
    ElementText out;
    if (text) out.text_ = std::move(text);
    return out;
  }

  [[nodiscard]] std::string_view view() const {
    switch (text_.index()) {
      case 0: return std::get<0>(text_);
      case 1: return std::get<1>(text_);
      default: return *std::get<2>(text_);
    }
  }
  operator std::string_view() const { return view(); }
  [[nodiscard]] std::string str() const { return std::string(view()); }

  [[nodiscard]] bool empty() const { return view().empty(); }
  [[nodiscard]] std::size_t size() const { return view().size(); }
  [[nodiscard]] std::string_view substr(std::size_t from, std::size_t count = std::string_view::npos) const {
    return view().substr(from, count);
  }
  // True when the element holds no characters of its own.
  [[nodiscard]] bool borrowed() const { return text_.index() == 1; }
  [[nodiscard]] bool shares_copy() const { return text_.index() == 2; }

  friend bool operator==(const ElementText& a, const ElementText& b) { return a.view() == b.view(); }
  friend bool operator==(const ElementText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ElementText& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const ElementText& a, const std::string& b) { return a.view() == b; }

  // For log lines and test failure messages.
  friend std::ostream& operator<<(std::ostream& out, const ElementText& text);

private:
  std::variant<std::string, std::string_view, std::shared_ptr<const std::string>> text_;
};

}  // namespace kc::ui
