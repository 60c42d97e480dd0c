// A junction, as any user can make one in a folder they may write to, for the
// tests of code that must not be led elsewhere by one.
#pragma once

#include <windows.h>

#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kc/sys/handle.hpp"

namespace kc::sys::testing {

// A junction from `link` (made as a new folder) to `target`: 0, or the error
// of the system that cannot make one.
inline DWORD make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
  Handle handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return ::GetLastError();
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  // REPARSE_DATA_BUFFER for a mount point: tag, lengths, then both names with their NULs.
  std::vector<std::byte> buffer(16 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto put16 = [&](std::size_t at, std::size_t v) {
    const auto value = static_cast<std::uint16_t>(v);
    std::memcpy(buffer.data() + at, &value, 2);
  };
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  if (!::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                         nullptr, 0, &returned, nullptr)) {
    const DWORD code = ::GetLastError();
    handle.reset();
    ::RemoveDirectoryW(link.c_str());
    return code;
  }
  return 0;
}

// Wine: junctions cannot be made (its stand-ins, host symbolic links, are
// followed by every call, a rename included).
#define KC_MAKE_JUNCTION_OR_SKIP(link, target)                           \
  do {                                                                   \
    const DWORD made = ::kc::sys::testing::make_junction(link, target);  \
    if (made == ERROR_NOT_SUPPORTED || made == ERROR_INVALID_FUNCTION)   \
      GTEST_SKIP() << "this system makes no junctions (" << made << ")"; \
    ASSERT_EQ(made, 0u);                                                 \
  } while (false)

}  // namespace kc::sys::testing
