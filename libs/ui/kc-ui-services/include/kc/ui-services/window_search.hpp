// Finding the window of another running copy of this program.
//
// A second start of the interface fills a `WindowSearch` with its own image
// path and process id and hands `find_process_window` to EnumWindows with the
// record's address as the parameter. The first window that is visible, has no
// owner and belongs to another process running exactly the same executable
// (same path, compared byte for byte) ends the enumeration with `found` set.
// Runs on the thread that calls EnumWindows; the record belongs to the caller.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace kc::ui_services {

struct WindowSearch {
  bool found = false;
  HWND window = nullptr;
  std::string image_path;        // full path of this program's executable
  std::uint32_t process_id = 0;  // this process, whose own windows never match
};

// The EnumWindows callback; `search` is a WindowSearch*. TRUE goes on, FALSE
// stops at the window found. Windows whose process cannot be opened or whose
// path cannot be read are passed over.
BOOL CALLBACK find_process_window(HWND window, LPARAM search) noexcept;

}  // namespace kc::ui_services
