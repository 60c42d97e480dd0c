// The Win32 file steps of the snapshot store. Every failure carries the
// GetLastError code of the failing call (MinGW's std::filesystem would report
// C-library numbers instead).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kc/engine/engine.hpp"

namespace kc::engine::detail {

// The whole file.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& file);
// Whether a read failure only means that the file, or its folder, is not there.
bool is_missing(const IoError& error) noexcept;
// The folder and any missing parents.
std::expected<void, IoError> create_folders(const std::filesystem::path& folder);
// Creates or truncates `file`, writes every byte, flushes it to the disk and
// closes it.
std::expected<void, IoError> write_flushed_file(const std::filesystem::path& file, std::string_view bytes);
// Moves `from` over `to`, replacing it, and returns only once the move is on disk.
std::expected<void, IoError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kc::engine::detail
