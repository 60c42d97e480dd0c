// Starting the interface, and the path of the running program.
//
// The interface is started from the agent's own folder by its full path, with
// that path as the application name and, quoted, as the command line, so a
// folder with spaces is never split into a program and arguments (the system
// layer's start_program). Any thread; no lock. Events go to
// "kestal_core::launcher".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "kc/sys/process.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::agent {

inline constexpr std::wstring_view kUiProgram = L"kestal-ui.exe";

using kc::sys::own_executable_path;

// The program's path in double quotes: the whole command line of a start without arguments.
inline std::wstring quoted_command_line(const std::filesystem::path& program) { return kc::sys::command_line(program); }

// Starts the program without arguments, with default creation settings, and
// does not wait for it.
inline std::expected<void, kc::sys::SysError> start_program(const std::filesystem::path& program) {
  return kc::sys::start_program(program);
}

// Starts kestal-ui.exe beside the running executable; a failure is logged.
void start_ui();

}  // namespace kc::agent
