#include "kc/network/view_context.hpp"

#include "kc/i18n/catalog.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::network {

std::string ViewContext::text(std::string_view key) const { return std::string(i18n::translate(locale, key).view()); }

std::string ViewContext::value(std::string_view formatted) const {
  // Left-to-right isolate ... pop directional isolate.
  std::string out;
  out.reserve(formatted.size() + 6);
  out += "\u2066";
  out += formatted;
  out += "\u2069";
  return out;
}

ui::TextAlign ViewContext::reading_start() const { return ui_theme::start_alignment(theme); }

ui::TextAlign ViewContext::reading_end() const { return right_to_left() ? ui::TextAlign::Left : ui::TextAlign::Right; }

}  // namespace kc::network
