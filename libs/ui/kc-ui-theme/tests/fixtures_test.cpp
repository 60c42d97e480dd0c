// The golden views must fit their images, or a golden would hide a cut-off part.
#include <gtest/gtest.h>

#include "component_fixtures.hpp"
#include "fake_context.hpp"
#include "kc/ui-theme/appearance.hpp"
#include "kc/ui/layout.hpp"
#include "kc/ui/testing/fixed_advance_measurer.hpp"

namespace kc::ui_theme {
namespace {

// A fresh context for each combination keeps the font and theme of one turn from reaching the
// next.
TEST(ComponentFixtures, EveryViewFitsItsImageInEveryThemeAndDirection) {
  for (const fixtures::Fixture& fixture : fixtures::component_fixtures()) {
    for (const bool dark : {false, true}) {
      for (const i18n::Locale locale : {i18n::Locale::En, i18n::Locale::Ar}) {
        SCOPED_TRACE(::testing::Message() << fixture.name << (dark ? " dark " : " light ") << static_cast<int>(locale));
        testing::FakeContext context;
        apply_locale_font(locale, context);
        apply_theme(dark, context);
        const ui::Element root = fixture.build(context);
        ui::testing::FixedAdvanceMeasurer measurer;
        ui::ScrollOffsets scroll;
        const ui::Layout layout = ui::compute_layout(root, {.viewport = fixture.size}, measurer, scroll);
        // The lowest edge is taken over all boxes, not just the root, because a child can reach
        // below its parent. Starting at 0 means a layout without boxes passes. Only the height is
        // compared, so content too wide for the image goes unnoticed here unless it also makes the
        // view taller.
        float bottom = 0;
        for (const ui::LayoutBox& box : layout.boxes()) bottom = std::max(bottom, box.bounds.bottom());
        EXPECT_LE(bottom, fixture.size.height);
      }
    }
  }
}

}  // namespace
}  // namespace kc::ui_theme
