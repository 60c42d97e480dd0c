/*
 * Holds the light and dark palettes to a table of expected colours, then tests the conversion
 * behind them on its own. The table is read by position, so its order must be that of the
 * palette's index; a separate test ties some of those positions to named members. Each table row
 * is used in both directions: the stored HSL floats must match exactly, and converting them back
 * must give the hex value.
 */
#include "kc/ui-theme/palette.hpp"

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace kc::ui_theme {
namespace {

// Hue is a fraction of a full turn, not degrees. For 0x0f62fe the channels are 15, 98 and 254, so
// lightness is (254 + 15) / 510 = 0.527, saturation 239 / 241 = 0.992 and hue (4 - 83 / 239) / 6 =
// 0.609.
struct Entry {
  std::string_view name;
  std::uint32_t light;
  Hsla light_hsla;
  std::uint32_t dark;
  Hsla dark_hsla;
};

// Position, sRGB value and the HSL floats each entry must hold exactly.
constexpr Entry kEntries[] = {
    {"background", 0xffffff, {0, 0, 1, 1}, 0x161616, {0, 0, 0.0862745121f, 1}},
    {"layer", 0xf4f4f4, {0, 0, 0.956862748f, 1}, 0x262626, {0, 0, 0.149019614f, 1}},
    {"layer_raised", 0xffffff, {0, 0, 1, 1}, 0x393939, {0, 0, 0.223529413f, 1}},
    {"layer_hover", 0xe8e8e8, {0, 0, 0.909803927f, 1}, 0x333333, {0, 0, 0.200000003f, 1}},
    {"layer_selected", 0xe0e0e0, {0, 0, 0.87843138f, 1}, 0x393939, {0, 0, 0.223529413f, 1}},
    {"title_bar", 0xffffff, {0, 0, 1, 1}, 0x0b0b0b, {0, 0, 0.0431372561f, 1}},
    {"border", 0xe0e0e0, {0, 0, 0.87843138f, 1}, 0x393939, {0, 0, 0.223529413f, 1}},
    {"border_strong", 0x8d8d8d, {0, 0, 0.552941203f, 1}, 0x6f6f6f, {0, 0, 0.435294122f, 1}},
    {"text_primary", 0x161616, {0, 0, 0.0862745121f, 1}, 0xf4f4f4, {0, 0, 0.956862748f, 1}},
    {"text_secondary", 0x525252, {0, 0, 0.321568638f, 1}, 0xc6c6c6, {0, 0, 0.776470602f, 1}},
    {"text_tertiary", 0x6f6f6f, {0, 0, 0.435294122f, 1}, 0xa8a8a8, {0, 0, 0.65882355f, 1}},
    {"text_on_color", 0xffffff, {0, 0, 1, 1}, 0xffffff, {0, 0, 1, 1}},
    {"accent",
     0x0f62fe,
     {0.608786643f, 0.991701245f, 0.527450979f, 1},
     0x0f62fe,
     {0.608786643f, 0.991701245f, 0.527450979f, 1}},
    {"accent_hover", 0x0050e6, {0.608695686f, 1, 0.450980395f, 1}, 0x0050e6, {0.608695686f, 1, 0.450980395f, 1}},
    {"accent_active", 0x002d9c, {0.618589759f, 1, 0.305882365f, 1}, 0x002d9c, {0.618589759f, 1, 0.305882365f, 1}},
    {"link", 0x0f62fe, {0.608786643f, 0.991701245f, 0.527450979f, 1}, 0x4589ff, {0.605734766f, 1, 0.635294139f, 1}},
    {"focus", 0x0f62fe, {0.608786643f, 0.991701245f, 0.527450979f, 1}, 0xffffff, {0, 0, 1, 1}},
    {"success",
     0x24a148,
     {0.381333351f, 0.634517789f, 0.386274517f, 1},
     0x42be65,
     {0.380376339f, 0.488189012f, 0.501960814f, 1}},
    {"warning",
     0xf1c21b,
     {0.130062312f, 0.884297609f, 0.525490224f, 1},
     0xf1c21b,
     {0.130062312f, 0.884297609f, 0.525490224f, 1}},
    {"danger",
     0xda1e28,
     {0.991134703f, 0.758064508f, 0.486274511f, 1},
     0xfa4d56,
     {0.991329491f, 0.945355177f, 0.641176462f, 1}},
};
// A role added to the palette without a row here stops the build, and the loop below can index
// both by the same number.
static_assert(std::size(kEntries) == Palette::kSize);

// Compares with plain equality, not a tolerance, so even a change in the last bit of a float
// fails.
void expect_exact(const Hsla& actual, const Hsla& expected) {
  EXPECT_EQ(actual.h, expected.h);
  EXPECT_EQ(actual.s, expected.s);
  EXPECT_EQ(actual.l, expected.l);
  EXPECT_EQ(actual.a, expected.a);
}

TEST(Palette, EveryEntryHoldsTheHslFormOfItsHexValue) {
  const Palette light = light_palette();
  const Palette dark = dark_palette();
  for (std::size_t i = 0; i < Palette::kSize; ++i) {
    const Entry& e = kEntries[i];
    SCOPED_TRACE(::testing::Message() << i << " " << e.name);
    expect_exact(light.at(i), e.light_hsla);
    expect_exact(dark.at(i), e.dark_hsla);
    EXPECT_EQ(rgb_from_hsla(light.at(i)), e.light);
    EXPECT_EQ(rgb_from_hsla(dark.at(i)), e.dark);
  }
}

// Comparing addresses rather than colours matters, since several roles share a value: two swapped
// members of equal colour would still pass a comparison by value.
TEST(Palette, NamesAndPositionsAgree) {
  const Palette p = dark_palette();
  EXPECT_EQ(&p.at(0), &p.background);
  EXPECT_EQ(&p.at(10), &p.text_tertiary);
  EXPECT_EQ(&p.at(15), &p.link);
  EXPECT_EQ(&p.at(19), &p.danger);
}

TEST(Palette, ConversionRoundTripsEveryGreyAndTheHueSectors) {
  for (std::uint32_t v = 0; v < 256; ++v) {
    // Repeats one byte in the three channels, so 0x16 becomes 0x161616. Greys have no spread
    // between channels, the case where a hue formula would divide by zero.
    const std::uint32_t grey = v << 16 | v << 8 | v;
    EXPECT_EQ(rgb_from_hsla(hsla_from_rgb(grey)), grey) << std::hex << grey;
  }
  // One colour whose largest channel is each of red, green and blue, and a hue just below a full turn.
  for (const std::uint32_t rgb : {0xff8000u, 0x00c080u, 0x4020ffu, 0xff0010u, 0x123456u}) {
    // In 0xff0010 red is largest and blue exceeds green, so the raw hue is -16 / 255 / 6 = -0.010
    // and has to wrap to about 0.990.
    EXPECT_EQ(rgb_from_hsla(hsla_from_rgb(rgb)), rgb) << std::hex << rgb;
  }
}

}  // namespace
}  // namespace kc::ui_theme
