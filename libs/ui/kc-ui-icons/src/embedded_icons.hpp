// The SVG files compiled into the program (generated at build time).
#pragma once

#include <span>
#include <string_view>

namespace kc::ui_icons {

struct EmbeddedIcon {
  std::string_view name;  // "icons/<name>.svg"
  std::string_view svg;
};

[[nodiscard]] std::span<const EmbeddedIcon> embedded_icons() noexcept;

}  // namespace kc::ui_icons
