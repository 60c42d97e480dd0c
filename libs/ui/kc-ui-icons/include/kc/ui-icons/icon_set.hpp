// The icons built into the program, by the names the views use
// ("icons/settings.svg"; the bare "settings" is accepted too).
//
// The SVG files are compiled in at build time and read once, on first use;
// the set is immutable afterwards, so any thread may ask.
#pragma once

#include <span>
#include <string_view>

#include "kc/ui-icons/svg_icon.hpp"
#include "kc/ui/paint.hpp"

namespace kc::ui_icons {

inline constexpr std::string_view kLayoutDashboardIcon = "icons/layout-dashboard.svg";
inline constexpr std::string_view kSettings2Icon = "icons/settings-2.svg";
inline constexpr std::string_view kNetworkIcon = "icons/network.svg";
inline constexpr std::string_view kSettingsIcon = "icons/settings.svg";
inline constexpr std::string_view kTriangleAlertIcon = "icons/triangle-alert.svg";
inline constexpr std::string_view kCircleXIcon = "icons/circle-x.svg";
inline constexpr std::string_view kLoaderIcon = "icons/loader.svg";

// The names of the built-in icons, in the "icons/<name>.svg" form.
[[nodiscard]] std::span<const std::string_view> builtin_icon_names();

// Null for a name the set does not hold.
[[nodiscard]] const IconGeometry* find_icon(std::string_view name);

// The painter the element tree's Icon elements are drawn with; an unknown
// name leaves its box empty.
[[nodiscard]] ui::IconPainter icon_painter();

}  // namespace kc::ui_icons
