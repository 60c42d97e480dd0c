/*
 * Reads, writes and deletes single registry values, converting names to UTF-16 on the way in. A
 * missing key or value is no error: the readers return an empty optional and the deletion
 * succeeds. Other failures become a SysError, and the thread's error object is cleared before each
 * query or change so that one found afterwards belongs to that call. The two byte builders at the
 * end produce data in the layout that set_registry_value writes.
 */
#include "kc/sys/registry.hpp"

#include <algorithm>
#include <limits>

#include "error_info.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/text.hpp"
#include "registry_root.hpp"

namespace kc::sys {
namespace {

// A value of another type fails the call instead of being reinterpreted. The WOW6464 flag selects
// the 64-bit view even in a 32-bit process.
constexpr DWORD kReadDwordFlags = RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY;
// Without RRF_NOEXPAND, a REG_EXPAND_SZ value is accepted as well and arrives with its variables
// expanded.
constexpr DWORD kReadStringFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;

using detail::registry_root;

}  // namespace

std::expected<std::optional<std::uint32_t>, SysError> read_registry_dword(Hive hive, std::string_view key,
                                                                          std::string_view name) {
  const std::wstring wkey = to_wide(key), wname = to_wide(name);
  DWORD value = 0;
  DWORD size = sizeof(value);
  clear_error_info();
  const LSTATUS status = ::RegGetValueW(registry_root(hive), wkey.c_str(), wname.c_str(), kReadDwordFlags,
                                        /* type */ nullptr, &value, &size);
  if (status == ERROR_SUCCESS) return value;
  // Windows gives this code for a missing key and for a missing value alike, so callers cannot
  // tell the two apart.
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  return std::unexpected(SysError::with_error_info("RegGetValueW", static_cast<DWORD>(status)));
}

// Asks for the size first, then for the text; only the first call may report the value as missing.
std::expected<std::optional<std::string>, SysError> read_registry_string(Hive hive, std::string_view key,
                                                                         std::string_view name) {
  const std::wstring wkey = to_wide(key), wname = to_wide(name);
  DWORD size = 0;
  clear_error_info();
  LSTATUS status = ::RegGetValueW(registry_root(hive), wkey.c_str(), wname.c_str(), kReadStringFlags,
                                  /* type */ nullptr, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(SysError::with_error_info("RegGetValueW", status));

  // `size` is in bytes and counts the terminator: "abc" gives 8, so (8 + 1) / 2 = 4 units. Adding
  // 1 rounds an odd size up, so the buffer is never smaller than the size passed with it.
  std::wstring buffer((size + 1) / 2, L'\0');
  clear_error_info();
  status = ::RegGetValueW(registry_root(hive), wkey.c_str(), wname.c_str(), kReadStringFlags, /* type */ nullptr,
                          buffer.data(), &size);
  // Here even "not found" and "more data" are failures: the value vanished or
  // grew between the two calls.
  if (status != ERROR_SUCCESS) return std::unexpected(SysError::with_error_info("RegGetValueW", status));
  // Drops the terminator and whatever follows it; without any null the whole buffer is the text.
  const auto end = std::find(buffer.begin(), buffer.end(), L'\0');
  return to_utf8(std::wstring_view(buffer.data(), static_cast<std::size_t>(end - buffer.begin())));
}

// Returns the data of any type as stored, without checking or converting it.
std::expected<std::optional<RegistryValue>, SysError> read_registry_value(Hive hive, std::string_view key,
                                                                          std::string_view name, std::size_t limit) {
  const std::wstring wkey = to_wide(key), wname = to_wide(name);
  HKEY opened = nullptr;
  clear_error_info();
  LSTATUS status =
      ::RegOpenKeyExW(registry_root(hive), wkey.c_str(), /* options */ 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(SysError::with_error_info("RegOpenKeyExW", status));
  // One open key serves both queries, so they cannot land on two different keys if the path is
  // deleted and made again in between.
  const RegKey held(opened);
  // RegQueryValueExW, not RegGetValueW: the latter may add a terminator of
  // its own to a text's data.
  DWORD type = 0, size = 0;
  clear_error_info();
  status = ::RegQueryValueExW(held.get(), wname.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return std::unexpected(SysError::with_error_info("RegQueryValueExW", status));
  // Tested before the allocation, so an oversized value costs no memory. A size equal to the limit
  // passes.
  if (size > limit) return std::unexpected(SysError::from_win32("RegQueryValueExW", ERROR_MORE_DATA));
  RegistryValue value{.type = type, .data = std::vector<std::uint8_t>(size)};
  clear_error_info();
  status = ::RegQueryValueExW(held.get(), wname.c_str(), nullptr, &type, value.data.data(), &size);
  // The value vanished, grew or changed its type between the two calls.
  if (status != ERROR_SUCCESS) return std::unexpected(SysError::with_error_info("RegQueryValueExW", status));
  // Success alone is not enough: a value that shrank from 10 to 6 bytes is read without error,
  // leaving 4 stale zeros. For an empty vector data() may be null, which makes the second call a
  // mere size query; growth from 0 then shows up only here.
  if (type != value.type || size != value.data.size()) {
    return std::unexpected(SysError::from_win32("RegQueryValueExW", ERROR_MORE_DATA));
  }
  return value;
}

// Type and bytes are stored as given, so a text must bring its own terminator, as
// utf16le_bytes_nul supplies.
std::expected<void, SysError> set_registry_value(Hive hive, std::string_view key, std::string_view name,
                                                 std::uint32_t type, std::span<const std::uint8_t> data) {
  const std::wstring wkey = to_wide(key), wname = to_wide(name);
  // Clamped so that the cast cannot wrap: a size of 2^32 + 4 would otherwise turn into 4.
  const auto length = static_cast<DWORD>(std::min<std::size_t>(data.size(), std::numeric_limits<DWORD>::max()));
  clear_error_info();
  const LSTATUS status = ::RegSetKeyValueW(registry_root(hive), wkey.c_str(), wname.c_str(), type, data.data(), length);
  if (status != ERROR_SUCCESS) return std::unexpected(SysError::with_error_info("RegSetKeyValueW", status));
  return {};
}

std::expected<void, SysError> delete_registry_value(Hive hive, std::string_view key, std::string_view name) {
  const std::wstring wkey = to_wide(key), wname = to_wide(name);
  clear_error_info();
  const LSTATUS status = ::RegDeleteKeyValueW(registry_root(hive), wkey.c_str(), wname.c_str());
  // Absence is the wanted result, so deleting the same value twice succeeds both times.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
  return std::unexpected(SysError::with_error_info("RegDeleteKeyValueW", status));
}

// Each UTF-16 unit goes low byte first, then a two-byte terminator: "A" becomes 41 00 00 00, and
// an empty text 00 00. The extra unit in the reserve is that terminator.
std::vector<std::uint8_t> utf16le_bytes_nul(std::string_view text) {
  const std::wstring wide = to_wide(text);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 * (wide.size() + 1));
  for (wchar_t unit : wide) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// Low byte first, as REG_DWORD data is laid out: 0x12345678 becomes 78 56 34 12.
std::vector<std::uint8_t> dword_bytes(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace kc::sys
