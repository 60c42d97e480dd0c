/*
 * Reads, copies, names, changes, activates and deletes Windows power schemes through powrprof.dll,
 * which is loaded at first use with its functions looked up by name. Callers hold a scheme as one
 * 128-bit number, which is converted to a GUID only around a Windows call. The calls that can
 * report an error follow one path: fetch the function, report not implemented if it is null, clear
 * the thread's pending error object, call, and turn the returned code into a result. The class
 * adds no state of its own, and part of it forwards to the free functions at the end.
 */
#include "kc/sys/power_scheme.hpp"

#include <powrprof.h>

#include "error_info.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/library.hpp"
#include "kc/sys/registry.hpp"

namespace kc::sys {
namespace {

// The functions, looked up once for the process; a null one is missing here.
struct Powrprof {
  // Must stay the first member: members are initialised in the order of declaration, and the
  // lookups below use this module. The flag limits the search to the system folder.
  Library dll{::LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)};
  decltype(&::PowerGetActiveScheme) get_active_scheme =
      export_of<decltype(get_active_scheme)>(dll.get(), "PowerGetActiveScheme");
  decltype(&::PowerReadFriendlyName) read_friendly_name =
      export_of<decltype(read_friendly_name)>(dll.get(), "PowerReadFriendlyName");
  decltype(&::PowerDuplicateScheme) duplicate_scheme =
      export_of<decltype(duplicate_scheme)>(dll.get(), "PowerDuplicateScheme");
  decltype(&::PowerWriteFriendlyName) write_friendly_name =
      export_of<decltype(write_friendly_name)>(dll.get(), "PowerWriteFriendlyName");
  decltype(&::PowerWriteACValueIndex) write_ac_value_index =
      export_of<decltype(write_ac_value_index)>(dll.get(), "PowerWriteACValueIndex");
  decltype(&::PowerSetActiveScheme) set_active_scheme =
      export_of<decltype(set_active_scheme)>(dll.get(), "PowerSetActiveScheme");
  decltype(&::PowerDeleteScheme) delete_scheme = export_of<decltype(delete_scheme)>(dll.get(), "PowerDeleteScheme");
};

// The static is built once, on the first call, even if several threads arrive together. It lives
// as long as the process, and the function pointers stay usable with it.
const Powrprof& powrprof() {
  static const Powrprof functions;
  return functions;
}

SysError not_implemented(const char* operation) { return SysError::from_win32(operation, ERROR_CALL_NOT_IMPLEMENTED); }

// The power functions return their Win32 code.
std::expected<void, SysError> outcome(const char* operation, DWORD code) {
  // with_error_info takes the thread's pending error object, so callers run clear_error_info
  // before the power function whose code they pass here.
  if (code == ERROR_SUCCESS) return {};
  return std::unexpected(SysError::with_error_info(operation, code));
}

class WindowsPowerSchemes final : public PowerSchemes {
public:
  std::expected<SchemeGuid, SysError> active_scheme() override { return active_power_scheme(); }

  // Asks only for the size of the scheme's name, with no buffer to fill. Any failure, a missing
  // function included, reads as false, so false does not prove that the scheme is absent.
  bool scheme_exists(SchemeGuid scheme) override {
    const auto read = powrprof().read_friendly_name;
    if (read == nullptr) return false;
    const GUID guid = to_guid(scheme);
    DWORD size = 0;
    return read(/* root */ nullptr, &guid, /* subgroup */ nullptr, /* setting */ nullptr, /* buffer */ nullptr,
                &size) == ERROR_SUCCESS;
  }

  // The caller chooses the GUID of the copy, so it knows the new scheme's identity without reading
  // it back.
  std::expected<void, SysError> duplicate_scheme(SchemeGuid source, SchemeGuid copy) override {
    const auto duplicate = powrprof().duplicate_scheme;
    if (duplicate == nullptr) return std::unexpected(not_implemented("PowerDuplicateScheme"));
    const GUID from = to_guid(source);
    GUID to = to_guid(copy);
    // A non-null destination makes Windows use that GUID instead of allocating one.
    GUID* destination = &to;
    clear_error_info();
    const DWORD code = duplicate(/* root */ nullptr, &from, &destination);
    auto result = outcome("PowerDuplicateScheme", code);
    // Only a buffer Windows handed back is freed, never our own GUID.
    if (destination != nullptr && destination != &to) ::LocalFree(destination);
    return result;
  }

  std::expected<void, SysError> write_friendly_name(SchemeGuid scheme, std::string_view name) override {
    const auto write = powrprof().write_friendly_name;
    if (write == nullptr) return std::unexpected(not_implemented("PowerWriteFriendlyName"));
    const GUID guid = to_guid(scheme);
    std::vector<std::uint8_t> bytes = utf16le_bytes_nul(name);
    clear_error_info();
    // The size is in bytes, not in UTF-16 units. The write runs while the arguments are evaluated,
    // so it is finished before outcome looks at the error object.
    return outcome("PowerWriteFriendlyName",
                   write(/* root */ nullptr, &guid, /* subgroup */ nullptr,
                         /* setting */ nullptr, bytes.data(), static_cast<DWORD>(bytes.size())));
  }

  std::expected<void, SysError> write_ac_value_index(SchemeGuid scheme, SchemeGuid subgroup, SchemeGuid setting,
                                                     std::uint32_t index) override {
    return write_ac_power_value(scheme, subgroup, setting, index);
  }

  std::expected<void, SysError> set_active_scheme(SchemeGuid scheme) override {
    return set_active_power_scheme(scheme);
  }

  std::expected<void, SysError> delete_scheme(SchemeGuid scheme) override {
    const auto remove = powrprof().delete_scheme;
    if (remove == nullptr) return std::unexpected(not_implemented("PowerDeleteScheme"));
    const GUID guid = to_guid(scheme);
    clear_error_info();
    return outcome("PowerDeleteScheme", remove(/* root */ nullptr, &guid));
  }
};

}  // namespace

// Joins the fields by value, not by their bytes in memory, where a little-endian machine stores
// the first three reversed. Data1 0x00112233, Data2 0x4455, Data3 0x6677 and Data4 88 to ff give
// 0x00112233445566778899aabbccddeeff, the digits in the order a GUID is printed.
SchemeGuid from_guid(const GUID& guid) noexcept {
  SchemeGuid value = guid.Data1;
  value = (value << 16) | guid.Data2;
  value = (value << 16) | guid.Data3;
  for (unsigned char byte : guid.Data4) value = (value << 8) | byte;
  return value;
}

// The exact inverse of from_guid: it takes the fields off the low end, so they must come in
// reverse order, from the last byte of Data4 up to Data1. A change in one function needs the same
// change in the other.
GUID to_guid(SchemeGuid scheme) noexcept {
  GUID guid{};
  for (int i = 7; i >= 0; --i) {
    guid.Data4[i] = static_cast<unsigned char>(scheme & 0xFF);
    scheme >>= 8;
  }
  guid.Data3 = static_cast<unsigned short>(scheme & 0xFFFF);
  scheme >>= 16;
  guid.Data2 = static_cast<unsigned short>(scheme & 0xFFFF);
  scheme >>= 16;
  guid.Data1 = static_cast<unsigned long>(scheme & 0xFFFFFFFF);
  return guid;
}

// Gives 32 lower-case digits with no dashes or braces. Filling from the right keeps the leading
// zeros: 0x1f becomes thirty zeros and then "1f".
std::string scheme_text(SchemeGuid scheme) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 31; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[static_cast<unsigned>(scheme & 0xF)];
    scheme >>= 4;
  }
  return text;
}

// Accepts more than scheme_text writes: one leading plus sign and fewer than 32 digits, so "1f"
// gives 31. Empty text and a lone "+" give nullopt.
std::optional<SchemeGuid> parse_scheme_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  SchemeGuid value = 0;
  for (char c : text) {
    const int digit = detail::hex_digit(c);
    if (digit < 0) return std::nullopt;
    // Tests the top four bits, which the next shift would push out. Because it looks at the value
    // and not at the number of digits, extra leading zeros do no harm.
    if (value >> 124 != 0) return std::nullopt;  // a further digit would overflow
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  return value;
}

PowerSchemes& windows_power_schemes() {
  static WindowsPowerSchemes schemes;
  return schemes;
}

// Windows allocates the GUID it returns, so it must be released with LocalFree once its value has
// been copied out.
std::expected<SchemeGuid, SysError> active_power_scheme() {
  const auto get = powrprof().get_active_scheme;
  if (get == nullptr) return std::unexpected(not_implemented("PowerGetActiveScheme"));
  GUID* active = nullptr;
  clear_error_info();
  const DWORD code = get(/* root */ nullptr, &active);
  // On failure the pointer is not Windows's to give back: leave it alone.
  if (code != ERROR_SUCCESS) return std::unexpected(SysError::with_error_info("PowerGetActiveScheme", code));
  // Takes ownership before the null check, so both returns below release the memory, and from_guid
  // reads it while it is still held.
  LocalMemory owner(active);
  if (active == nullptr) return std::unexpected(SysError::from_win32("PowerGetActiveScheme", ERROR_INVALID_DATA));
  return from_guid(*active);
}

// Sets the value used on mains power only. When the scheme is the active one, Windows applies the
// change only after set_active_power_scheme is called for it.
std::expected<void, SysError> write_ac_power_value(SchemeGuid scheme, SchemeGuid subgroup, SchemeGuid setting,
                                                   std::uint32_t index) {
  const auto write = powrprof().write_ac_value_index;
  if (write == nullptr) return std::unexpected(not_implemented("PowerWriteACValueIndex"));
  const GUID s = to_guid(scheme), g = to_guid(subgroup), v = to_guid(setting);
  clear_error_info();
  return outcome("PowerWriteACValueIndex", write(/* root */ nullptr, &s, &g, &v, index));
}

std::expected<void, SysError> set_active_power_scheme(SchemeGuid scheme) {
  const auto set = powrprof().set_active_scheme;
  if (set == nullptr) return std::unexpected(not_implemented("PowerSetActiveScheme"));
  const GUID guid = to_guid(scheme);
  clear_error_info();
  return outcome("PowerSetActiveScheme", set(/* root */ nullptr, &guid));
}

}  // namespace kc::sys
