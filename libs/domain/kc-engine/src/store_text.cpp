/*
 * Turns the snapshot map into the store file's text and back through kc-json. Members are written
 * in the map's key order, so equal maps give equal bytes. Reading reports a syntax error and a
 * root that is not an object in the same way, as one text with its position.
 */
#include "store_text.hpp"

#include <fmt/format.h>

#include "kc/json/reader.hpp"
#include "kc/json/writer.hpp"

namespace kc::engine::detail {
namespace {

std::string_view kind_word(kc::json::Value::Kind kind) {
  using Kind = kc::json::Value::Kind;
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Signed:
    case Kind::Unsigned: return "integer";
    case Kind::Float: return "floating point";
    case Kind::String: return "string";
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

}  // namespace

std::string format_store(const SnapshotMap& snapshots) {
  kc::json::Object members;
  members.reserve(snapshots.size());
  for (const auto& [id, record] : snapshots) members.emplace_back(id, record);
  return kc::json::write_pretty(kc::json::Value(std::move(members)));
}

std::expected<SnapshotMap, std::string> parse_store(std::string_view text) {
  auto parsed = kc::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error().text());
  if (!parsed->is_object()) {
    // The parse succeeded, so there is no error to take a position from; a second reader supplies
    // it, as for `[]`, a sequence where a map was expected.
    kc::json::Reader at_value(text);
    (void)at_value.peek();
    return std::unexpected(
        at_value.peek_error(fmt::format("invalid type: {}, expected a map", kind_word(parsed->kind()))).text());
  }
  SnapshotMap snapshots;
  for (auto& [id, record] : parsed->as_object()) snapshots.insert_or_assign(std::move(id), std::move(record));
  return snapshots;
}

}  // namespace kc::engine::detail
