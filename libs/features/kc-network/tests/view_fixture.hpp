// The page's builders over the real theme context of a test application, and
// helpers that read their trees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kc/network/view_context.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/element.hpp"

namespace kc::network::testing {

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

// The text without the isolates that values are wrapped in.
inline std::string plain(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2066") || rest.starts_with("\u2069")) {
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

inline bool contains_text(const ui::Element& element, std::string_view text) {
  for (const std::string& t : texts(element)) {
    if (t == text) return true;
  }
  return false;
}

}  // namespace kc::network::testing
