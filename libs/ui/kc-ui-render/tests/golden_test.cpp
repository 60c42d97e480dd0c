// Each fixture against its committed golden image. The rendered image always
// lands in golden-output/ beside the test (scripts/update-goldens copies them
// over the goldens); a failing comparison adds <name>.diff.png there, with
// the differing pixels in red over a faded copy of the golden.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace kc::ui_render {
namespace {

// A channel may differ this much before the pixel counts as different (font
// rasterisers round differently), and this share of pixels may differ.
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

struct Comparison {
  std::size_t differing = 0;
  Image diff;
};

Comparison compare(const Image& golden, const Image& actual) {
  Comparison result;
  result.diff = golden;
  for (std::size_t i = 0; i + 3 < golden.bgra.size(); i += 4) {
    int worst = 0;
    for (std::size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(golden.bgra[i + c] - actual.bgra[i + c]));
    std::uint8_t* out = &result.diff.bgra[i];
    if (worst > kChannelTolerance) {
      ++result.differing;
      out[0] = 0, out[1] = 0, out[2] = 255, out[3] = 255;
    } else {
      const int grey = (out[0] + out[1] + out[2]) / 3;
      out[0] = out[1] = out[2] = static_cast<std::uint8_t>(192 + grey / 4);
      out[3] = 255;
    }
  }
  return result;
}

class GoldenTest : public ::testing::TestWithParam<fixtures::Fixture> {};

TEST_P(GoldenTest, MatchesItsGolden) {
  const fixtures::Fixture& fixture = GetParam();
  auto text = TextSystem::create();
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE((*text)->has_bundled_fonts());
  auto renderer = OffscreenRenderer::create(**text);
  ASSERT_TRUE(renderer.has_value()) << sys::format_sys_error(renderer.error());
  const auto frame = renderer->render(fixture.build, fixture.options);
  ASSERT_TRUE(frame.has_value()) << sys::format_sys_error(frame.error());
  const auto png = renderer->encode_png(frame->image);
  ASSERT_TRUE(png.has_value());

  const std::string name(fixture.name);
  const std::filesystem::path output = std::filesystem::absolute("golden-output");
  std::filesystem::create_directories(output);
  write_file(output / (name + ".png"), *png);
  std::filesystem::remove(output / (name + ".diff.png"));

  const std::vector<std::uint8_t> golden_png = read_file(std::filesystem::path("goldens") / (name + ".png"));
  ASSERT_FALSE(golden_png.empty()) << "no golden for " << name << "; scripts/update-goldens makes it from "
                                   << (output / (name + ".png")).string();
  const auto golden = renderer->decode_png(golden_png);
  ASSERT_TRUE(golden.has_value());
  ASSERT_EQ(golden->width, frame->image.width);
  ASSERT_EQ(golden->height, frame->image.height);
  const Comparison comparison = compare(*golden, frame->image);
  const auto allowed = static_cast<std::size_t>(kPixelShare * golden->width * golden->height);
  if (comparison.differing > allowed) {
    const auto diff = renderer->encode_png(comparison.diff);
    ASSERT_TRUE(diff.has_value());
    write_file(output / (name + ".diff.png"), *diff);
  }
  EXPECT_LE(comparison.differing, allowed)
      << name << ": " << comparison.differing << " pixels differ; see " << (output / (name + ".diff.png")).string()
      << " and " << (output / (name + ".png")).string();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest, ::testing::ValuesIn(fixtures::all().begin(), fixtures::all().end()));

}  // namespace
}  // namespace kc::ui_render
