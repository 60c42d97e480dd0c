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

// The page area around the page: the window background, the theme's font and text colour.
ui::Element frame(testing::ViewFixture& fixture, ui::Size size, ui::Element page) {
  ui::Style style;
  style.min_height = ui::px(size.height);
  style.padding = ui::Edges::all(ui::rem(1.5f));
  style.background = fixture.palette().background;
  style.grow = 1;
  const ui_theme::Theme* theme = fixture.theme().theme();
  style.text.family = theme ? theme->font_family : std::string(ui_theme::kSansFamily);
  style.text.color = fixture.palette().text_primary;
  return ui::box(std::move(style)).child(std::move(page));
}

class NetworkPageGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(NetworkPageGolden, MatchesItsGolden) {
  const Variant& v = GetParam();
  auto text = ui_render::TextSystem::create();
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE((*text)->has_bundled_fonts());
  auto renderer = ui_render::OffscreenRenderer::create(**text);
  ASSERT_TRUE(renderer.has_value()) << sys::format_sys_error(renderer.error());

  testing::ViewFixture fixture({.arabic = v.arabic, .dark = v.dark});
  const ui_render::OffscreenOptions options{
      .size = v.fixture->size,
      .scale = v.scale,
      .theme = v.dark ? ui_render::Theme::Dark : ui_render::Theme::Light,
      .direction = v.arabic ? ui::ReadingDirection::RightToLeft : ui::ReadingDirection::LeftToRight,
  };
  const auto frame_image = renderer->render(
      [&](const ui_render::OffscreenOptions&) {
        return frame(fixture, v.fixture->size, network_page_view(v.fixture->sample(), {}, fixture.context()));
      },
      options);
  ASSERT_TRUE(frame_image.has_value()) << sys::format_sys_error(frame_image.error());
  ui_render::testing::expect_matches_golden(*renderer, frame_image->image, v.name());
}

INSTANTIATE_TEST_SUITE_P(Pages, NetworkPageGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::network
