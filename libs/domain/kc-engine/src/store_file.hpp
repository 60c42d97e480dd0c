// The file steps of the snapshot store: kc-sys's flushed, atomic replacement,
// with failures reported as the store's IoError, "{message} (os error N)" with
// the Win32 code (MinGW's std::filesystem would report C-library numbers); the
// moves of a damaged store to a name of its own; and the lock that engines of
// several processes on one folder take around every change.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kc/engine/engine.hpp"
#include "kc/sys/handle.hpp"

namespace kc::engine::detail {

// The whole file; none when the file or its folder does not exist.
std::expected<std::optional<std::string>, IoError> read_store_file(const std::filesystem::path& file);
// The folder and any missing parents.
std::expected<void, IoError> create_folders(const std::filesystem::path& folder);
// Writes `bytes` to `temporary`, flushes and closes it, then moves it over `target`.
std::expected<void, IoError> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                          std::string_view bytes);
// Moves `from` to `to`, which must not exist (a file there is never replaced),
// and returns only once the move is on disk.
std::expected<void, IoError> move_file_new(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether anything of that name is there (a name that cannot be looked at counts as there).
bool name_taken(const std::filesystem::path& path);

// An exclusive lock on the first byte of the lock file (LockFileEx), held by
// one change at a time across processes; released when dropped. The file is
// open with full sharing, so that others may still open, scan or secure it:
// only the lock excludes, and it goes with the process that held it.
class StoreLock {
public:
  explicit StoreLock(kc::sys::Handle file) noexcept : file_(std::move(file)) {}
  StoreLock(StoreLock&& other) noexcept = default;
  StoreLock& operator=(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() { unlock(); }

private:
  void unlock() noexcept;
  kc::sys::Handle file_;
};

// Takes the lock of `lock_file`, created when missing, waiting while another
// holds it, up to `patience`; then the last refusal. None when the folder does
// not exist: no store can be there to protect.
std::expected<std::optional<StoreLock>, IoError> lock_store(const std::filesystem::path& lock_file,
                                                            std::chrono::milliseconds patience);

}  // namespace kc::engine::detail
