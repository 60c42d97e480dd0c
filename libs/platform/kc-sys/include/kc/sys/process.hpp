// Process queries, and the end of this process. Stateless; any thread.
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

// Ends this process at once with `code`, from any thread: no exit handler,
// static destructor, thread-local clean-up or DLL detach runs, so none of them
// can race a thread that is still at work (a pipe client in the middle of a
// request, a probe waiting for its reply). What must outlast the process is
// written before: log events, for one, reach their file as they happen.
[[noreturn]] void end_process(unsigned code);

}  // namespace kc::sys
