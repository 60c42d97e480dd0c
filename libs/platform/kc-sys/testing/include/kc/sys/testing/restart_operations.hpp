// The Session Manager's two values of file operations for the next start of
// Windows, read and written as they stand, for tests that write them in a
// form of their own (Wine's MoveFileExW writes only the older one); and both
// put back as they were. Header only; hold `MachineWide` around their use.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "kc/sys/handle.hpp"

namespace kc::sys::testing {

inline constexpr const wchar_t* kSessionManagerKey = LR"(SYSTEM\CurrentControlSet\Control\Session Manager)";
inline constexpr const wchar_t* kRestartOperations = L"PendingFileRenameOperations";
inline constexpr const wchar_t* kRestartOperations2 = L"PendingFileRenameOperations2";

// The value's units, every one of them; nothing when it is missing.
inline std::optional<std::wstring> restart_operations_in(const wchar_t* value) {
  RegKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != 0) {
    return std::nullopt;
  }
  DWORD size = 0;
  std::optional<std::wstring> data;
  if (::RegQueryValueExW(key.get(), value, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    data.emplace(size / sizeof(wchar_t), L'\0');
    ::RegQueryValueExW(key.get(), value, nullptr, nullptr, reinterpret_cast<BYTE*>(data->data()), &size);
  }
  return data;
}

// Writes the units as a list of texts, or deletes the value; whether it could.
inline bool write_restart_operations(const wchar_t* value, const std::optional<std::wstring>& operations) {
  RegKey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put()) != 0) {
    return false;
  }
  if (operations) {
    return ::RegSetValueExW(key.get(), value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(operations->data()),
                            static_cast<DWORD>(operations->size() * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  const LSTATUS result = ::RegDeleteValueW(key.get(), value);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// Both values as they were when it was made, put back when it goes, whatever
// the test did in between: the prefix's next start carries them out.
class SavedRestartOperations {
public:
  SavedRestartOperations() = default;
  SavedRestartOperations(const SavedRestartOperations&) = delete;
  SavedRestartOperations& operator=(const SavedRestartOperations&) = delete;
  ~SavedRestartOperations() {
    write_restart_operations(kRestartOperations, first_);
    write_restart_operations(kRestartOperations2, second_);
  }

private:
  std::optional<std::wstring> first_ = restart_operations_in(kRestartOperations);
  std::optional<std::wstring> second_ = restart_operations_in(kRestartOperations2);
};

}  // namespace kc::sys::testing
