// What the pages' builders share: the text of a catalogue key in the
// application's language, and code-formatted values as isolated runs.
#pragma once

#include <string>
#include <string_view>

#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/page_parts.hpp"

namespace kc::performance {

inline std::string page_text(ui_runtime::App& app, std::string_view key) { return ui_services::view_text(app, key); }

// A value formatted here (a number with its unit), kept in its own order
// inside right-to-left text: left-to-right isolate ... pop directional isolate.
inline std::string isolated_value(std::string_view formatted) {
  return "\u2066" + std::string(formatted) + "\u2069";
}

}  // namespace kc::performance
