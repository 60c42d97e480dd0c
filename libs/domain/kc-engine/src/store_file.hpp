// The file steps of the snapshot store: kc-sys's flushed, atomic replacement,
// with failures reported as the store's IoError, "{message} (os error N)" with
// the Win32 code (MinGW's std::filesystem would report C-library numbers).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kc/engine/engine.hpp"

namespace kc::engine::detail {

// The whole file; none when the file or its folder does not exist.
std::expected<std::optional<std::string>, IoError> read_store_file(const std::filesystem::path& file);
// The folder and any missing parents.
std::expected<void, IoError> create_folders(const std::filesystem::path& folder);
// Writes `bytes` to `temporary`, flushes and closes it, then moves it over `target`.
std::expected<void, IoError> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                          std::string_view bytes);
// Moves `from` over `to`, replacing it, and returns only once the move is on disk.
std::expected<void, IoError> move_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kc::engine::detail
