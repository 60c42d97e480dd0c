/*
 * Captures declared registry DWORDs into a JSON record and writes such a record back. Capture
 * reads the values in order and gives up at the first failed read. Restore decodes the whole
 * record before its first write, so a malformed record changes nothing in the registry; it then
 * skips undeclared entries and carries on past failed ones. Decoding goes from record to entry to
 * hive and original, and the first error found travels up unchanged.
 */
#include "kc/modules/declared_values.hpp"

#include <array>

#include "decoding.hpp"
#include "kc/logging/log.hpp"

namespace kc::modules {
namespace {

using module_api::ModuleError;

// The index is the number of the sys::Hive, since both directions convert by a cast; a reordered
// list would restore values to the wrong hive.
constexpr std::array<std::string_view, 2> kHiveWords{"current_user", "local_machine"};
constexpr std::array<std::string_view, 1> kRegValueWords{"dword"};

using Decoded = std::expected<std::vector<Entry>, json::Error>;

std::expected<sys::Hive, json::Error> hive_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kHiveWords.size(); ++i) {
    if (kHiveWords[i] == word) return static_cast<sys::Hive>(i);
  }
  return std::unexpected(detail::unknown_variant(word, kHiveWords));
}

// A unit variant: its word, or an object whose one member is named by it with null.
std::expected<sys::Hive, json::Error> decode_hive(const json::Value& value) {
  if (value.is_string()) return hive_from_word(value.as_string());
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "string or map"));
  const auto& members = value.as_object();
  // An empty object fails here too, so front() below has a member to return.
  if (members.size() != 1) return std::unexpected(detail::invalid_value("map", "map with a single key"));
  auto hive = hive_from_word(members.front().first);
  // The word is judged before its value, so {"other": 1} is reported as an unknown variant, not as
  // a wrong type.
  if (hive && !members.front().second.is_null()) {
    return std::unexpected(detail::invalid_type(members.front().second, "unit"));
  }
  return hive;
}

// null, or the newtype variant {"dword": n}.
std::expected<std::optional<std::uint32_t>, json::Error> decode_original(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  // Text is an error in either case: a bare "dword" names the right variant but lacks its number,
  // while other words are unknown variants.
  if (value.is_string()) {
    if (value.as_string() == kRegValueWords[0])
      return std::unexpected(json::Error{"invalid type: unit variant, expected newtype variant"});
    return std::unexpected(detail::unknown_variant(value.as_string(), kRegValueWords));
  }
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "string or map"));
  const auto& members = value.as_object();
  if (members.size() != 1) return std::unexpected(detail::invalid_value("map", "map with a single key"));
  if (members.front().first != kRegValueWords[0]) {
    return std::unexpected(detail::unknown_variant(members.front().first, kRegValueWords));
  }
  // {"dword": 5} yields 5; a number that decode_u32 rejects fails the whole entry.
  return detail::decode_u32(members.front().second);
}

std::expected<Entry, json::Error> decode_entry(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(detail::invalid_type(value, "struct Entry"));
  std::optional<sys::Hive> hive;
  std::optional<std::string> key, name;
  // The outer optional tells whether the member was seen, the inner one whether the value existed.
  // An explicit null therefore fills the outer one, and a second "original" still counts as a
  // duplicate.
  std::optional<std::optional<std::uint32_t>> original;
  // Members are decoded as they come, so the first bad one is the one reported.
  for (const auto& [member, item] : value.as_object()) {
    if (member == "hive") {
      if (hive) return std::unexpected(detail::duplicate_field(member));
      auto decoded = decode_hive(item);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      hive = *decoded;
    } else if (member == "key" || member == "name") {
      // Both text members share this branch; the reference picks the slot, so each has its own
      // duplicate check.
      auto& slot = member == "key" ? key : name;
      if (slot) return std::unexpected(detail::duplicate_field(member));
      auto decoded = detail::decode_string(item);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      slot = std::move(*decoded);
    } else if (member == "original") {
      if (original) return std::unexpected(detail::duplicate_field(member));
      auto decoded = decode_original(item);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      original.emplace(*decoded);
    }
  }
  // Members not named above are ignored. The required ones are checked in this order, so an empty
  // object reports "hive".
  if (!hive) return std::unexpected(detail::missing_field("hive"));
  if (!key) return std::unexpected(detail::missing_field("key"));
  if (!name) return std::unexpected(detail::missing_field("name"));
  // A missing "original" is treated like null: the value did not exist, and restoring deletes it.
  return Entry{*hive, std::move(*key), std::move(*name), original.value_or(std::nullopt)};
}

// Folds only A to Z; other bytes must match exactly, so names that differ in the case of a
// non-ASCII letter count as different.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Hive, key and name must all match the same declaration; a declared key and name under the other
// hive do not qualify.
bool is_declared(const Entry& entry, std::span<const DeclaredValue> values) {
  for (const auto& value : values) {
    if (value.hive == entry.hive && ascii_iequal(value.key, entry.key) && ascii_iequal(value.name, entry.name)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view hive_word(sys::Hive hive) { return kHiveWords[static_cast<std::size_t>(hive)]; }

std::expected<json::Value, ModuleError> capture_declared_values(std::span<const DeclaredValue> values) {
  json::Array entries;
  entries.reserve(values.size());
  for (const auto& value : values) {
    auto read = sys::read_registry_dword(value.hive, value.key, value.name);
    if (!read) return std::unexpected(ModuleError(std::move(read.error())));
    // Null stays for an absent value, while a stored 0 becomes {"dword": 0}, so restoring can tell
    // deletion from writing zero.
    json::Value original = nullptr;
    if (*read) original = json::Object{{"dword", **read}};
    entries.emplace_back(json::Object{
        {"hive", hive_word(value.hive)},
        {"key", value.key},
        {"name", value.name},
        {"original", std::move(original)},
    });
  }
  return json::Value(json::Object{{"values", std::move(entries)}});
}

std::expected<void, ModuleError> restore_declared_values(const json::Value& record,
                                                         std::span<const DeclaredValue> values) {
  auto entries = decode_originals(record);
  if (!entries) return std::unexpected(ModuleError::snapshot(std::move(entries.error())));

  // Only the first failure is kept for the caller. The loop goes on regardless, so one value that
  // cannot be written does not keep the others from being restored.
  std::optional<sys::SysError> first_failure;
  for (const auto& entry : *entries) {
    if (!is_declared(entry, values)) {
      logging::warn("kc_modules::values", "ignoring undeclared value in snapshot",
                    {logging::display("key", entry.key), logging::display("name", entry.name)});
      // Skipping is no failure: a record with nothing but undeclared entries restores successfully
      // without a write.
      continue;
    }
    // The entry's own spelling of key and name is written: the registry does
    // not care about case, and this is where the value was read.
    const auto done = entry.original ? sys::set_registry_value(entry.hive, entry.key, entry.name, REG_DWORD,
                                                               sys::dword_bytes(*entry.original))
                                     : sys::delete_registry_value(entry.hive, entry.key, entry.name);
    if (!done && !first_failure) first_failure = done.error();
  }
  if (first_failure) return std::unexpected(ModuleError(std::move(*first_failure)));
  return {};
}

Decoded decode_originals(const json::Value& record) {
  if (!record.is_object()) return std::unexpected(detail::invalid_type(record, "struct Originals"));
  std::optional<std::vector<Entry>> entries;
  for (const auto& [member, item] : record.as_object()) {
    if (member != "values") continue;
    // The optional is filled even by an empty array, so a second "values" is caught in that case
    // as well. {"values": []} alone is valid and gives no entries.
    if (entries) return std::unexpected(detail::duplicate_field(member));
    if (!item.is_array()) return std::unexpected(detail::invalid_type(item, "a sequence"));
    entries.emplace();
    for (const auto& element : item.as_array()) {
      auto entry = decode_entry(element);
      if (!entry) return std::unexpected(std::move(entry.error()));
      entries->push_back(std::move(*entry));
    }
  }
  if (!entries) return std::unexpected(detail::missing_field("values"));
  return std::move(*entries);
}

}  // namespace kc::modules
