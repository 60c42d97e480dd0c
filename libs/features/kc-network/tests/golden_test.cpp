// The page in each of its states against its committed golden images, in the
// light and dark theme and in both directions, English left to right and
// Arabic right to left (see kc/ui-render/testing/golden.hpp for where the
// images land).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kc/network/network_view.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/testing/golden.hpp"
#include "kc/ui-services/testing/page_area.hpp"
#include "samples.hpp"
#include "view_fixture.hpp"

namespace kc::network {
namespace {

struct PageFixture {
  const char* name;
  ui::Size size;
  std::optional<ipc::NetSample> (*sample)();
};

std::optional<ipc::NetSample> no_sample() { return std::nullopt; }
std::optional<ipc::NetSample> offline() { return testing::offline_sample(); }
std::optional<ipc::NetSample> wifi() { return testing::wifi_sample(); }
std::optional<ipc::NetSample> ethernet_without_traffic() { return testing::ethernet_sample(); }

const PageFixture kFixtures[] = {
    {"starting", {760, 400}, no_sample},
    {"offline", {760, 400}, offline},
    {"wifi", {760, 1180}, wifi},
    {"ethernet", {760, 940}, ethernet_without_traffic},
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
        return ui_services::testing::page_area(fixture.theme(), v.fixture->size,
                                               network_page_view(v.fixture->sample(), {}, fixture.context()));
      },
      ui_render::testing::golden_options(v.fixture->size, v.scale, v.dark, v.arabic));
  ASSERT_TRUE(frame_image.has_value()) << sys::format_sys_error(frame_image.error());
  ui_render::testing::expect_matches_golden(renderer, frame_image->image, v.name());
}

INSTANTIATE_TEST_SUITE_P(Pages, NetworkPageGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::network
