/*
 * Turns UTF-8 text and its styling into DirectWrite layouts, and answers from them how wide text
 * is, how narrow it may get and how much fits before an ellipsis. The measuring calls and the
 * public layout() all go through Impl::layout(), which takes its text format from Impl::format();
 * both keep what they make in maps owned by Impl. The pointers they return are borrowed, and a
 * later request may empty the map that owns them. create() must set up the factory, then the
 * bundled fonts, then the Arabic fallback, since each step uses the one before.
 */
#include "kc/ui-render/text_system.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <dwrite_2.h>

#include "kc/logging/log.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"
#include "kc/text/bidi.hpp"
#include "kc/ui-render/fonts.hpp"

namespace kc::ui_render {

namespace {

using sys::ComPtr;
using sys::SysError;

// DirectWrite wants a finite width; this one is wider than any window.
constexpr float kUnbounded = 1.0e6f;
// Caches past this size start again from empty rather than track their use.
constexpr std::size_t kCacheLimit = 4096;

constexpr DWRITE_UNICODE_RANGE kArabicRanges[] = {
    {0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}};

// Copies the raw bytes, so two values share a key only when they are bit for bit the same. The
// parts are of fixed size, which lets them stand in a key without separators.
void append_bytes(std::string& key, const void* data, std::size_t size) {
  key.append(static_cast<const char*>(data), size);
}

// The zero byte ends the family name, the one part of varying length. Colour is left out, so texts
// that differ in colour alone share a format and a layout. A new parameter that changes shaping or
// placement must be added here, or the caches would hand out results made for another value.
std::string format_key(const ui::TextParams& p) {
  std::string key(p.font.family);
  key.push_back('\0');
  append_bytes(key, &p.font.size, sizeof p.font.size);
  append_bytes(key, &p.font.weight, sizeof p.font.weight);
  append_bytes(key, &p.line_height, sizeof p.line_height);
  const char modes[] = {static_cast<char>(p.align), static_cast<char>(p.wrap), static_cast<char>(p.direction)};
  append_bytes(key, modes, sizeof modes);
  return key;
}

// The UTF-8 bytes holding the first UTF-16 units of the text: four-byte
// sequences are surrogate pairs, every other sequence (or stray byte) one unit.
// Clusters given back, at the most, when a cut drawn anew comes out too wide.
constexpr int kMaxCutRetries = 8;

// Stops before a pair that would be split. For "a", a two-byte letter and a four-byte emoji, 3
// units give 3 bytes: the first two take one unit each, and the emoji needs 2 with 1 left. With 4
// units the result is 7 bytes.
std::size_t utf8_bytes_for_units(std::string_view text, std::size_t units) {
  std::size_t i = 0;
  while (i < text.size() && units > 0) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is clamped to the bytes there are; a four-byte
    // lead with fewer bytes after it then counts as one unit.
    length = std::min(length, text.size() - i);
    const std::size_t width = length == 4 ? 2 : 1;
    if (width > units) break;
    units -= width;
    i += length;
  }
  return i;
}

}  // namespace

struct TextSystem::Impl {
  ComPtr<IDWriteFactory> factory;
  ComPtr<IDWriteFontCollection> bundled;
  ComPtr<IDWriteFontFallback> fallback;
  // Keyed by format_key() and emptied when full, which releases the formats.
  std::unordered_map<std::string, ComPtr<IDWriteTextFormat>> formats;
  // Keyed by format_key(), then the width's bytes, then the text.
  std::unordered_map<std::string, ComPtr<IDWriteTextLayout>> layouts;
  std::unordered_map<std::string, std::pair<float, float>> font_metrics;  // ascent, descent per em, by face

  // Ascent and descent centred in the line, as on the web.
  float baseline(const ui::TextParams& p) {
    // The size is not part of this key because the metrics are per em; one entry serves a face at
    // all sizes.
    std::string key(p.font.family);
    append_bytes(key, &p.font.weight, sizeof p.font.weight);
    const auto [ascent, descent] = metrics_of(key, p.font);
    // With size 16, line height 24 and a split of 0.8 and 0.2, the spare 8 is halved to 4 and the
    // ascent adds 12.8, so the baseline lies 16.8 below the top of the line.
    return (p.line_height - (ascent + descent) * p.font.size) / 2 + ascent * p.font.size;
  }

  // Looks in the bundled collection if there is one, otherwise in the system's. The result is
  // stored even when the face was not found, so the default split is kept for that key and the
  // search is not repeated.
  std::pair<float, float> metrics_of(const std::string& key, const ui::Font& font) {
    auto it = font_metrics.find(key);
    if (it != font_metrics.end()) return it->second;
    std::pair<float, float> result{0.8f, 0.2f};  // without the font: a usual split
    // Declared out here because the raw pointer below may borrow from it until the face has been
    // read.
    ComPtr<IDWriteFontCollection> system;
    IDWriteFontCollection* fonts = bundled.get();
    if (fonts == nullptr && SUCCEEDED(factory->GetSystemFontCollection(system.put(), FALSE))) fonts = system.get();
    UINT32 index = 0;
    BOOL exists = FALSE;
    ComPtr<IDWriteFontFamily> family;
    ComPtr<IDWriteFont> face;
    const std::wstring name = sys::to_wide(font.family);
    // FindFamilyName succeeds for an unknown family too and reports it through exists, so both
    // must be tested before the index is used.
    if (fonts != nullptr && SUCCEEDED(fonts->FindFamilyName(name.c_str(), &index, &exists)) && exists &&
        SUCCEEDED(fonts->GetFontFamily(index, family.put())) &&
        SUCCEEDED(family->GetFirstMatchingFont(static_cast<DWRITE_FONT_WEIGHT>(font.weight), DWRITE_FONT_STRETCH_NORMAL,
                                               DWRITE_FONT_STYLE_NORMAL, face.put()))) {
      DWRITE_FONT_METRICS m{};
      face->GetMetrics(&m);
      if (m.designUnitsPerEm > 0) {
        result = {static_cast<float>(m.ascent) / m.designUnitsPerEm,
                  static_cast<float>(m.descent) / m.designUnitsPerEm};
      }
    }
    font_metrics.emplace(key, result);
    return result;
  }

  // Returns a format owned by the map, or null when DirectWrite refuses to make one; a failure is
  // not stored, so the next call tries again.
  IDWriteTextFormat* format(const ui::TextParams& p) {
    std::string key = format_key(p);
    if (auto it = formats.find(key); it != formats.end()) return it->second.get();
    if (formats.size() >= kCacheLimit) formats.clear();
    ComPtr<IDWriteTextFormat> made;
    const std::wstring family = sys::to_wide(p.font.family);
    // A null collection means the system's fonts, which is what text gets when the bundled ones
    // could not be registered.
    if (FAILED(factory->CreateTextFormat(family.c_str(), bundled.get(), static_cast<DWRITE_FONT_WEIGHT>(p.font.weight),
                                         DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, p.font.size, L"",
                                         made.put()))) {
      return nullptr;
    }
    const bool rtl = p.direction == ui::ReadingDirection::RightToLeft;
    made->SetReadingDirection(rtl ? DWRITE_READING_DIRECTION_RIGHT_TO_LEFT : DWRITE_READING_DIRECTION_LEFT_TO_RIGHT);
    // Alignment is physical; DirectWrite's leading edge follows the reading direction.
    DWRITE_TEXT_ALIGNMENT align = DWRITE_TEXT_ALIGNMENT_CENTER;
    // Left in right-to-left text is the trailing edge, Right the leading one. An alignment that is
    // neither stays centred.
    if (p.align == ui::TextAlign::Left) align = rtl ? DWRITE_TEXT_ALIGNMENT_TRAILING : DWRITE_TEXT_ALIGNMENT_LEADING;
    if (p.align == ui::TextAlign::Right) align = rtl ? DWRITE_TEXT_ALIGNMENT_LEADING : DWRITE_TEXT_ALIGNMENT_TRAILING;
    made->SetTextAlignment(align);
    // Ellipsis text stays on one line, and DirectWrite trims it by characters when it is wider
    // than its layout. The sign is made from this same format, so it matches the text in font and
    // size.
    if (p.wrap == ui::TextWrap::Ellipsis) {
      made->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
      ComPtr<IDWriteInlineObject> sign;
      if (SUCCEEDED(factory->CreateEllipsisTrimmingSign(made.get(), sign.put()))) {
        const DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
        made->SetTrimming(&trimming, sign.get());
      }
    } else if (FAILED(made->SetWordWrapping(DWRITE_WORD_WRAPPING_WHOLE_WORD))) {
      made->SetWordWrapping(DWRITE_WORD_WRAPPING_WRAP);  // systems before whole-word wrapping
    }
    // Uniform spacing gives each line exactly this height, even where a fallback font is taller. A
    // height of zero, as measuring() passes, leaves the font's own spacing.
    if (p.line_height > 0) {
      made->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, p.line_height, baseline(p));
    }
    // Fallback is set through a later interface than the base format; where that is lacking, the
    // format is still used with the system's fallback.
    if (fallback) {
      ComPtr<IDWriteTextFormat1> format1;
      if (SUCCEEDED(made->QueryInterface(__uuidof(IDWriteTextFormat1), reinterpret_cast<void**>(format1.put())))) {
        format1->SetFontFallback(fallback.get());
      }
    }
    return formats.emplace(std::move(key), std::move(made)).first->second.get();
  }

  // Finds or makes the layout of the text at this width, or returns null. Use the pointer before
  // asking for another layout: a miss on a full cache releases them all.
  IDWriteTextLayout* layout(std::string_view text, const ui::TextParams& p, float width) {
    std::string key = format_key(p);
    append_bytes(key, &width, sizeof width);
    // The text goes last because its length varies; all before it has a known end, so no two
    // requests run together into one key.
    key.append(text);
    if (auto it = layouts.find(key); it != layouts.end()) return it->second.get();
    IDWriteTextFormat* fmt = format(p);
    if (fmt == nullptr) return nullptr;
    if (layouts.size() >= kCacheLimit) layouts.clear();
    const std::wstring wide = sys::to_wide(text);
    ComPtr<IDWriteTextLayout> made;
    // A negative width, as from padding wider than its box, is raised to zero because DirectWrite
    // rejects it.
    if (FAILED(factory->CreateTextLayout(wide.data(), static_cast<UINT32>(wide.size()), fmt, std::max(0.0f, width),
                                         kUnbounded, made.put()))) {
      return nullptr;
    }
    return layouts.emplace(std::move(key), std::move(made)).first->second.get();
  }

  // Sends the Arabic ranges to the bundled Arabic family. Any early return leaves fallback empty,
  // and format() then leaves DirectWrite's default in place.
  void make_fallback() {
    ComPtr<IDWriteFactory2> factory2;
    if (!bundled ||
        FAILED(factory->QueryInterface(__uuidof(IDWriteFactory2), reinterpret_cast<void**>(factory2.put())))) {
      return;
    }
    ComPtr<IDWriteFontFallbackBuilder> builder;
    if (FAILED(factory2->CreateFontFallbackBuilder(builder.put()))) return;
    const std::wstring arabic = sys::to_wide(kArabicFamily);
    const WCHAR* targets[] = {arabic.c_str()};
    // Added before the system's mappings so that the bundled family is found first for these
    // ranges.
    if (FAILED(builder->AddMapping(kArabicRanges, static_cast<UINT32>(std::size(kArabicRanges)), targets, 1,
                                   bundled.get(), nullptr, nullptr, 1.0f))) {
      return;
    }
    // Everything else falls back as the system would.
    ComPtr<IDWriteFontFallback> system;
    if (SUCCEEDED(factory2->GetSystemFontFallback(system.put()))) builder->AddMappings(system.get());
    builder->CreateFontFallback(fallback.put());
  }

  // Measuring needs no colour or alignment. Line height zero keeps format() from calling
  // baseline().
  ui::TextParams measuring(const ui::Font& font, ui::TextWrap wrap) const {
    return {.font = font, .line_height = 0, .color = {}, .align = ui::TextAlign::Left, .wrap = wrap};
  }
};

TextSystem::TextSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the whole type to delete it.
TextSystem::~TextSystem() = default;

std::expected<std::unique_ptr<TextSystem>, SysError> TextSystem::create(HMODULE fonts) {
  auto impl = std::make_unique<Impl>();
  // An isolated factory: its loaders and caches go with this text system.
  const HRESULT hr = DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, __uuidof(IDWriteFactory),
                                         reinterpret_cast<IUnknown**>(impl->factory.put()));
  if (FAILED(hr)) return std::unexpected(SysError("DWriteCreateFactory", hr));
  // Failing to register the fonts is logged but does not fail creation: text is then drawn with
  // system fonts, and has_bundled_fonts() tells the caller.
  auto bundled = register_embedded_fonts(*impl->factory.get(), fonts);
  if (bundled) {
    impl->bundled = std::move(*bundled);
    impl->make_fallback();
  } else {
    const std::string error = sys::format_sys_error(bundled.error());
    logging::error("kc_ui_theme::appearance", "could not register bundled fonts",
                   {logging::display("error", std::string_view(error))});
  }
  return std::unique_ptr<TextSystem>(new TextSystem(std::move(impl)));
}

ui::TextExtent TextSystem::measure(std::string_view text, const ui::Font& font, float max_width) {
  if (text.empty()) return {};
  const float width = std::isfinite(max_width) ? max_width : kUnbounded;
  IDWriteTextLayout* l = impl_->layout(text, impl_->measuring(font, ui::TextWrap::Wrap), width);
  DWRITE_TEXT_METRICS m{};
  if (l == nullptr || FAILED(l->GetMetrics(&m))) return {};
  return {m.width, static_cast<int>(m.lineCount)};
}

// The width of the widest piece that cannot be broken. It uses the same cached layout as an
// unlimited measure() of the same text and font.
float TextSystem::min_content_width(std::string_view text, const ui::Font& font) {
  if (text.empty()) return 0;
  IDWriteTextLayout* l = impl_->layout(text, impl_->measuring(font, ui::TextWrap::Wrap), kUnbounded);
  FLOAT width = 0;
  if (l == nullptr || FAILED(l->DetermineMinWidth(&width))) return 0;
  return width;
}

// Returns how many bytes of the text to keep before the sign: all of them when the text fits or
// cannot be measured, 0 when not even one cluster fits.
std::size_t TextSystem::ellipsis_fit(std::string_view text, const ui::Font& font, float max_width) {
  const ui::TextParams params = impl_->measuring(font, ui::TextWrap::Ellipsis);
  // The sign first: a layout from the cache is only good until the next one is asked for.
  float budget = max_width;
  if (IDWriteTextLayout* sign = impl_->layout("\xE2\x80\xA6", params, kUnbounded)) {
    DWRITE_TEXT_METRICS sm{};
    if (SUCCEEDED(sign->GetMetrics(&sm))) budget -= sm.widthIncludingTrailingWhitespace;
  }
  IDWriteTextLayout* whole = impl_->layout(text, params, kUnbounded);
  DWRITE_TEXT_METRICS m{};
  if (whole == nullptr || FAILED(whole->GetMetrics(&m))) return text.size();
  // Compared with the full width, not the budget, since text that fits needs no sign.
  if (m.widthIncludingTrailingWhitespace <= max_width) return text.size();
  UINT32 count = 0;
  // This first call only asks for the count; it reports a buffer too small by design, so its
  // result is not checked.
  whole->GetClusterMetrics(nullptr, 0, &count);
  // The clusters are copied out because the layouts made in the retry loop may release the whole
  // text's layout.
  std::vector<DWRITE_CLUSTER_METRICS> clusters(count);
  if (count == 0 || FAILED(whole->GetClusterMetrics(clusters.data(), count, &count))) return 0;
  // Clusters come in text order, whatever the reading direction.
  float used = 0;
  std::size_t units = 0, kept = 0;
  // With a width of 100, a sign of 10 and clusters of 8, the budget is 90: eleven clusters use 88
  // and a twelfth would reach 96, so eleven are kept.
  for (const DWRITE_CLUSTER_METRICS& c : clusters) {
    if (used + c.width > budget) break;
    used += c.width;
    units += c.length;
    ++kept;
  }
  // A word cut short is shaped anew and can come out wider (an Arabic letter
  // takes its final form): what is drawn, the cut with its closing isolates and
  // the sign, must fit, or drawing would trim it once more.
  for (int tries = 0; kept > 0 && tries < kMaxCutRetries; ++tries) {
    const std::size_t bytes = utf8_bytes_for_units(text, units);
    std::string shown(text.substr(0, bytes));
    shown += text::closing_isolates(shown);
    shown += "\xE2\x80\xA6";
    IDWriteTextLayout* cut = impl_->layout(shown, params, kUnbounded);
    DWRITE_TEXT_METRICS cm{};
    if (cut == nullptr || FAILED(cut->GetMetrics(&cm)) || cm.widthIncludingTrailingWhitespace <= max_width)
      return bytes;
    // Gives back a whole cluster, so a ligature or a letter with its marks is never split.
    units -= clusters[--kept].length;
  }
  return utf8_bytes_for_units(text, units);
}

IDWriteTextLayout* TextSystem::layout(std::string_view text, const ui::TextParams& params, float width) {
  return impl_->layout(text, params, width);
}

bool TextSystem::has_bundled_fonts() const { return static_cast<bool>(impl_->bundled); }
// Borrowed from this text system, and null when the bundled fonts were not registered.
IDWriteFontCollection* TextSystem::bundled_fonts() const { return impl_->bundled.get(); }
bool TextSystem::uses_font_fallback() const { return static_cast<bool>(impl_->fallback); }

}  // namespace kc::ui_render
