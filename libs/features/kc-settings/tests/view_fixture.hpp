// The page's builders over the real theme context of a test application, and
// helpers that look into the trees they build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kc/settings/settings_view.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/element.hpp"

namespace kc::settings::testing {

struct Language {
  bool arabic = false;
  bool dark = false;
};

class ViewFixture {
public:
  explicit ViewFixture(Language language = {}) {
    ui_theme::apply_locale_font(language.arabic ? i18n::Locale::Ar : i18n::Locale::En, theme_);
    ui_theme::apply_theme(language.dark, theme_);
    locale_ = language.arabic ? i18n::Locale::Ar : i18n::Locale::En;
  }
  [[nodiscard]] ViewContext context() const { return {theme_, locale_}; }
  [[nodiscard]] ui_theme::Palette palette() const { return ui_theme::palette_for(theme_); }
  [[nodiscard]] ui_theme::ThemeContext& theme() { return theme_; }

private:
  ui_runtime::testing::Harness harness_;
  ui_theme::AppThemeContext theme_{harness_.app};
  i18n::Locale locale_ = i18n::Locale::En;
};

// The element with that id, or null.
inline const ui::Element* find_id(const ui::Element& root, std::string_view id) {
  if (root.id == id) return &root;
  for (const ui::Element& child : root.children) {
    if (const ui::Element* found = find_id(child, id)) return found;
  }
  return nullptr;
}

// The text without the isolates that outside texts are wrapped in.
inline std::string plain(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2066") || rest.starts_with("\u2068") || rest.starts_with("\u2069")) {
      i += 3;
      continue;
    }
    out += text[i++];
  }
  return out;
}

inline void collect_texts(const ui::Element& element, std::vector<std::string>& out) {
  if (element.kind == ui::ElementKind::Text) out.push_back(plain(element.text));
  for (const ui::Element& child : element.children) collect_texts(child, out);
}
// Every text of the tree in tree order, isolates removed.
inline std::vector<std::string> texts(const ui::Element& element) {
  std::vector<std::string> out;
  collect_texts(element, out);
  return out;
}
inline bool has_text(const ui::Element& element, std::string_view text) {
  for (const std::string& t : texts(element)) {
    if (t == text) return true;
  }
  return false;
}
// The text element holding exactly `text`, or null.
inline const ui::Element* find_text(const ui::Element& root, std::string_view text) {
  if (root.kind == ui::ElementKind::Text && plain(root.text) == text) return &root;
  for (const ui::Element& child : root.children) {
    if (const ui::Element* found = find_text(child, text)) return found;
  }
  return nullptr;
}

// Runs the element's click handler; false when it has none or is disabled.
inline bool click(const ui::Element& element) {
  if (!element.interaction || !element.interaction->clickable()) return false;
  element.interaction->on_click();
  return true;
}

}  // namespace kc::settings::testing
