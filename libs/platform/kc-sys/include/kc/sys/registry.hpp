// Registry access in the 64-bit view.
//
// Stateless functions, callable from any thread. "Not found" (a missing key or
// value) is an ordinary result, never an error. Key paths are relative to the
// hive with backslash separators; an empty value name is the key's default value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kc/sys/sys_error.hpp"

namespace kc::sys {

enum class Hive : std::uint8_t {
  CurrentUser = 0,
  LocalMachine = 1,
};

std::expected<std::optional<std::uint32_t>, SysError> read_registry_dword(Hive hive, std::string_view key,
                                                                          std::string_view name);
std::expected<std::optional<std::string>, SysError> read_registry_string(Hive hive, std::string_view key,
                                                                         std::string_view name);
// Creates the key and any missing parents.
std::expected<void, SysError> set_registry_value(Hive hive, std::string_view key, std::string_view name,
                                                 std::uint32_t type, std::span<const std::uint8_t> data);
// Deleting an absent value, or under an absent key, succeeds; the key itself stays.
std::expected<void, SysError> delete_registry_value(Hive hive, std::string_view key, std::string_view name);

// The REG_SZ data of a text: its UTF-16LE units and one zero unit.
std::vector<std::uint8_t> utf16le_bytes_nul(std::string_view text);
// The REG_DWORD data of a number.
std::vector<std::uint8_t> dword_bytes(std::uint32_t value);

}  // namespace kc::sys
