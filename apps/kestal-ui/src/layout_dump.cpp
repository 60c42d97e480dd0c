/*
 * Puts its own window procedure in front of the host's and, after a paint or a move, turns the
 * window's current layout into a line of JSON appended to a file. Messages reach the host's
 * procedure first, then record builds the line through layout_line, drops it if it equals the last
 * one, and numbers it otherwise. The state sits in one file-wide Watch because a window procedure
 * is given no object of its own.
 */
#include "layout_dump.hpp"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "kc/json/writer.hpp"
#include "kc/ui-host/host.hpp"
#include "kc/ui-theme/app_theme_context.hpp"
#include "kc/ui-theme/theme_context.hpp"

namespace kc::ui_app {
namespace {

void write_rect(std::string& out, const ui::Rect& r) {
  out += '[';
  const float values[] = {r.x, r.y, r.width, r.height};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ',';
    json::write_f32(out, values[i]);
  }
  out += ']';
}

// One window is watched: the interface has one.
struct Watch {
  // Null until watching starts and again once the window is destroyed.
  ui_runtime::Window* window = nullptr;
  std::wstring file;
  // The procedure that was in place before; it still gets every message.
  WNDPROC host_proc = nullptr;
  std::string last;  // the last line without its frame number
  // Counts written lines, not paints: the first line carries 1.
  unsigned frames = 0;
};
Watch watch;

void record() {
  HWND hwnd = ui_host::native_handle(*watch.window);
  POINT origin{0, 0};
  ::ClientToScreen(hwnd, &origin);
  // A client rectangle starts at 0, 0, so right and bottom are its width and height; the screen
  // position comes from origin.
  RECT client{};
  ::GetClientRect(hwnd, &client);
  const ui_theme::AppThemeContext context(watch.window->app());
  std::string line = layout_line(watch.window->layout(),
                                 {static_cast<float>(origin.x), static_cast<float>(origin.y),
                                  static_cast<float>(client.right), static_cast<float>(client.bottom)},
                                 ui_theme::right_to_left(context), context.theme() && context.theme()->dark(),
                                 watch.window->keyboard().focused());
  if (line == watch.last) return;
  watch.last = line;
  std::string numbered = "{\"frame\":";
  json::write_unsigned(numbered, ++watch.frames);
  numbered += ',';
  // Starts at index 1 to skip the line's own brace: {"client":... becomes {"frame":1,"client":...
  numbered.append(line, 1);
  // Opened and closed for each line, so a reader finds it complete once record returns; binary
  // mode keeps the line feed a single byte.
  std::ofstream out(std::filesystem::path(watch.file), std::ios::binary | std::ios::app);
  out << numbered << '\n';
}

LRESULT CALLBACK watching_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = ::CallWindowProcW(watch.host_proc, hwnd, message, wparam, lparam);
  if ((message == WM_PAINT || message == WM_MOVE) && watch.window && watch.window->tree()) record();
  // The last message a window gets; nothing may use the pointer after it.
  if (message == WM_NCDESTROY) watch.window = nullptr;
  return result;
}

}  // namespace

std::string layout_line(const ui::Layout& layout, const ui::Rect& client, bool right_to_left, bool dark,
                        std::string_view focused) {
  std::string out = "{\"client\":";
  write_rect(out, client);
  out += ",\"direction\":";
  json::write_string(out, right_to_left ? "rtl" : "ltr");
  out += ",\"theme\":";
  json::write_string(out, dark ? "dark" : "light");
  // A set lists a family once however many texts use it, and in sorted order, so the order of the
  // boxes does not change the line.
  std::set<std::string_view> families;
  for (const ui::LayoutBox& box : layout.boxes()) {
    if (box.element && box.element->kind == ui::ElementKind::Text && !box.element->text.empty()) {
      families.insert(box.text.family);
    }
  }
  out += ",\"families\":[";
  bool first = true;
  for (std::string_view family : families) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, family);
  }
  out += "],\"elements\":{";
  first = true;
  for (const ui::LayoutBox& box : layout.boxes()) {
    if (!box.element || box.element->id.empty()) continue;
    if (!first) out += ',';
    first = false;
    json::write_string(out, box.element->id);
    out += ':';
    write_rect(out, box.bounds);
  }
  out += "},\"disabled\":[";
  first = true;
  for (const ui::LayoutBox& box : layout.boxes()) {
    if (!box.element || box.element->id.empty() || !box.element->interaction) continue;
    const ui::Interaction& interaction = *box.element->interaction;
    // Disabled counts only for something that could otherwise be clicked or focused; a disabled
    // box that is neither has its bounds listed above but is left out here.
    if (!interaction.disabled || !(interaction.on_click || interaction.focusable)) continue;
    if (!first) out += ',';
    first = false;
    json::write_string(out, box.element->id);
  }
  out += "],\"focus\":";
  json::write_string(out, focused);
  out += '}';
  return out;
}

void watch_layout_for_tests(ui_runtime::Window& window) {
  wchar_t file[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(kLayoutDumpVariable.data(), file, MAX_PATH);
  // Zero means unset or empty; a path too long for the buffer returns the size it needs. Either
  // way nothing is installed.
  if (length == 0 || length >= MAX_PATH) return;
  HWND hwnd = ui_host::native_handle(window);
  if (!hwnd) return;
  watch.window = &window;
  watch.file.assign(file, length);
  watch.host_proc =
      reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watching_proc)));
}

}  // namespace kc::ui_app
