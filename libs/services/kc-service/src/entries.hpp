// What the walks over the machine data folder and the set-aside code share
// about opening entries: the sharing that refuses nobody, and the error
// codes that say an entry is not there.
#pragma once

#include <windows.h>

#include "kc/sys/sys_error.hpp"

namespace kc::service::detail {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline bool is_not_found(DWORD code) noexcept { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

inline bool has_code(const kc::sys::SysError& error, DWORD code) noexcept {
  return error.code() == kc::sys::hresult_from_win32(code);
}

}  // namespace kc::service::detail
