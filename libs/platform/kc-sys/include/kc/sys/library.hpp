// Functions of system libraries found at run time rather than imported. A
// program that imports a library loads it, and everything that library loads,
// at every start; a call that only some runs make (an elevated start, a
// sign-in, a failure's details) or that some systems lack looks its function
// up when it is made.
#pragma once

#include <windows.h>

#include <expected>

#include "kc/sys/sys_error.hpp"

namespace kc::sys {

// The export `name` of a loaded module; null when the module is null or lacks it.
template <typename F>
F export_of(HMODULE module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The export of a library that this process has already loaded, without
// loading it; null when it is not loaded. Not to be kept: the library may be
// unloaded later.
template <typename F>
F loaded_function(const wchar_t* library, const char* name) noexcept {
  return export_of<F>(::GetModuleHandleW(library), name);
}

// The export of a library of the system folder, which is loaded on the first
// call and stays loaded for the life of the process, so that the function may
// be kept (callers look it up once); null when either is missing.
template <typename F>
F system_function(const wchar_t* library, const char* name) noexcept {
  return export_of<F>(::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), name);
}

// Restricts every later load of a library named without a path to the
// system folder: never the program's own folder, whose user may write beside
// the program, nor the current one. For a program that runs with more trust
// than whoever can write where it lies; to be called first, before anything
// loads a library. The libraries the program imports are loaded before it
// runs and are not affected.
std::expected<void, SysError> restrict_dll_search() noexcept;

}  // namespace kc::sys
