// Golden images for the rendering tests of every interface library.
//
// A test renders offscreen and hands the image here with its name. The image
// always lands in golden-output/<name>.png in the test's working folder
// (scripts/update-goldens copies those over the committed goldens); it is
// compared with goldens/<name>.png beside the test, and a comparison that
// fails adds golden-output/<name>.diff.png, with the differing pixels in red
// over a faded copy of the golden. Failures are reported through GoogleTest.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "kc/ui-render/offscreen.hpp"
#include "kc/ui-render/text_system.hpp"

namespace kc::ui_render::testing {

// Font rasterisers round differently: a channel may be this far off, and this
// share of the pixels may differ, before an image counts as changed.
inline constexpr int kChannelTolerance = 40;
inline constexpr double kPixelShare = 0.002;

void expect_matches_golden(OffscreenRenderer& renderer, const Image& image, std::string_view name);

// The bundled fonts and an offscreen renderer over them. The renderer holds
// the text system, so the two live and move together.
struct GoldenRenderer {
  std::unique_ptr<TextSystem> text;
  OffscreenRenderer renderer;
};

// Null after adding a test failure when the text system, its bundled fonts or
// the renderer cannot be had.
[[nodiscard]] std::optional<GoldenRenderer> golden_renderer();

// The options of one variant of a golden: its size, scale, theme and direction.
[[nodiscard]] OffscreenOptions golden_options(ui::Size size, float scale, bool dark, bool right_to_left);

}  // namespace kc::ui_render::testing
