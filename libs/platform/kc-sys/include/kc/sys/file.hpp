// Whole-file reads and atomic replacement through Win32, so that every failure
// carries the failing call and its system error. Stateless; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kc/sys/sys_error.hpp"

namespace kc::sys {

// The file's bytes; none when the file or one of its folders does not exist.
std::expected<std::optional<std::string>, SysError> read_whole_file(const std::filesystem::path& path);

// Creates `folder` and every missing folder above it; an existing folder is fine.
std::expected<void, SysError> create_folder_tree(const std::filesystem::path& folder);

// Writes `bytes` into `temporary` (created, or emptied when it exists), flushes
// it to the disk, closes it and moves it over `target` in one step. A reader
// thus sees the old file or the whole new one, also after a power loss. On
// failure the target is untouched and the temporary file stays behind.
std::expected<void, SysError> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                           std::string_view bytes);

// Moves `from` over `to`, replacing it; returns once the move is on disk.
std::expected<void, SysError> move_file_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kc::sys
