/*
 * Writes an ElementText to a stream by forwarding its view().
 */
#include "kc/ui/element_text.hpp"

#include <ostream>

namespace kc::ui {

std::ostream& operator<<(std::ostream& out, const ElementText& text) { return out << text.view(); }

}  // namespace kc::ui
