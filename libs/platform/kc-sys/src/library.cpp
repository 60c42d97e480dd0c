#include "kc/sys/library.hpp"

namespace kc::sys {

std::expected<void, SysError> restrict_dll_search() noexcept {
  // Looked up: Windows 7 has it only with an update, and a missing import
  // would end the program before it could say so.
  using SetDefault = BOOL(WINAPI*)(DWORD);
  const auto set_default = loaded_function<SetDefault>(L"kernel32.dll", "SetDefaultDllDirectories");
  if (set_default == nullptr)
    return std::unexpected(SysError::from_win32("SetDefaultDllDirectories", ERROR_PROC_NOT_FOUND));
  if (!set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return std::unexpected(SysError::last("SetDefaultDllDirectories"));
  // Takes the current folder out of the search that a load asking for the
  // altered search path still makes, which the default above does not govern.
  if (!::SetDllDirectoryW(L"")) return std::unexpected(SysError::last("SetDllDirectoryW"));
  return {};
}

}  // namespace kc::sys
