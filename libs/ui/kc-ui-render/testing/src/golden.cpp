/*
 * Compares a rendered image with its stored golden and leaves files that show what went wrong. The
 * rendering is written out before the golden is read, so a new test without a golden still yields
 * the image to make one from. The golden is then decoded, checked for size and turned in place
 * into the difference picture while the differing pixels are counted.
 */
#include "kc/ui-render/testing/golden.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kc::ui_render::testing {
namespace {

// A file that is missing or cannot be opened gives an empty vector, which the caller takes as no
// golden.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps Windows from turning newline bytes inside the PNG into two.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The number of differing pixels; the golden becomes the picture of them.
std::size_t mark_differences(const Image& actual, Image& golden) {
  // Both images must have the same size, which the caller asserts first; the loop is bounded by
  // the golden alone.
  std::size_t differing = 0;
  for (std::size_t i = 0; i + 3 < golden.bgra.size(); i += 4) {
    int worst = 0;
    // The channel furthest off decides, alpha included: off by 40 still passes, 41 makes the pixel
    // differ.
    for (std::size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(golden.bgra[i + c] - actual.bgra[i + c]));
    std::uint8_t* px = &golden.bgra[i];
    const bool differs = worst > kChannelTolerance;
    differing += differs ? 1 : 0;
    // Worked out before the pixel is overwritten. Black fades to 192 and white to 192 + 765 / 12 =
    // 255, so the golden stays visible but pale. Bytes run blue, green, red, so the third one
    // makes the mark red.
    const auto faded = static_cast<std::uint8_t>(192 + (px[0] + px[1] + px[2]) / 12);
    px[0] = differs ? 0 : faded;
    px[1] = differs ? 0 : faded;
    px[2] = differs ? 255 : faded;
    px[3] = 255;
  }
  return differing;
}

}  // namespace

// The ASSERT macros return from this function only; the calling test goes on after a failure.
void expect_matches_golden(OffscreenRenderer& renderer, const Image& image, std::string_view name_view) {
  const std::string name(name_view);
  const auto png = renderer.encode_png(image);
  ASSERT_TRUE(png.has_value()) << sys::format_sys_error(png.error());
  const std::filesystem::path output = std::filesystem::absolute("golden-output");
  std::filesystem::create_directories(output);
  const std::filesystem::path rendered = output / (name + ".png");
  const std::filesystem::path diff_file = output / (name + ".diff.png");
  write_file(rendered, *png);
  // Removes the picture of an earlier run, so a diff file is there only if this comparison failed.
  std::filesystem::remove(diff_file);

  const std::vector<std::uint8_t> golden_png = read_file(std::filesystem::path("goldens") / (name + ".png"));
  ASSERT_FALSE(golden_png.empty()) << "no golden for " << name << "; scripts/update-goldens makes it from "
                                   << rendered.string();
  auto golden = renderer.decode_png(golden_png);
  ASSERT_TRUE(golden.has_value()) << sys::format_sys_error(golden.error());
  ASSERT_EQ(golden->width, image.width) << name;
  ASSERT_EQ(golden->height, image.height) << name;
  const std::size_t differing = mark_differences(image, *golden);
  // Rounded down: a 90 × 75 image has 6750 pixels, a share of 13.5, so 13 may differ.
  const auto allowed = static_cast<std::size_t>(kPixelShare * golden->width * golden->height);
  // Written before the expectation below, whose message points to the file.
  if (differing > allowed) {
    const auto diff = renderer.encode_png(*golden);
    ASSERT_TRUE(diff.has_value());
    write_file(diff_file, *diff);
  }
  EXPECT_LE(differing, allowed) << name << ": " << differing << " pixels differ; see " << diff_file.string()
                                << " and " << rendered.string();
}

std::optional<GoldenRenderer> golden_renderer() {
  auto text = TextSystem::create();
  if (!text) {
    ADD_FAILURE() << "no text system: " << sys::format_sys_error(text.error());
    return std::nullopt;
  }
  // TextSystem::create() succeeds without the bundled fonts, but system fonts would differ between
  // machines and so would the images.
  if (!(*text)->has_bundled_fonts()) {
    ADD_FAILURE() << "the bundled fonts are missing";
    return std::nullopt;
  }
  auto renderer = OffscreenRenderer::create(**text);
  if (!renderer) {
    ADD_FAILURE() << "no offscreen renderer: " << sys::format_sys_error(renderer.error());
    return std::nullopt;
  }
  // Moving the pointer leaves the text system at its address, so what the renderer holds stays
  // valid.
  return GoldenRenderer{std::move(*text), std::move(*renderer)};
}

OffscreenOptions golden_options(ui::Size size, float scale, bool dark, bool right_to_left) {
  return {
      .size = size,
      .scale = scale,
      .theme = dark ? Theme::Dark : Theme::Light,
      .direction = right_to_left ? ui::ReadingDirection::RightToLeft : ui::ReadingDirection::LeftToRight,
  };
}

}  // namespace kc::ui_render::testing
