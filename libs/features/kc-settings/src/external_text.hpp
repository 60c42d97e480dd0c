// Text from outside the program (an account's names) inside the page's text.
#pragma once

#include <string>
#include <string_view>

namespace kc::settings::detail {

// An isolated run whose direction its first strong character decides, so an
// Arabic name reads right to left and a Latin one left to right, and neither
// moves the text around it.
[[nodiscard]] inline std::string external_text(std::string_view text) {
  return "\u2068" + std::string(text) + "\u2069";
}

}  // namespace kc::settings::detail
