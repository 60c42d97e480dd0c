// A test application with the real theme context in one language and theme,
// for the tests of views that take the theme and the language as arguments.
#pragma once

#include "kc/i18n/locale.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/palette.hpp"

namespace kc::ui_services::testing {

struct Language {
  bool arabic = false;
  bool dark = false;
};

class ThemedApp {
public:
  explicit ThemedApp(Language language = {})
      : locale_(language.arabic ? i18n::Locale::Ar : i18n::Locale::En) {
    ui_theme::apply_locale_font(locale_, theme_);
    ui_theme::apply_theme(language.dark, theme_);
  }
  [[nodiscard]] ui_theme::Palette palette() const { return ui_theme::palette_for(theme_); }
  [[nodiscard]] ui_theme::ThemeContext& theme() { return theme_; }

protected:
  ui_runtime::testing::Harness harness_;
  ui_theme::AppThemeContext theme_{harness_.app};
  i18n::Locale locale_;
};

}  // namespace kc::ui_services::testing
