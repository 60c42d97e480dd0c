/*
 * Resolves text keys, isolates values and names for mixed-direction text, and picks alignments,
 * all from the context's own locale and theme.
 */
#include "kc/network/view_context.hpp"

#include "kc/text/bidi.hpp"
#include "kc/ui-services/page_parts.hpp"
#include "kc/ui-theme/components.hpp"

namespace kc::network {

ui::ElementText ViewContext::text(std::string_view key) const { return ui_services::translate(locale, key); }

std::string ViewContext::value(std::string_view formatted) const { return text::isolate_ltr(formatted); }

// A name's direction is unknown, so its first strong character decides it, where value() forces
// left to right.
std::string ViewContext::outside(std::string_view name) const { return text::isolate_external(name); }

ui::TextAlign ViewContext::reading_start() const { return ui_theme::start_alignment(theme); }

ui::TextAlign ViewContext::reading_end() const { return right_to_left() ? ui::TextAlign::Left : ui::TextAlign::Right; }

}  // namespace kc::network
