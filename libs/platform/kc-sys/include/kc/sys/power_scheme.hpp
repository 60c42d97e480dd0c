// Power schemes: scheme identifiers and the power-management calls.
//
// Scheme, subgroup and setting GUIDs are held as unsigned 128-bit numbers
// whose hexadecimal form reads like the GUID's usual text without braces and
// hyphens. Every powrprof function is resolved at run time, once: some are
// missing on some systems (and in Wine), and calling a missing import would
// end the process. A missing function fails as ERROR_CALL_NOT_IMPLEMENTED with
// its own name as the operation. Failed calls take the thread's COM error
// object. Stateless; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

#include "kc/sys/sys_error.hpp"

namespace kc::sys {

using SchemeGuid = unsigned __int128;

namespace detail {
// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// The number of a GUID written "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"; for constants.
consteval SchemeGuid scheme_guid(std::string_view text) {
  SchemeGuid value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    const int digit = detail::hex_digit(c);
    if (digit < 0) throw "not a GUID";
    value = (value << 4) | static_cast<unsigned>(digit);
    ++digits;
  }
  if (digits != 32) throw "not a GUID";
  return value;
}

// Plans that Windows ships.
inline constexpr SchemeGuid kHighPerformanceScheme = scheme_guid("8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
inline constexpr SchemeGuid kBalancedScheme = scheme_guid("381b4222-f694-41f0-9685-ff5bb260df2e");

SchemeGuid from_guid(const GUID& guid) noexcept;
GUID to_guid(SchemeGuid scheme) noexcept;

// 32 lower-case hexadecimal digits, leading zeros kept.
std::string scheme_text(SchemeGuid scheme);
// An optional "+", then one or more hexadecimal digits of either case and
// nothing else, fitting in 128 bits (longer only by leading zeros).
std::optional<SchemeGuid> parse_scheme_text(std::string_view text);

// The power-scheme calls of the power-plan module, always on the current
// user's schemes (no root key). The real one is `windows_power_schemes()`;
// tests give an in-memory plan table.
class PowerSchemes {
public:
  virtual ~PowerSchemes() = default;
  // PowerGetActiveScheme.
  [[nodiscard]] virtual std::expected<SchemeGuid, SysError> active_scheme() = 0;
  // PowerReadFriendlyName of the scheme alone; any failure counts as absent.
  [[nodiscard]] virtual bool scheme_exists(SchemeGuid scheme) = 0;
  // PowerDuplicateScheme, the copy receiving the given GUID.
  virtual std::expected<void, SysError> duplicate_scheme(SchemeGuid source, SchemeGuid copy) = 0;
  // PowerWriteFriendlyName of the scheme itself, as NUL-terminated UTF-16LE.
  virtual std::expected<void, SysError> write_friendly_name(SchemeGuid scheme, std::string_view name) = 0;
  // PowerWriteACValueIndex.
  virtual std::expected<void, SysError> write_ac_value_index(SchemeGuid scheme, SchemeGuid subgroup, SchemeGuid setting,
                                                             std::uint32_t index) = 0;
  // PowerSetActiveScheme.
  virtual std::expected<void, SysError> set_active_scheme(SchemeGuid scheme) = 0;
  // PowerDeleteScheme.
  virtual std::expected<void, SysError> delete_scheme(SchemeGuid scheme) = 0;
};

PowerSchemes& windows_power_schemes();

// The same calls as free functions, on the real system.
std::expected<SchemeGuid, SysError> active_power_scheme();
std::expected<void, SysError> write_ac_power_value(SchemeGuid scheme, SchemeGuid subgroup, SchemeGuid setting,
                                                   std::uint32_t index);
std::expected<void, SysError> set_active_power_scheme(SchemeGuid scheme);

}  // namespace kc::sys
