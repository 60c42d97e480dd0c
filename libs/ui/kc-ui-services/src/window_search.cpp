#include "kc/ui-services/window_search.hpp"

#include <optional>

#include "kc/sys/handle.hpp"
#include "kc/sys/process.hpp"

namespace kc::ui_services {
namespace {

bool is_copy_of_this_program(HWND window, const WindowSearch& search) {
  if (!::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return false;
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  if (process_id == 0 || process_id == search.process_id) return false;
  const sys::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, /* inherit */ FALSE, process_id));
  if (!process) return false;
  const auto path = sys::process_image_path(process.get());
  return path && *path == search.image_path;
}

}  // namespace

BOOL CALLBACK find_process_window(HWND window, LPARAM search) noexcept {
  auto& record = *reinterpret_cast<WindowSearch*>(search);
  try {
    if (!is_copy_of_this_program(window, record)) return TRUE;
  } catch (...) {
    // Only an allocation can fail here; such a window is passed over like one
    // whose path cannot be read, and nothing may unwind into EnumWindows.
    return TRUE;
  }
  record.found = true;
  record.window = window;
  return FALSE;
}

}  // namespace kc::ui_services
