// Every component view against its committed golden image, in the light and
// dark theme and in both directions, and the sparkline also at 150 % (see
// kc/ui-render/testing/golden.hpp for where the images land).
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "component_fixtures.hpp"
#include "fake_context.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/testing/golden.hpp"
#include "kc/ui-theme/appearance.hpp"

namespace kc::ui_theme {
namespace {

struct Variant {
  const fixtures::Fixture* fixture;
  bool dark;
  bool rtl;
  float scale = 1;

  [[nodiscard]] std::string name() const {
    return std::string(fixture->name) + (dark ? "-dark" : "-light") + (rtl ? "-rtl" : "-ltr") +
           (scale == 1 ? "" : "-x" + std::to_string(scale).substr(0, 3));
  }
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name(); }

std::vector<Variant> variants() {
  std::vector<Variant> out;
  for (const fixtures::Fixture& f : fixtures::component_fixtures()) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) out.push_back({&f, dark, rtl});
    }
    // Its line, baseline and ticks are drawn in code, not laid out: they must grow with the scale too.
    if (std::string_view(f.name) == "sparkline") {
      out.push_back({&f, false, false, 1.5f});
      out.push_back({&f, true, true, 1.5f});
    }
  }
  return out;
}

class ComponentGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(ComponentGolden, MatchesItsGolden) {
  const Variant& v = GetParam();
  const std::string name = v.name();
  auto text = ui_render::TextSystem::create();
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE((*text)->has_bundled_fonts());
  auto renderer = ui_render::OffscreenRenderer::create(**text);
  ASSERT_TRUE(renderer.has_value()) << sys::format_sys_error(renderer.error());

  testing::FakeContext context;
  apply_locale_font(v.rtl ? i18n::Locale::Ar : i18n::Locale::En, context);
  apply_theme(v.dark, context);
  const ui_render::OffscreenOptions options{
      .size = v.fixture->size,
      .scale = v.scale,
      .theme = v.dark ? ui_render::Theme::Dark : ui_render::Theme::Light,
      .direction = v.rtl ? ui::ReadingDirection::RightToLeft : ui::ReadingDirection::LeftToRight,
  };
  const auto frame =
      renderer->render([&](const ui_render::OffscreenOptions&) { return v.fixture->build(context); }, options);
  ASSERT_TRUE(frame.has_value()) << sys::format_sys_error(frame.error());
  ui_render::testing::expect_matches_golden(*renderer, frame->image, name);
}

INSTANTIATE_TEST_SUITE_P(Components, ComponentGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::ui_theme
