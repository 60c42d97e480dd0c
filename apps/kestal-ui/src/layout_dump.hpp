// The layout record that end-to-end tests find elements by.
//
// Only when the environment variable KESTAL_UI_LAYOUT_DUMP names a file does
// the main window append one line of JSON to it after every paint or move
// whose layout differs from the last line's: the frame's number, the client
// area in screen pixels, the layout direction, the theme's mode, the font families of the laid
// out texts, the bounds of every element with an id in client device
// pixels, the ids of the controls that are disabled, and the id of the element
// that holds the keyboard focus (empty for none). Without the variable
// nothing is installed. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "kc/ui-runtime/window.hpp"
#include "kc/ui/geometry.hpp"
#include "kc/ui/layout.hpp"

namespace kc::ui_app {

inline constexpr std::wstring_view kLayoutDumpVariable = L"KESTAL_UI_LAYOUT_DUMP";

// One line without its frame number and line feed.
[[nodiscard]] std::string layout_line(const ui::Layout& layout, const ui::Rect& client, bool right_to_left, bool dark,
                                      std::string_view focused);

void watch_layout_for_tests(ui_runtime::Window& window);

}  // namespace kc::ui_app
