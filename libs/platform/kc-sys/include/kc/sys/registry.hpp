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
// A value as it is stored: its type and every byte of its data, a text's zero
// units and unpaired surrogates included. For code that writes a value back
// and must not lose what read_registry_string leaves out. Values of more than
// `limit` bytes are refused with ERROR_MORE_DATA, before their data is read.
struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};
std::expected<std::optional<RegistryValue>, SysError> read_registry_value(Hive hive, std::string_view key,
                                                                          std::string_view name, std::size_t limit);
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
