// The page in two of its states against its committed golden images, in the
// light and dark theme and in both directions, English left to right and
// Arabic right to left (see kc/ui-render/testing/golden.hpp for where the
// images land).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/settings/settings_view.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/testing/golden.hpp"
#include "kc/ui-services/testing/page_area.hpp"
#include "view_fixture.hpp"

namespace kc::settings {
namespace {

struct PageFixture {
  const char* name;
  SettingsPageView (*view)(bool arabic);
};

// Signed in, starting with Windows, the service current, Arabic or English chosen.
SettingsPageView signed_in(bool arabic) {
  return {.account = {.kind = AccountView::Kind::SignedIn,
                      .display_name = arabic ? "نور الهدى" : "Nour Haddad",
                      .username = "nour_h"},
          .service = {.status = ipc::ServiceStatus{true, "0.2.0"}},
          .start_with_windows = true,
          .locale = arabic ? i18n::Locale::Ar : i18n::Locale::En,
          .appearance = i18n::Appearance::System};
}

// A denied sign-in, a failed startup change and a refused elevation prompt.
SettingsPageView troubled(bool arabic) {
  return {.account = {.kind = AccountView::Kind::SignedOut, .notice_key = "account.error_denied"},
          .service = {.status = ipc::ServiceStatus{false, std::nullopt},
                      .outcome = ui_services::OperationOutcome::Declined},
          .start_with_windows = false,
          .startup_failed = true,
          .locale = arabic ? i18n::Locale::Ar : i18n::Locale::En,
          .appearance = i18n::Appearance::Dark};
}

const PageFixture kFixtures[] = {{"signed-in", signed_in}, {"troubled", troubled}};
constexpr ui::Size kSize{760, 1480};

struct Variant {
  const PageFixture* fixture;
  bool dark;
  bool arabic;
  float scale = 1;

  [[nodiscard]] std::string name() const {
    std::string out =
        "settings-" + std::string(fixture->name) + (dark ? "-dark" : "-light") + (arabic ? "-rtl" : "-ltr");
    if (scale != 1) out += "-x1.5";
    return out;
  }
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name(); }

std::vector<Variant> variants() {
  std::vector<Variant> out;
  for (const PageFixture& f : kFixtures) {
    for (const bool dark : {false, true}) {
      for (const bool arabic : {false, true}) out.push_back({&f, dark, arabic});
    }
  }
  out.push_back({&kFixtures[1], false, true, 1.5f});
  return out;
}

class SettingsPageGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(SettingsPageGolden, MatchesItsGolden) {
  const Variant& v = GetParam();
  auto golden = ui_render::testing::golden_renderer();
  ASSERT_TRUE(golden.has_value());
  ui_render::OffscreenRenderer& renderer = golden->renderer;

  testing::ViewFixture fixture({.arabic = v.arabic, .dark = v.dark});
  const auto image = renderer.render(
      [&](const ui_render::OffscreenOptions&) {
        return ui_services::testing::page_area(fixture.theme(), kSize,
                                               settings_page_view(v.fixture->view(v.arabic), fixture.context()));
      },
      ui_render::testing::golden_options(kSize, v.scale, v.dark, v.arabic));
  ASSERT_TRUE(image.has_value()) << sys::format_sys_error(image.error());
  ui_render::testing::expect_matches_golden(renderer, image->image, v.name());
}

INSTANTIATE_TEST_SUITE_P(Pages, SettingsPageGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::settings
