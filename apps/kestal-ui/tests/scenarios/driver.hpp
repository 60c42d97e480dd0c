// Driving the real interface under Wine and Xvfb, for the end-to-end tests:
// the layout record it writes when KESTAL_UI_LAYOUT_DUMP names a file, real
// input through the X server (xdotool), and captures of the screen.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kc/sys/testing/eventually.hpp"
#include "kc/ui-render/offscreen.hpp"

namespace kc::ui_app::e2e {

// True once `done()` holds; false when it still does not at the shared
// deadline, which only bounds a hang (the suite runs on loaded machines).
using kc::sys::testing::eventually;
using kc::sys::testing::kPatience;

// A whole file's bytes; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

// One frame of the layout record: the client area in screen pixels, the
// bounds of every element with an id in client pixels, the disabled controls
// and the element with the keyboard focus.
struct Frame {
  unsigned number = 0;
  Rect client;
  std::string direction, theme;
  std::set<std::string> families;
  std::map<std::string, Rect> elements;
  std::set<std::string> disabled;
  std::string focus;

  [[nodiscard]] bool has(const std::string& id) const { return elements.contains(id); }
  // Shown and not disabled.
  [[nodiscard]] bool enabled(const std::string& id) const { return has(id) && !disabled.contains(id); }
  // The element's centre on the screen.
  [[nodiscard]] POINT centre(const std::string& id) const;
  // Whether the element lies wholly inside the client area.
  [[nodiscard]] bool inside_client(const std::string& id) const;
  // Whether the element lies wholly inside another element's box; with
  // `across`, only between its left and right edges (a page's content runs
  // on above and below its visible box).
  [[nodiscard]] bool inside(const std::string& id, const std::string& box, bool across = false) const;
  // The ids that begin with `prefix`.
  [[nodiscard]] std::vector<std::string> ids_starting(std::string_view prefix) const;
};

// Every complete line of the record (a line still being written is skipped).
std::vector<Frame> frames_in(const std::filesystem::path& dump);

// Runs a program of the Linux side (Wine starts ELF programs as they are) and
// waits for it; false, with a test failure, when it cannot be started.
bool run_unix(const std::wstring& command_line);

// Real input through the X server, as a user's pointer and keyboard make it.
void click_at(POINT p);
// Turns of the wheel at the point, down (towards the end) or up.
void wheel_at(POINT p, bool down, int notches);
// Key names as xdotool reads them ("Tab", "space", "shift+Tab").
void press_keys(const std::string& keys);

// The screen's pixels in a rectangle. Wine: a window's own DC reads black
// under a Direct2D target; the screen's holds what is shown.
ui_render::Image capture(const Rect& r);
void save_png(const ui_render::Image& image, const std::filesystem::path& file);

// The processes whose program path begins with `prefix` (compared in lower
// case, as Wine reports image paths); ended first when `end` is set.
std::size_t programs_running_under(const std::filesystem::path& prefix, bool end = false);

}  // namespace kc::ui_app::e2e
