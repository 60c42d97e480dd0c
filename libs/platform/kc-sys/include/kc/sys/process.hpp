// Process queries. Stateless; any thread.
#pragma once

#include <optional>
#include <string>

#include <windows.h>

namespace kc::sys {

// The full Win32 path of the process's executable, lower-cased by Unicode
// rules so that paths compare byte for byte whatever case Windows reports.
// `process` needs PROCESS_QUERY_LIMITED_INFORMATION. Nothing when the path
// cannot be read (exited process, no rights, longer than 1024 units); the
// thread's last error is then the one QueryFullProcessImageNameW set.
std::optional<std::string> process_image_path(HANDLE process);

}  // namespace kc::sys
