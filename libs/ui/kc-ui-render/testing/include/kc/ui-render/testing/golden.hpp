// Golden images for the rendering tests of every interface library.
//
// A test renders offscreen and hands the image here with its name. The image
// always lands in golden-output/<name>.png in the test's working folder
// (scripts/update-goldens copies those over the committed goldens); it is
// compared with goldens/<name>.png beside the test, and a comparison that
// fails adds golden-output/<name>.diff.png, with the differing pixels in red
// over a faded copy of the golden. Failures are reported through GoogleTest.
#pragma once

#include <string_view>

#include "kc/ui-render/offscreen.hpp"

namespace kc::ui_render::testing {

// Font rasterisers round differently: a channel may be this far off, and this
// share of the pixels may differ, before an image counts as changed.
inline constexpr int kChannelTolerance = 40;
inline constexpr double kPixelShare = 0.002;

void expect_matches_golden(OffscreenRenderer& renderer, const Image& image, std::string_view name);

}  // namespace kc::ui_render::testing
