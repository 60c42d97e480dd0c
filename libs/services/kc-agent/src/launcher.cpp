#include "kc/agent/launcher.hpp"

#include <windows.h>

#include <vector>

#include "kc/logging/log.hpp"
#include "kc/sys/handle.hpp"

namespace kc::agent {
namespace {

constexpr std::string_view kTarget = "kestal_core::launcher";

}  // namespace

std::expected<std::filesystem::path, kc::sys::SysError> own_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) return std::unexpected(kc::sys::SysError::last("GetModuleFileNameW"));
    if (size < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), size));
    if (buffer.size() >= 32768)
      return std::unexpected(kc::sys::SysError::from_win32("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring quoted_command_line(const std::filesystem::path& program) {
  // A Windows path cannot hold a double quote, so quoting needs no escapes.
  return L"\"" + program.wstring() + L"\"";
}

std::expected<void, kc::sys::SysError> start_program(const std::filesystem::path& program) {
  const std::wstring application = program.wstring();
  // CreateProcessW may write into the command line.
  std::wstring command_line = quoted_command_line(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), /* process security */ nullptr,
                        /* thread security */ nullptr, /* inherit handles */ FALSE, /* flags */ 0,
                        /* environment */ nullptr, /* folder */ nullptr, &startup, &process)) {
    return std::unexpected(kc::sys::SysError::last("CreateProcessW"));
  }
  kc::sys::close_handle(process.hThread);
  kc::sys::close_handle(process.hProcess);
  return {};
}

void start_ui() {
  const auto own = own_executable_path();
  if (!own || !own->has_parent_path() || own->parent_path() == *own) {
    kc::logging::error(kTarget, "cannot locate own executable directory");
    return;
  }
  // Lets the interface bring its window to the front although the agent started it.
  ::AllowSetForegroundWindow(ASFW_ANY);
  if (auto started = start_program(own->parent_path() / kUiProgram); !started) {
    kc::logging::error(kTarget, "failed to start the UI",
                       {kc::logging::display("error", kc::sys::format_sys_error(started.error()))});
  }
}

}  // namespace kc::agent
