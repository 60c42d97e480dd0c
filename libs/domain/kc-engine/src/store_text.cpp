#include "store_text.hpp"

#include "kc/logging/log.hpp"

// Stand-in until the JSON reader and pretty writer are in: an empty store only.
namespace kc::engine::detail {

std::string format_store(const SnapshotMap& snapshots) {
  if (!snapshots.empty()) kc::logging::panic("snapshot store writer is not built in yet");
  return "{}";
}

std::expected<SnapshotMap, std::string> parse_store(std::string_view text) {
  if (text == "{}") return SnapshotMap{};
  return std::unexpected(std::string("snapshot store reader is not built in yet at line 1 column 1"));
}

}  // namespace kc::engine::detail
