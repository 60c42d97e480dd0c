// The whole window as the shell draws it, against its committed golden
// images: light and dark, English left to right and Arabic right to left, at
// scale 1 and 1.5, signed out (the title bar offers Sign in) and signed in
// under a name cut with "…" (see kc/ui-render/testing/golden.hpp for where
// the images land).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_agent.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/testing/golden.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/preferences.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "launch.hpp"
#include "shell.hpp"

namespace kc::ui_app {
namespace {

struct Variant {
  bool dark = false;
  bool arabic = false;
  float scale = 1;
  bool onboarding = false;
  bool signed_in = false;  // under a name too long for the header's button

  [[nodiscard]] std::string name() const {
    std::string out = std::string(onboarding  ? "onboarding"
                                  : signed_in ? "shell-signed-in"
                                              : "shell") +
                      (dark ? "-dark" : "-light") + (arabic ? "-rtl" : "-ltr");
    if (scale != 1) out += "-x1.5";
    return out;
  }
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name(); }

std::vector<Variant> variants() {
  std::vector<Variant> out;
  for (const bool dark : {false, true}) {
    for (const bool arabic : {false, true}) out.push_back({dark, arabic});
  }
  out.push_back({.dark = false, .arabic = false, .scale = 1.5f});
  out.push_back({.dark = true, .arabic = true, .scale = 1.5f});
  out.push_back({.dark = false, .arabic = false, .scale = 1, .onboarding = true});
  out.push_back({.dark = false, .arabic = false, .scale = 1, .signed_in = true});
  out.push_back({.dark = true, .arabic = true, .scale = 1, .signed_in = true});
  return out;
}

class ShellGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(ShellGolden, MatchesItsGolden) {
  const Variant& v = GetParam();
  auto golden = ui_render::testing::golden_renderer();
  ASSERT_TRUE(golden.has_value());
  ui_render::OffscreenRenderer& renderer = golden->renderer;

  auto account = std::make_shared<ui_services::testing::AccountFakes>();
  if (v.signed_in) account->keep_session_of({"7", "nour", "Nour Al-Huda, the longest display name on the server"});
  ui_runtime::testing::Harness h;
  h.platform.appearance = v.dark ? ui_runtime::Appearance::Dark : ui_runtime::Appearance::Light;
  LaunchOutcome outcome;
  h.app.update([&](ui_runtime::App& app) {
    launch_ui(app,
              {.page = std::nullopt,
               .locale = v.arabic ? i18n::Locale::Ar : i18n::Locale::En,
               .show_onboarding = v.onboarding,
               .appearance = i18n::Appearance::System},
              outcome, testing::stand_in_services(std::make_shared<testing::StandInAgent>(), account));
  });
  ASSERT_NE(outcome.window, nullptr);
  // A running agent has answered, and the account has checked its session.
  h.settle();
  outcome.window->render();
  ASSERT_NE(outcome.window->tree(), nullptr);

  // In the direction and root text the window itself lays out and paints with.
  ui_render::OffscreenOptions options =
      ui_render::testing::golden_options(kPreferredWindowSize, v.scale, v.dark, v.arabic);
  EXPECT_EQ(outcome.window->style().direction, options.direction);
  options.text = outcome.window->style().text;
  const auto frame = renderer.render([&](const ui_render::OffscreenOptions&) { return *outcome.window->tree(); }, options);
  ASSERT_TRUE(frame.has_value()) << sys::format_sys_error(frame.error());
  ui_render::testing::expect_matches_golden(renderer, frame->image, v.name());
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::ui_app
