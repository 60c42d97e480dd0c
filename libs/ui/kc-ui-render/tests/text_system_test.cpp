/*
 * Checks text measuring, wrapping, truncation and font lookup against real DirectWrite objects.
 * The fixture makes a fresh TextSystem for each of its tests and refuses to go on without the
 * bundled fonts, since the expected families and widths depend on them. Most tests compare one
 * measurement with another instead of with fixed pixel numbers: a width measured without a limit
 * becomes the yardstick for wrapping, fallback or ellipsis fitting. The last test stands outside
 * the fixture because it needs a system that was created without those fonts.
 */
#include "kc/ui-render/text_system.hpp"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kc/logging/init.hpp"
#include "kc/sys/text.hpp"
#include "kc/text/bidi.hpp"
#include "kc/ui-render/fonts.hpp"

namespace kc::ui_render {
namespace {

using ui::Font;

// Seven letters of two UTF-8 bytes each, spelled as escapes so the bytes don't depend on the
// compiler's source encoding.
constexpr const char* kArabicWord = "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9";  // "العربية"

class TextSystemTest : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so tests can use text_ unchecked.
  void SetUp() override {
    auto made = TextSystem::create();
    ASSERT_TRUE(made.has_value()) << sys::format_sys_error(made.error());
    text_ = std::move(*made);
    // Creation also succeeds when the fonts are absent, so success alone doesn't prove they were
    // registered.
    ASSERT_TRUE(text_->has_bundled_fonts());
  }

  std::unique_ptr<TextSystem> text_;
  const Font sans_{kSansFamily, 16, 400};
};

TEST_F(TextSystemTest, TheBundledFamiliesResolveWithTheirWeights) {
  IDWriteFontCollection* fonts = text_->bundled_fonts();
  std::map<std::string, std::set<int>> weights;
  for (UINT32 i = 0; i < fonts->GetFontFamilyCount(); ++i) {
    sys::ComPtr<IDWriteFontFamily> family;
    ASSERT_HRESULT_SUCCEEDED(fonts->GetFontFamily(i, family.put()));
    sys::ComPtr<IDWriteLocalizedStrings> names;
    ASSERT_HRESULT_SUCCEEDED(family->GetFamilyNames(names.put()));
    wchar_t name[128] = {};
    ASSERT_HRESULT_SUCCEEDED(names->GetString(0, name, 128));
    for (UINT32 f = 0; f < family->GetFontCount(); ++f) {
      sys::ComPtr<IDWriteFont> font;
      ASSERT_HRESULT_SUCCEEDED(family->GetFont(f, font.put()));
      // Wine: a family without a bold face gets a simulated one; it is not a bundled face.
      if (font->GetSimulations() != DWRITE_FONT_SIMULATIONS_NONE) continue;
      // Gathered by family name into sets, so faces sharing a weight, such as an upright and an
      // italic, count once.
      weights[sys::to_utf8(name)].insert(font->GetWeight());
    }
  }
  const std::map<std::string, std::set<int>> expected{
      {"IBM Plex Sans", {300, 400, 600}}, {"IBM Plex Sans Arabic", {300, 400, 600}}, {"IBM Plex Mono", {400, 500}}};
  // Compares the whole map: a family or weight too many fails just like a missing one.
  EXPECT_EQ(weights, expected);
  // Each weight picks its own face: heavier faces set wider text.
  const float light = text_->measure("Overview", {kSansFamily, 16, 300}, INFINITY).width;
  const float semibold = text_->measure("Overview", {kSansFamily, 16, 600}, INFINITY).width;
  EXPECT_LT(light, semibold);
  // Narrow and wide letters advance equally only in a fixed-pitch face, so a proportional
  // substitute would show up here.
  EXPECT_FLOAT_EQ(text_->measure("iiii", {kMonoFamily, 16, 400}, INFINITY).width,
                  text_->measure("WWWW", {kMonoFamily, 16, 400}, INFINITY).width);
}

TEST_F(TextSystemTest, ArabicInsideEnglishTextIsSetInTheArabicFace) {
  const float in_sans = text_->measure(kArabicWord, sans_, INFINITY).width;
  const float in_arabic = text_->measure(kArabicWord, {kArabicFamily, 16, 400}, INFINITY).width;
  EXPECT_GT(in_sans, 0);
  // The face used isn't visible from outside, so equal widths stand in for it: the word asked for
  // in the Latin family must measure as it does in the Arabic one.
  EXPECT_NEAR(in_sans, in_arabic, 0.5f);
  EXPECT_TRUE(text_->uses_font_fallback());
}

TEST_F(TextSystemTest, MeasuresLinesAtWordBoundariesAndLineFeeds) {
  EXPECT_EQ(text_->measure("", sans_, 100).lines, 0);
  const ui::TextExtent one = text_->measure("Start with Windows", sans_, INFINITY);
  EXPECT_EQ(one.lines, 1);
  // At 60% of its own width the text can't stay on one line, but two lines are enough.
  const ui::TextExtent wrapped = text_->measure("Start with Windows", sans_, one.width * 0.6f);
  EXPECT_EQ(wrapped.lines, 2);
  EXPECT_LE(wrapped.width, one.width * 0.6f);
  // With no width limit, the line feed is the only thing that can start a second line.
  EXPECT_EQ(text_->measure("Start\nwith Windows", sans_, INFINITY).lines, 2);
  // A word wider than the line stays whole.
  const ui::TextExtent word = text_->measure("Optimizations", sans_, 20);
  EXPECT_EQ(word.lines, 1);
  EXPECT_GT(word.width, 20);
}

TEST_F(TextSystemTest, MinContentWidthIsTheWidestWord) {
  const float widest = text_->measure("Windows", sans_, INFINITY).width;
  // "Windows" is the widest of the three words, so any narrower box would make a word overflow.
  EXPECT_NEAR(text_->min_content_width("Start with Windows", sans_), widest, 0.5f);
  EXPECT_EQ(text_->min_content_width("", sans_), 0);
}

TEST_F(TextSystemTest, EllipsisFitKeepsWhatFitsBeforeTheEllipsisOnWholeCharacters) {
  const struct {
    std::string text;
    Font font;
  } cases[] = {
      {"Wireless network adapter with a long name", {kSansFamily, 20, 400}},
      {"\xD9\x88\xD8\xB6\xD8\xB9 \xD8\xA7\xD9\x84\xD8\xA3\xD8\xAF\xD8\xA7\xD8\xA1 \xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7"
       "\xD9\x84\xD9\x8A",
       {kArabicFamily, 20, 400}},
      // Characters outside the basic plane take two UTF-16 units and four bytes.
      {"g\xF0\x9F\x98\x80h\xF0\x9F\x98\x80i\xF0\x9F\x98\x80j\xF0\x9F\x98\x80k\xF0\x9F\x98\x80l",
       {kSansFamily, 20, 400}},
  };
  for (const auto& c : cases) {
    const float whole = text_->measure(c.text, c.font, INFINITY).width;
    // ellipsis_fit answers in bytes of the UTF-8 text; the full size means nothing has to be cut.
    // The extra pixel absorbs rounding.
    EXPECT_EQ(text_->ellipsis_fit(c.text, c.font, whole + 1), c.text.size());
    const std::size_t fit = text_->ellipsis_fit(c.text, c.font, whole / 2);
    ASSERT_GT(fit, 0u);
    ASSERT_LT(fit, c.text.size());
    // fit indexes the first byte dropped. UTF-8 continuation bytes have 10 as their top bits: 0x9F
    // & 0xC0 is 0x80, a cut inside an emoji, while its lead byte 0xF0 gives 0xC0 and passes.
    EXPECT_NE(static_cast<unsigned char>(c.text[fit]) & 0xC0, 0x80u) << "cut inside a character";
    const std::string cut = c.text.substr(0, fit) + "\xE2\x80\xA6";
    EXPECT_LE(text_->measure(cut, c.font, INFINITY).width, whole / 2 + 1);
    EXPECT_EQ(text_->ellipsis_fit(c.text, c.font, 0), 0u);
  }
}

// Cut inside an Arabic word, the last letter kept takes its final form when
// the cut is drawn, which can be wider than its form inside the word: what is
// drawn must still fit, at every width, or drawing trims it a second time.
TEST_F(TextSystemTest, AnArabicWordCutShortStillFitsWithItsEllipsis) {
  // "البوابة 10.0.0.1 · برنامج التشغيل"
  const std::string text =
      "\u0627\u0644\u0628\u0648\u0627\u0628\u0629 \u206610.0.0.1\u2069 \u00B7 \u0628\u0631\u0646\u0627\u0645\u062C "
      "\u0627\u0644\u062A\u0634\u063A\u064A\u0644";
  const Font font{kArabicFamily, 12, 400};
  const float whole = text_->measure(text, font, INFINITY).width;
  int cuts = 0;
  // Half-pixel steps move the cut through the text, so it lands at many different letters and on
  // both sides of the isolated number.
  for (float width = whole * 0.3f; width < whole; width += 0.5f) {
    const std::size_t fit = text_->ellipsis_fit(text, font, width);
    // The whole text fits and is drawn without an ellipsis, so there is no cut to check.
    if (fit == text.size()) continue;
    ++cuts;
    std::string drawn = text.substr(0, fit);
    // A cut between U+2066 and U+2069 leaves the isolate open. Closing it before adding the
    // ellipsis keeps the ellipsis outside the isolate, in the order of the surrounding text.
    drawn += kc::text::closing_isolates(drawn);
    drawn += "\u2026";
    EXPECT_LE(text_->measure(drawn, font, INFINITY).width, width) << "at " << width << " px, " << fit << " bytes kept";
  }
  // Without this the loop could pass having checked nothing, if every width took the whole text.
  EXPECT_GT(cuts, 20);
}

// The layout height must come from the requested line height, not the font's own metrics: three
// lines of 24 make 72.
TEST_F(TextSystemTest, EveryLineIsTheLineHeightTall) {
  const ui::TextParams params{.font = sans_, .line_height = 24, .color = {0, 0, 0, 1}};
  IDWriteTextLayout* layout = text_->layout("Start with\nWindows\nnow", params, 400);
  ASSERT_NE(layout, nullptr);
  DWRITE_TEXT_METRICS m{};
  ASSERT_HRESULT_SUCCEEDED(layout->GetMetrics(&m));
  EXPECT_EQ(m.lineCount, 3u);
  EXPECT_FLOAT_EQ(m.height, 72);
}

// A plain TEST, because the fixture's SetUp fails when the bundled fonts are absent.
TEST(TextSystemFontsTest, AProgramWithoutTheFacesLogsAndGoesOn) {
  // Has to exist before create() runs, as the event is logged during that call.
  logging::CapturedEvents captured;
  // A module that carries no font resources.
  auto made = TextSystem::create(GetModuleHandleW(L"kernel32.dll"));
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE((*made)->has_bundled_fonts());
  const auto events = captured.with_message("could not register bundled fonts");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "kc_ui_theme::appearance");
  EXPECT_EQ(events[0].level, logging::Level::Error);
  ASSERT_NE(events[0].field("error"), nullptr);
  // The logged error must name the call that failed, not just say that registration did.
  EXPECT_NE(events[0].field("error")->find("FindResourceW"), std::string::npos);
}

}  // namespace
}  // namespace kc::ui_render
