// The pages in their main states against their committed golden images, in
// English left to right and Arabic right to left (see
// kc/ui-render/testing/golden.hpp for where the images land).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_units.hpp"
#include "kc/performance/optimizations_page.hpp"
#include "kc/performance/overview_page.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/testing/golden.hpp"
#include "kc/ui-services/testing/page_area.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "page_fixture.hpp"

namespace kc::performance {
namespace {

using namespace testing;
using ui_services::ConnectionState;
using ui_services::ConnectionView;
using ui_services::OperationOutcome;

// The readings are not whole, so the images show the rounding: 23.6 reads as 24%, 9 GiB and 300
// MiB is 9.29 and reads as 9.3, and 41 MiB and 300 KiB reads as 41.3.
const ipc::SystemSnapshot kLoad{23.6f, 9 * kGiB + 300 * kMiB, 16 * kGiB, 41 * kMiB + 300 * 1024};

// power-plan alone decides the mode here, because an AlreadyOptimal module does not count as
// active.
std::vector<ipc::ModuleInfo> modules_with_mode(bool on) {
  return {module("power-plan", on ? ModuleState::Active : ModuleState::Inactive),
          module("game-mode", ModuleState::AlreadyOptimal)};
}

// The agent's rows as it sends them, in a mix of states.
ipc::ModuleInfo listed(std::string id, ModuleState state, module_api::Descriptor d) {
  // Dashes turn into underscores in the key but not in the id: power-plan keeps its id and gets
  // the title key modules.power_plan.title.
  std::string key = "modules." + id;
  std::ranges::replace(key, '-', '_');
  return {id, key + ".title", key + ".description", d, state};
}

// The rows cover five states. The last one is a network module, which the optimizations page
// leaves out of its table.
std::vector<ipc::ModuleInfo> mixed_modules() {
  using enum module_api::Scope;
  return {
      listed("power-throttling", ModuleState::NeedsPermission,
             {System, Tier::Advanced, Evidence::B, Effect::RestartWindows, Category::Power}),
      listed("power-plan", ModuleState::Active,
             {User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::Power}),
      listed("game-mode", ModuleState::AlreadyOptimal,
             {User, Tier::Recommended, Evidence::A, Effect::Immediate, Category::System}),
      listed("pointer-precision", ModuleState::Inactive,
             {User, Tier::Expert, Evidence::C, Effect::Immediate, Category::Input}),
      listed("background-recording", ModuleState::Unsupported,
             {User, Tier::Recommended, Evidence::B, Effect::RestartGame, Category::Graphics}),
      listed("delivery-optimization", ModuleState::Inactive,
             {System, Tier::Recommended, Evidence::B, Effect::Immediate, Category::Network}),
  };
}

// The service status given here, together with the NeedsPermission row, brings the permission
// banner into the image.
ui::Element optimizations(ui_runtime::App& app) {
  return optimizations_view({.state = ConnectionState::Connected, .service = ipc::ServiceStatus{false, std::nullopt}},
                            mixed_modules(), MemoryIntegrity::Off, {}, app);
}

// The view is a function and not a finished element, because its texts and colours depend on the
// locale and theme that the test sets first.
struct PageCase {
  const char* name;
  ui::Size size;
  bool dark;
  std::function<ui::Element(ui_runtime::App&)> view;
};

// Each Variant points into this array, and variants() takes the first entry by index for the
// scaled image, so the order matters. The two optimizations entries share a name and are told
// apart by dark.
const PageCase kCases[] = {
    {"overview-on",
     {760, 560},
     false,
     [](ui_runtime::App& app) {
       return overview_view({.state = ConnectionState::Connected}, modules_with_mode(true), kLoad, app);
     }},
    {"overview-off",
     {760, 560},
     true,
     [](ui_runtime::App& app) {
       return overview_view({.state = ConnectionState::Connected}, modules_with_mode(false), kLoad, app);
     }},
    {"overview-disconnected",
     {760, 620},
     false,
     [](ui_runtime::App& app) {
       // Both reasons for a banner at once: the image shows the disconnect one, with the mode off
       // and dashes in the tiles.
       return overview_view({.state = ConnectionState::Disconnected, .outcome = OperationOutcome::Failed}, {},
                            std::nullopt, app);
     }},
    {"overview-failed",
     {760, 620},
     true,
     [](ui_runtime::App& app) {
       return overview_view({.state = ConnectionState::Connected, .outcome = OperationOutcome::Failed},
                            modules_with_mode(false), kLoad, app);
     }},
    {"optimizations", {760, 1400}, false, optimizations},
    {"optimizations", {760, 1400}, true, optimizations},
};

struct Variant {
  const PageCase* page;
  bool arabic;
  float scale = 1;

  // Names the golden image, so it has to differ between variants: the first page in Arabic at the
  // larger scale is overview-on-light-rtl-x1.5. The scale suffix is fixed text, shared by whatever
  // scale is not 1.
  [[nodiscard]] std::string name() const {
    std::string out = std::string(page->name) + (page->dark ? "-dark" : "-light") + (arabic ? "-rtl" : "-ltr");
    if (scale != 1) out += "-x1.5";
    return out;
  }
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter
// instead of its raw bytes.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name(); }

// Six pages in two directions and one scaled image make 13 variants.
std::vector<Variant> variants() {
  std::vector<Variant> out;
  for (const PageCase& c : kCases) {
    for (const bool arabic : {false, true}) out.push_back({&c, arabic});
  }
  out.push_back({&kCases[0], true, 1.5f});
  return out;
}

class PerformancePageGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(PerformancePageGolden, MatchesItsGolden) {
  const Variant& v = GetParam();
  auto golden = ui_render::testing::golden_renderer();
  ASSERT_TRUE(golden.has_value());
  // Refers into golden, which has to live until the comparison at the end.
  ui_render::OffscreenRenderer& renderer = golden->renderer;

  ui_runtime::testing::Harness h;
  ui_theme::AppThemeContext theme(h.app);
  const i18n::Locale locale = v.arabic ? i18n::Locale::Ar : i18n::Locale::En;
  // Locale, font and theme are set before rendering, since the callback below builds the page from
  // them.
  h.app.set_global(locale);
  ui_theme::apply_locale_font(locale, theme);
  ui_theme::apply_theme(v.page->dark, theme);

  // Darkness and direction go in twice, through the theme above and through these options, and the
  // two have to agree.
  const auto image = renderer.render(
      [&](const ui_render::OffscreenOptions&) {
        return ui_services::testing::page_area(theme, v.page->size, v.page->view(h.app));
      },
      ui_render::testing::golden_options(v.page->size, v.scale, v.page->dark, v.arabic));
  ASSERT_TRUE(image.has_value()) << sys::format_sys_error(image.error());
  ui_render::testing::expect_matches_golden(renderer, image->image, v.name());
}

INSTANTIATE_TEST_SUITE_P(Pages, PerformancePageGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::performance
