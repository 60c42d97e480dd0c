// DirectWrite text for the view layer: measuring for layout and the text
// layouts that the Direct2D canvas draws.
//
// One text system serves the UI thread (or one test), and is used from that
// thread only. It owns its DirectWrite factory, the bundled font collection
// and a cache of formats and layouts, so a frame that sets the same texts as
// the last one builds nothing. Every line of a text is the line height tall,
// with the font's ascent and descent centred in it; Arabic characters in text
// of another family are set in IBM Plex Sans Arabic; text is antialiased in
// grey levels on every target, so window and offscreen frames match.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include <dwrite.h>

#include "kc/sys/sys_error.hpp"
#include "kc/ui/canvas.hpp"
#include "kc/ui/text_measurer.hpp"

namespace kc::ui_render {

class TextSystem final : public ui::TextMeasurer {
public:
  // Fails only without DirectWrite. When the bundled faces cannot be
  // registered it logs "could not register bundled fonts" and sets text in the
  // system's fonts instead. Fonts are read from the module's resources (null:
  // the program itself).
  [[nodiscard]] static std::expected<std::unique_ptr<TextSystem>, sys::SysError> create(HMODULE fonts = nullptr);
  ~TextSystem() override;
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  [[nodiscard]] ui::TextExtent measure(std::string_view text, const ui::Font& font, float max_width) override;
  [[nodiscard]] float min_content_width(std::string_view text, const ui::Font& font) override;
  [[nodiscard]] std::size_t ellipsis_fit(std::string_view text, const ui::Font& font, float max_width) override;

  // The text set for drawing in a box of that width; owned by the cache and
  // valid until the next call. Null when DirectWrite refused the text.
  [[nodiscard]] IDWriteTextLayout* layout(std::string_view text, const ui::TextParams& params, float width);

  [[nodiscard]] bool has_bundled_fonts() const;
  // The bundled collection, or null without it.
  [[nodiscard]] IDWriteFontCollection* bundled_fonts() const;
  // Whether Arabic in other families falls back to the bundled Arabic face;
  // DirectWrite's fallback builder is there from Windows 8.1 on.
  [[nodiscard]] bool uses_font_fallback() const;

private:
  struct Impl;
  explicit TextSystem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kc::ui_render
