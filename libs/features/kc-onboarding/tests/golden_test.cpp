// The view against its committed golden images, in the light and dark theme,
// English left to right and Arabic right to left, in the area the shell gives
// it below the title bar of a window at its smallest size (see
// kc/ui-render/testing/golden.hpp for where the images land).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/onboarding/onboarding.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/testing/golden.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/preferences.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui-theme/palette.hpp"

namespace kc::onboarding {
namespace {

constexpr ui::Size kSize{860, 552};

struct Variant {
  bool dark;
  bool arabic;
  float scale = 1;

  [[nodiscard]] std::string name() const {
    std::string out = std::string("onboarding") + (dark ? "-dark" : "-light") + (arabic ? "-rtl" : "-ltr");
    if (scale != 1) out += "-x1.5";
    return out;
  }
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name(); }

class OnboardingGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(OnboardingGolden, MatchesItsGolden) {
  const Variant& v = GetParam();
  auto golden = ui_render::testing::golden_renderer();
  ASSERT_TRUE(golden.has_value());
  ui_render::OffscreenRenderer& renderer = golden->renderer;

  ui_runtime::testing::Harness h;
  const i18n::Locale locale = v.arabic ? i18n::Locale::Ar : i18n::Locale::En;
  ui_theme::AppThemeContext theme(h.app);
  ui_services::set_locale_global(h.app, locale);
  ui_theme::apply_locale_font(locale, theme);
  ui_theme::apply_theme(v.dark, theme);
  const ui_runtime::Entity<Onboarding> view = new_onboarding(h.app, locale);
  auto window = h.app.open_window({}, [](ui_runtime::App&, ui_runtime::Window&) {
    return [](ui_runtime::App&, ui_runtime::Window&) { return ui::box(); };
  });
  ASSERT_TRUE(window.has_value());

  const auto image = renderer.render(
      [&](const ui_render::OffscreenOptions&) {
        // The shell's root around it: the language's family and the text colour.
        ui::Style style;
        style.width = ui::percent(100);
        style.height = ui::percent(100);
        const ui_theme::Theme* current = theme.theme();
        style.text.family = current ? current->font_family : std::string(ui_theme::kSansFamily);
        style.text.color = ui_theme::palette_for(theme).text_primary;
        return ui::box(std::move(style)).child(render_onboarding(view, **window, h.app));
      },
      ui_render::testing::golden_options(kSize, v.scale, v.dark, v.arabic));
  ASSERT_TRUE(image.has_value()) << sys::format_sys_error(image.error());
  ui_render::testing::expect_matches_golden(renderer, image->image, v.name());
}

INSTANTIATE_TEST_SUITE_P(Views, OnboardingGolden,
                         ::testing::Values(Variant{false, false}, Variant{true, false}, Variant{false, true},
                                           Variant{true, true}, Variant{false, true, 1.5f}));

}  // namespace
}  // namespace kc::onboarding
