#include "kc/sys/restart_operations.hpp"

#include <windows.h>

#include <optional>

#include "kc/sys/handle.hpp"

namespace kc::sys {
namespace {

constexpr const wchar_t* kSessionManager = LR"(SYSTEM\CurrentControlSet\Control\Session Manager)";
// Windows reads both at its start, the second after the first.
constexpr const wchar_t* kOperationValues[] = {L"PendingFileRenameOperations", L"PendingFileRenameOperations2"};

bool same_text(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                /* ignore case */ TRUE) == CSTR_EQUAL;
}

// The path without the marks and the namespace prefix that the value may put
// before it, and without a final backslash.
std::wstring_view bare_path(std::wstring_view path) {
  if (path.size() > 1 && path[0] == L'*' && path[1] >= L'0' && path[1] <= L'9') {
    path.remove_prefix(1);
    while (!path.empty() && path.front() >= L'0' && path.front() <= L'9') path.remove_prefix(1);
  }
  for (const std::wstring_view prefix : {LR"(\??\)", LR"(\DosDevices\)", LR"(\GLOBAL??\)", LR"(\\?\)"}) {
    if (path.size() >= prefix.size() && same_text(path.substr(0, prefix.size()), prefix)) {
      path.remove_prefix(prefix.size());
      break;
    }
  }
  while (path.size() > 1 && path.back() == L'\\') path.remove_suffix(1);
  return path;
}

bool is_one_of(std::wstring_view source, std::span<const std::filesystem::path> sources) {
  for (const auto& wanted : sources) {
    if (same_text(bare_path(source), bare_path(wanted.native()))) return true;
  }
  return false;
}

// Whether anything but the end of the list is left: an operation, or what
// another program put after the end.
bool holds_anything(std::wstring_view operations) { return operations.find_first_not_of(L'\0') != operations.npos; }

// The value's units; nothing when it is missing or not a list of texts.
std::expected<std::optional<std::wstring>, SysError> read_operations(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS result = ::RegQueryValueExW(key, name, nullptr, &type, /* data: the size alone */ nullptr, &size);
  std::wstring operations;
  while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
    // One unit more than asked for: room for an odd size, and a sign of growth in between.
    operations.resize(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(operations.size() * sizeof(wchar_t));
    result = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(operations.data()), &size);
    if (result == ERROR_SUCCESS) break;
  }
  if (result == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("RegQueryValueExW", result));
  if (type != REG_MULTI_SZ || size % sizeof(wchar_t) != 0) return std::nullopt;
  operations.resize(size / sizeof(wchar_t));
  return operations;
}

std::expected<void, SysError> write_operations(const wchar_t* name, const std::wstring& kept) {
  RegKey key;
  LSTATUS result = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, key.put());
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("RegOpenKeyExW", result));
  if (!holds_anything(kept)) {
    result = ::RegDeleteValueW(key.get(), name);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
      return std::unexpected(SysError::from_win32("RegDeleteValueW", result));
    }
    return {};
  }
  result = ::RegSetValueExW(key.get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                            static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("RegSetValueExW", result));
  return {};
}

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
  const LSTATUS result =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put());
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("RegOpenKeyExW", result));
  for (const wchar_t* name : kOperationValues) {
    auto operations = read_operations(key.get(), name);
    if (!operations) return std::unexpected(std::move(operations.error()));
    if (!*operations) continue;
    const std::size_t before = cancelled.size();
    const std::wstring kept = without_restart_operations(**operations, sources, cancelled);
    if (cancelled.size() == before) continue;
    if (auto written = write_operations(name, kept); !written) return std::unexpected(std::move(written.error()));
  }
  return cancelled;
}

}  // namespace kc::sys
