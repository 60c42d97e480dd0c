// Every component view against its committed golden image, in the light and
// dark theme and in both directions. The rendered image always lands in
// golden-output/ beside the test executable; a failing comparison adds
// <name>.diff.png there (differing pixels red over a faded golden). To accept
// a change on purpose, copy the rendered images over tests/goldens/.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component_fixtures.hpp"
#include "fake_context.hpp"
#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-theme/appearance.hpp"

namespace kc::ui_theme {
namespace {

// Font rasterisers round differently: a channel may be this far off, and this
// share of the pixels may differ, before an image counts as changed.
constexpr int kChannelTolerance = 40;
constexpr double kPixelShare = 0.002;

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The number of differing pixels, and the golden with them marked.
std::size_t mark_differences(const ui_render::Image& actual, ui_render::Image& golden) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i + 3 < golden.bgra.size(); i += 4) {
    int worst = 0;
    for (std::size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(golden.bgra[i + c] - actual.bgra[i + c]));
    std::uint8_t* px = &golden.bgra[i];
    const bool differs = worst > kChannelTolerance;
    differing += differs ? 1 : 0;
    const auto faded = static_cast<std::uint8_t>(192 + (px[0] + px[1] + px[2]) / 12);
    px[0] = differs ? 0 : faded;
    px[1] = differs ? 0 : faded;
    px[2] = differs ? 255 : faded;
    px[3] = 255;
  }
  return differing;
}

struct Variant {
  const fixtures::Fixture* fixture;
  bool dark;
  bool rtl;

  [[nodiscard]] std::string name() const {
    return std::string(fixture->name) + (dark ? "-dark" : "-light") + (rtl ? "-rtl" : "-ltr");
  }
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name(); }

std::vector<Variant> variants() {
  std::vector<Variant> out;
  for (const fixtures::Fixture& f : fixtures::component_fixtures()) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) out.push_back({&f, dark, rtl});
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
      .theme = v.dark ? ui_render::Theme::Dark : ui_render::Theme::Light,
      .direction = v.rtl ? ui::ReadingDirection::RightToLeft : ui::ReadingDirection::LeftToRight,
  };
  const auto frame =
      renderer->render([&](const ui_render::OffscreenOptions&) { return v.fixture->build(context); }, options);
  ASSERT_TRUE(frame.has_value()) << sys::format_sys_error(frame.error());
  const auto png = renderer->encode_png(frame->image);
  ASSERT_TRUE(png.has_value());

  const std::filesystem::path output = std::filesystem::absolute("golden-output");
  std::filesystem::create_directories(output);
  write_file(output / (name + ".png"), *png);
  std::filesystem::remove(output / (name + ".diff.png"));

  const std::vector<std::uint8_t> golden_png = read_file(std::filesystem::path("goldens") / (name + ".png"));
  ASSERT_FALSE(golden_png.empty()) << "no golden for " << name << "; the rendered image is "
                                   << (output / (name + ".png")).string();
  auto golden = renderer->decode_png(golden_png);
  ASSERT_TRUE(golden.has_value());
  ASSERT_EQ(golden->width, frame->image.width);
  ASSERT_EQ(golden->height, frame->image.height);
  const std::size_t differing = mark_differences(frame->image, *golden);
  const auto allowed = static_cast<std::size_t>(kPixelShare * golden->width * golden->height);
  if (differing > allowed) {
    const auto diff = renderer->encode_png(*golden);
    ASSERT_TRUE(diff.has_value());
    write_file(output / (name + ".diff.png"), *diff);
  }
  EXPECT_LE(differing, allowed) << name << ": " << differing << " pixels differ; see "
                                << (output / (name + ".diff.png")).string();
}

INSTANTIATE_TEST_SUITE_P(Components, ComponentGolden, ::testing::ValuesIn(variants()));

}  // namespace
}  // namespace kc::ui_theme
