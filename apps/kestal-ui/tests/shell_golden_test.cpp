// The whole window as the shell draws it, against its committed golden
// images: light and dark, English left to right and Arabic right to left, at
// scale 1 and 1.5, signed out (the title bar offers Sign in) and signed in
// under a name cut with "…", and the Optimizations and Network pages in a
// window at its minimum size, where every column of their tables shows (see
// kc/ui-render/testing/golden.hpp for where the images land).
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
#include "samples.hpp"
#include "shell.hpp"

namespace kc::ui_app {
namespace {

struct Variant {
  bool dark = false;
  bool arabic = false;
  float scale = 1;
  bool onboarding = false;
  bool signed_in = false;      // under a name too long for the header's button
  const char* page = nullptr;  // "--page": at the window's minimum size

  [[nodiscard]] std::string name() const {
    std::string out = std::string(onboarding  ? "onboarding"
                                  : signed_in ? "shell-signed-in"
                                  : page      ? std::string("minimum-") + page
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
  for (const char* page : {"optimizations", "network"}) {
    out.push_back({.dark = false, .arabic = false, .page = page});
    out.push_back({.dark = true, .arabic = true, .page = page});
  }
  return out;
}

// Rows of the Optimizations page in a mix of states, one of them a network module.
std::vector<ipc::ModuleInfo> listed_modules() {
  using namespace module_api;
  return {
      {"power-plan",
       "modules.power_plan.title",
       "modules.power_plan.description",
       {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Power},
       ModuleState::Active},
      {"game-mode",
       "modules.game_mode.title",
       "modules.game_mode.description",
       {Scope::User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::System},
       ModuleState::AlreadyOptimal},
      {"power-throttling",
       "modules.power_throttling.title",
       "modules.power_throttling.description",
       {Scope::System, Tier::Advanced, Evidence::B, Effect::RestartWindows, Category::Power},
       ModuleState::Inactive},
      {"delivery-optimization",
       "modules.delivery_optimization.title",
       "modules.delivery_optimization.description",
       {Scope::System, Tier::Recommended, Evidence::B, Effect::Immediate, Category::Network},
       ModuleState::Inactive},
  };
}

class ShellGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(ShellGolden, MatchesItsGolden) {
  const Variant& v = GetParam();
  auto golden = ui_render::testing::golden_renderer();
  ASSERT_TRUE(golden.has_value());
  ui_render::OffscreenRenderer& renderer = golden->renderer;

  auto account = std::make_shared<ui_services::testing::AccountFakes>();
  if (v.signed_in) account->keep_session_of({"7", "nour", "Nour Al-Huda, the longest display name on the server"});
  auto agent = std::make_shared<testing::StandInAgent>();
  if (v.page) {
    agent->modules = listed_modules();
    agent->net = network::testing::ethernet_sample();
  }
  ui_runtime::testing::Harness h;
  h.platform.appearance = v.dark ? ui_runtime::Appearance::Dark : ui_runtime::Appearance::Light;
  LaunchOutcome outcome;
  h.app.update([&](ui_runtime::App& app) {
    launch_ui(app,
              {.page = v.page ? std::optional<std::string>(v.page) : std::nullopt,
               .locale = v.arabic ? i18n::Locale::Ar : i18n::Locale::En,
               .show_onboarding = v.onboarding,
               .appearance = i18n::Appearance::System},
              outcome, testing::stand_in_services(agent, account));
  });
  ASSERT_NE(outcome.window, nullptr);
  // A running agent has answered, and the account has checked its session.
  h.settle();
  if (v.page) {
    // The next refresh brings the measurements of the page now shown.
    h.advance(std::chrono::seconds(5));
    h.settle();
  }
  outcome.window->render();
  ASSERT_NE(outcome.window->tree(), nullptr);

  // In the direction and root text the window itself lays out and paints with.
  const ui::Size size = v.page ? kMinimumWindowSize : kPreferredWindowSize;
  ui_render::OffscreenOptions options = ui_render::testing::golden_options(size, v.scale, v.dark, v.arabic);
  EXPECT_EQ(outcome.window->style().direction, options.direction);
  options.text = outcome.window->style().text;
  const auto render = [&] {
    return renderer.render([&](const ui_render::OffscreenOptions&) { return *outcome.window->tree(); }, options);
  };
  if (v.page) {
    // The page scrolled down to the bottom of its table, where the table's
    // own thumb would run if it had to scroll sideways.
    const auto first = render();
    ASSERT_TRUE(first.has_value()) << sys::format_sys_error(first.error());
    const std::string table = v.page == std::string_view("network") ? "network-quality-table" : "module-table";
    const auto entry = std::ranges::find(first->layout, table, &ui_render::LayoutEntry::id);
    ASSERT_NE(entry, first->layout.end());
    options.scroll.set(std::string("page-scroll-") + v.page, entry->bounds.bottom() + 16 - size.height);
  }
  const auto frame = render();
  ASSERT_TRUE(frame.has_value()) << sys::format_sys_error(frame.error());
  ui_render::testing::expect_matches_golden(renderer, frame->image, v.name());
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::ui_app
