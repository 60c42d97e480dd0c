// The page's builders over the real theme context of a test application, and
// helpers that look into the trees they build.
#pragma once

#include "kc/settings/settings_view.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/element.hpp"
#include "kc/ui/testing/tree.hpp"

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

using ui::testing::click;
using ui::testing::find_id;
using ui::testing::find_text;
using ui::testing::has_text;
using ui::testing::texts;
using ui::testing::without_isolates;

}  // namespace kc::settings::testing
