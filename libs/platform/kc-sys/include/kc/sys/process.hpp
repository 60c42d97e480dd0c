// Process queries and starts, and the end of this process. Stateless; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "kc/sys/sys_error.hpp"

namespace kc::sys {

// The full Win32 path of the process's executable, lower-cased by Unicode
// rules so that paths compare byte for byte whatever case Windows reports.
// `process` needs PROCESS_QUERY_LIMITED_INFORMATION. Nothing when the path
// cannot be read (exited process, no rights, longer than 1024 units); the
// thread's last error is then the one QueryFullProcessImageNameW set.
std::optional<std::string> process_image_path(HANDLE process);
// A path lower-cased as process_image_path gives one, in UTF-8, so that it
// compares byte for byte with an image path.
std::string comparable_path(std::wstring_view path);

// The running executable's full path (GetModuleFileNameW), case as stored.
std::expected<std::filesystem::path, SysError> own_executable_path();
// Whether the file open as `file` (with read access) is the very file that
// this process's program was mapped from. The system compares the files
// behind the program's image and a mapping of `file` (NtAreMappedFilesTheSame),
// not their names, so another file put in the program's place, renamed or
// linked there, is told apart however alike its bytes. An empty file is not
// the program.
std::expected<bool, SysError> is_own_program_file(HANDLE file);
// The folder that holds the running executable; nothing when its path cannot
// be read or has no parent.
std::optional<std::filesystem::path> own_program_folder();

// The program's path in double quotes, then a space and `arguments` when
// there are any. A Windows path cannot hold a double quote, so the quoting
// needs no escapes.
std::wstring command_line(const std::filesystem::path& program, std::wstring_view arguments = {});

// Starts the program with its full path as the application name and the
// quoted command line above, so a folder with spaces is never split into a
// program and arguments; no handle is inherited, and the new process is not
// waited for. Failure: the SysError of "CreateProcessW".
std::expected<void, SysError> start_program(const std::filesystem::path& program, std::wstring_view arguments = {});

// Ends this process at once with `code`, from any thread: no exit handler,
// static destructor, thread-local clean-up or DLL detach runs, so none of them
// can race a thread that is still at work (a pipe client in the middle of a
// request, a probe waiting for its reply). What must outlast the process is
// written before: log events, for one, reach their file as they happen.
[[noreturn]] void end_process(unsigned code);

}  // namespace kc::sys
