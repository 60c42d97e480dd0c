// The machinery shared by the modules that own plain registry DWORDs: each
// declares its values, and these functions turn the declaration into the
// module's snapshot record and back.
//
// The record ("Originals") is {"values": [entry, ...]}, one entry per declared
// value in declaration order, each {"hive", "key", "name", "original"} with
// "original" {"dword": n} or null for a value (or key) that did not exist.
// Restoring writes only values that the module declared, so a record can never
// reach beyond its module. Stateless; any thread (the engine serialises
// capture and restore).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kc/json/error.hpp"
#include "kc/json/value.hpp"
#include "kc/module-api/module.hpp"
#include "kc/sys/registry.hpp"

namespace kc::modules {

struct DeclaredValue {
  sys::Hive hive;
  std::string_view key;   // under the hive
  std::string_view name;  // the value name
  std::uint32_t optimal;  // what apply writes and is_optimal looks for
};

// One captured value as a record holds it.
struct Entry {
  sys::Hive hive;
  std::string key;
  std::string name;
  std::optional<std::uint32_t> original;  // nothing: the value did not exist

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The record's word for a hive: "current_user", "local_machine".
std::string_view hive_word(sys::Hive hive);

std::expected<json::Value, module_api::ModuleError> capture_declared_values(std::span<const DeclaredValue> values);
std::expected<void, module_api::ModuleError> restore_declared_values(const json::Value& record,
                                                                     std::span<const DeclaredValue> values);
// The entries of a record, or the decoding error (without a position).
std::expected<std::vector<Entry>, json::Error> decode_originals(const json::Value& record);

}  // namespace kc::modules
