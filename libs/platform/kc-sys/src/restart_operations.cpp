#include "kc/sys/restart_operations.hpp"

#include <windows.h>

#include "kc/sys/handle.hpp"

namespace kc::sys {
namespace {

constexpr const wchar_t* kSessionManager = LR"(SYSTEM\CurrentControlSet\Control\Session Manager)";
constexpr const wchar_t* kOperations = L"PendingFileRenameOperations";

std::wstring_view without_prefix_and_end(std::wstring_view path) {
  if (path.starts_with(LR"(\??\)")) path.remove_prefix(4);
  while (path.size() > 1 && path.back() == L'\\') path.remove_suffix(1);
  return path;
}

bool same_path(std::wstring_view a, std::wstring_view b) {
  a = without_prefix_and_end(a);
  b = without_prefix_and_end(b);
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                /* ignore case */ TRUE) == CSTR_EQUAL;
}

bool is_one_of(std::wstring_view source, std::span<const std::filesystem::path> sources) {
  for (const auto& wanted : sources) {
    if (same_path(source, wanted.native())) return true;
  }
  return false;
}

// Whether `operations` still holds an operation: a non-empty source first.
bool holds_an_operation(std::wstring_view operations) { return !operations.empty() && operations.front() != L'\0'; }

}  // namespace

std::wstring without_restart_operations(std::wstring_view operations, std::span<const std::filesystem::path> sources,
                                        std::vector<std::wstring>& cancelled) {
  std::wstring kept;
  std::size_t at = 0;
  while (at < operations.size()) {
    const std::size_t source_end = operations.find(L'\0', at);
    // The empty source that ends the list, or a source never ended: the rest stays.
    if (source_end == at || source_end == std::wstring_view::npos) break;
    const std::size_t target_end = operations.find(L'\0', source_end + 1);
    if (target_end == std::wstring_view::npos) break;
    const std::wstring_view source = operations.substr(at, source_end - at);
    if (is_one_of(source, sources)) {
      cancelled.emplace_back(source);
    } else {
      kept.append(operations.substr(at, target_end + 1 - at));
    }
    at = target_end + 1;
  }
  kept.append(operations.substr(at));
  return kept;
}

std::expected<std::vector<std::wstring>, SysError> cancel_restart_operations(
    std::span<const std::filesystem::path> sources) {
  std::vector<std::wstring> cancelled;
  RegKey key;
  LSTATUS result =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put());
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("RegOpenKeyExW", result));
  DWORD type = 0;
  DWORD size = 0;
  result = ::RegQueryValueExW(key.get(), kOperations, nullptr, &type, /* data: the size alone */ nullptr, &size);
  std::wstring operations;
  while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
    // One unit more than asked for: room for an odd size, and a sign of growth in between.
    operations.resize(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(operations.size() * sizeof(wchar_t));
    result =
        ::RegQueryValueExW(key.get(), kOperations, nullptr, &type, reinterpret_cast<BYTE*>(operations.data()), &size);
    if (result == ERROR_SUCCESS) break;
  }
  if (result == ERROR_FILE_NOT_FOUND) return cancelled;
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("RegQueryValueExW", result));
  if (type != REG_MULTI_SZ || size % sizeof(wchar_t) != 0) return cancelled;
  operations.resize(size / sizeof(wchar_t));

  const std::wstring kept = without_restart_operations(operations, sources, cancelled);
  if (cancelled.empty()) return cancelled;
  key.reset();
  result = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put());
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("RegOpenKeyExW", result));
  if (!holds_an_operation(kept)) {
    result = ::RegDeleteValueW(key.get(), kOperations);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
      return std::unexpected(SysError::from_win32("RegDeleteValueW", result));
    }
    return cancelled;
  }
  result = ::RegSetValueExW(key.get(), kOperations, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                            static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("RegSetValueExW", result));
  return cancelled;
}

}  // namespace kc::sys
