// What the pages' builders share: the text of a catalogue key in the
// application's language, and code-formatted values as isolated runs.
#pragma once

#include <string>
#include <string_view>

#include "kc/text/bidi.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/page_parts.hpp"

namespace kc::performance {

inline ui::ElementText page_text(ui_runtime::App& app, std::string_view key) {
  return ui_services::translate(app, key);
}

// A value formatted here (a number with its unit), kept in its own order
// inside right-to-left text.
inline std::string isolated_value(std::string_view formatted) { return text::isolate_ltr(formatted); }

}  // namespace kc::performance
