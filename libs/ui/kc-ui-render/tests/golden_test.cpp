// Each fixture against its committed golden image (see
// kc/ui-render/testing/golden.hpp for where the images land).
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "kc/ui-render/testing/golden.hpp"

namespace kc::ui_render {
namespace {

class GoldenTest : public ::testing::TestWithParam<fixtures::Fixture> {};

// One run per fixture: build the text system, then an offscreen renderer on top of it, and compare
// the rendered image under the fixture's name.
TEST_P(GoldenTest, MatchesItsGolden) {
  const fixtures::Fixture& fixture = GetParam();
  auto text = TextSystem::create();
  ASSERT_TRUE(text.has_value());
  // Glyphs from substitute faces would change the pixels, so stop before comparing.
  ASSERT_TRUE((*text)->has_bundled_fonts());
  auto renderer = OffscreenRenderer::create(**text);
  ASSERT_TRUE(renderer.has_value()) << sys::format_sys_error(renderer.error());
  const auto frame = renderer->render(fixture.build, fixture.options);
  ASSERT_TRUE(frame.has_value()) << sys::format_sys_error(frame.error());
  testing::expect_matches_golden(*renderer, frame->image, fixture.name);
}

// The range comes from two calls of all(), so both must refer to the same sequence.
INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenTest, ::testing::ValuesIn(fixtures::all().begin(), fixtures::all().end()));

}  // namespace
}  // namespace kc::ui_render
