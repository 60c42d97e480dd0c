// The fake measurer stands in for the text system in every view test, so its
// line breaking must be what those tests assume.
#include "kc/ui/testing/fixed_advance_measurer.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kc::ui {
namespace {

constexpr float kNoLimit = std::numeric_limits<float>::infinity();

TEST(FixedAdvanceMeasurer, BreaksAtSpacesAndLineFeeds) {
  struct Case {
    std::string text;
    float max_width;
    TextExtent extent;
  };
  const Case cases[] = {
      {"", kNoLimit, {0, 0}},
      {"abcd", kNoLimit, {32, 1}},
      {"aaaa bbbb cccc", kNoLimit, {112, 1}},
      {"aaaa bbbb cccc", 80, {72, 2}},  // "aaaa bbbb" is 72 px, " cccc" does not fit
      {"aaaa bbbb cccc", 72, {72, 2}},  // exactly full
      {"aaaa bbbb cccc", 10, {32, 3}},  // words wider than the limit stay whole
      {"ab\ncdef", kNoLimit, {32, 2}},
      {"ab\n\ncd", kNoLimit, {16, 3}},
      {"العربية", kNoLimit, {56, 1}},  // one advance per code point, not per byte
  };
  testing::FixedAdvanceMeasurer measurer;
  const Font font{"IBM Plex Sans", 16, 400};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.max_width));
    const TextExtent extent = measurer.measure(c.text, font, c.max_width);
    EXPECT_EQ(extent.width, c.extent.width);
    EXPECT_EQ(extent.lines, c.extent.lines);
  }
}

TEST(FixedAdvanceMeasurer, MinContentAndEllipsis) {
  testing::FixedAdvanceMeasurer measurer;
  const Font font{"IBM Plex Sans", 20, 400};  // 10 px a character
  EXPECT_EQ(measurer.min_content_width("a bbbb cc", font), 40);
  EXPECT_EQ(measurer.ellipsis_fit("abcdef", font, 60), 6u);  // fits whole, no ellipsis
  EXPECT_EQ(measurer.ellipsis_fit("abcdef", font, 59), 4u);  // "abcd…"
  EXPECT_EQ(measurer.ellipsis_fit("abcdef", font, 5), 0u);
  EXPECT_EQ(measurer.ellipsis_fit("العربية", font, 40), 6u);  // three two-byte letters, never half of one
}

// Layout sizes a box to the width a text reports and lays the text out at it
// again: at every advance and size, the text must fit that width, on as many
// lines and without an ellipsis.
TEST(FixedAdvanceMeasurer, ATextFitsTheWidthItReports) {
  const std::string texts[] = {"Evidence C",   "aa bbb c",      "a b c d e f g",           "Current user",
                               "abc defgh ij", "x yy zzz wwww", "one two\nthree four five"};
  for (const float advance : {0.5f, 0.55f, 0.6f, 0.7f, 0.37f}) {
    testing::FixedAdvanceMeasurer measurer(advance);
    for (const float size : {12.0f, 13.0f, 16.0f, 18.0f, 21.0f}) {
      const Font font{"IBM Plex Sans", size, 400};
      for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::Message() << text << ", advance " << advance << ", size " << size);
        const TextExtent whole = measurer.measure(text, font, kNoLimit);
        EXPECT_EQ(measurer.measure(text, font, whole.width).lines, whole.lines);
        if (whole.lines == 1) {
          EXPECT_EQ(measurer.ellipsis_fit(text, font, whole.width), text.size());
        }
      }
    }
  }
}

}  // namespace
}  // namespace kc::ui
