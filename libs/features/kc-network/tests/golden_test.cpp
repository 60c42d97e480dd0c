// The page in each of its states against its committed golden images, in the
// light and dark theme and in both directions, English left to right and
// Arabic right to left (see kc/ui-render/testing/golden.hpp for where the
// images land).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/network/network_page.hpp"
#include "kc/network/network_view.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/testing/golden.hpp"
#include "kc/ui-services/testing/page_area.hpp"
#include "samples.hpp"
#include "view_fixture.hpp"

namespace kc::network {
namespace {

using module_api::ModuleState;

// The network optimization as the agent lists it, in the given state.
std::vector<ipc::ModuleInfo> delivery_optimization(ModuleState state) {
  return {{"delivery-optimization",
           "modules.delivery_optimization.title",
           "modules.delivery_optimization.description",
           {module_api::Scope::System, module_api::Tier::Recommended, module_api::Evidence::B,
            module_api::Effect::Immediate, module_api::Category::Network},
           state}};
}

constexpr ipc::ServiceStatus kServiceReady{true, "0.2.0"};

struct PageFixture {
  const char* name;
  ui::Size size;
  std::optional<ipc::NetSample> (*sample)();
  // What the connection holds beside the sample, for the network optimizations.
  ModuleState module;
  ipc::ServiceStatus service;
};

std::optional<ipc::NetSample> no_sample() { return std::nullopt; }
std::optional<ipc::NetSample> offline() { return testing::offline_sample(); }
std::optional<ipc::NetSample> wifi() { return testing::wifi_sample(); }
std::optional<ipc::NetSample> ethernet_without_traffic() { return testing::ethernet_sample(); }
// Names from the system with nowhere to break: each caption is cut on its line.
std::optional<ipc::NetSample> long_names() {
  ipc::NetSample s = testing::ethernet_sample();
  s.connection->adapter = "Realtek" + std::string(113, 'X');
  s.connection->driver_provider = "Realtek" + std::string(113, 'P');
  return s;
}

const PageFixture kFixtures[] = {
    {"starting", {760, 560}, no_sample, ModuleState::Inactive, kServiceReady},
    {"offline", {760, 560}, offline, ModuleState::Active, kServiceReady},
    // The service is missing and the module needs it: the permission banner.
    {"wifi", {760, 1480}, wifi, ModuleState::NeedsPermission, {false, std::nullopt}},
    // An older service: the banner offers its update.
    {"ethernet", {760, 1200}, ethernet_without_traffic, ModuleState::Active, {true, "0.1.0"}},
    {"long-names", {760, 760}, long_names, ModuleState::Active, kServiceReady},
};

struct Variant {
  const PageFixture* fixture;
  bool dark;
  bool arabic;
  float scale = 1;

  [[nodiscard]] std::string name() const {
    std::string out = std::string(fixture->name) + (dark ? "-dark" : "-light") + (arabic ? "-rtl" : "-ltr");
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
  out.push_back({&kFixtures[2], false, true, 1.5f});
  return out;
}

class NetworkPageGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(NetworkPageGolden, MatchesItsGolden) {
  const Variant& v = GetParam();
  auto golden = ui_render::testing::golden_renderer();
  ASSERT_TRUE(golden.has_value());
  ui_render::OffscreenRenderer& renderer = golden->renderer;

  testing::ViewFixture fixture({.arabic = v.arabic, .dark = v.dark});
  const auto frame_image = renderer.render(
      [&](const ui_render::OffscreenOptions&) {
        const std::vector<ipc::ModuleInfo> modules = delivery_optimization(v.fixture->module);
        const ui_services::ConnectionView connection{.state = ui_services::ConnectionState::Connected,
                                                     .service = v.fixture->service};
        return ui_services::testing::page_area(
            fixture.theme(), v.fixture->size,
            network_page_view(v.fixture->sample(), network_optimizations(modules, connection, fixture.app()),
                              fixture.context()));
      },
      ui_render::testing::golden_options(v.fixture->size, v.scale, v.dark, v.arabic));
  ASSERT_TRUE(frame_image.has_value()) << sys::format_sys_error(frame_image.error());
  ui_render::testing::expect_matches_golden(renderer, frame_image->image, v.name());
}

INSTANTIATE_TEST_SUITE_P(Pages, NetworkPageGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::network
