// What the Network page's builders read while they build: the theme and
// layout direction (through the theme context) and the interface language.
//
// A value for one render; it borrows the theme context, which must outlive
// it. UI thread only, like the builders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kc/i18n/locale.hpp"
#include "kc/ui-theme/palette.hpp"
#include "kc/ui-theme/theme_context.hpp"
#include "kc/ui/element_text.hpp"
#include "kc/ui/style.hpp"

namespace kc::network {

struct ViewContext {
  const ui_theme::ThemeContext& theme;
  std::optional<i18n::Locale> locale{};  // absent counts as English

  // The text of a catalogue key in the interface language, borrowed from the catalogue.
  [[nodiscard]] ui::ElementText text(std::string_view key) const;
  // A value formatted in code (a number with its unit, an address, a name),
  // made to read as written inside right-to-left text.
  [[nodiscard]] std::string value(std::string_view formatted) const;
  // A name from outside the program (an adapter's, a driver provider's, a
  // network's), kept in its own run whose bidi controls are dropped, so that
  // it cannot reorder the page's text around it.
  [[nodiscard]] std::string outside(std::string_view name) const;

  [[nodiscard]] ui_theme::Palette palette() const { return ui_theme::palette_for(theme); }
  [[nodiscard]] bool right_to_left() const { return ui_theme::right_to_left(theme); }
  // Left, or right under right-to-left.
  [[nodiscard]] ui::TextAlign reading_start() const;
  [[nodiscard]] ui::TextAlign reading_end() const;
};

}  // namespace kc::network
