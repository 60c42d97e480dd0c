// The text of the snapshot store file: one JSON object of module id to record,
// pretty-printed with two-space indentation, no byte-order mark, no final line
// break.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "kc/json/value.hpp"

namespace kc::engine::detail {

using SnapshotMap = std::map<std::string, kc::json::Value, std::less<>>;

std::string format_store(const SnapshotMap& snapshots);
// A later member of the same name wins. The error is the reader's
// "{description} at line L column C".
std::expected<SnapshotMap, std::string> parse_store(std::string_view text);

}  // namespace kc::engine::detail
