/*
 * Does the store's disk work on Windows and reports each failure as an IoError. Reading, replacing
 * and creating folders go through kc::sys, with as_io translating the result; moves and the lock
 * call Win32 directly. The lock covers one byte of a separate file and lasts while a StoreLock
 * owns the handle. An engine's change takes it before reading or writing the store.
 */
#include "store_file.hpp"

#include <windows.h>

#include <thread>

#include "kc/sys/file.hpp"

namespace kc::engine::detail {
namespace {

IoError io_error(const kc::sys::SysError& error) {
  const auto code = static_cast<std::uint32_t>(error.code());
  // An HRESULT of the form 0x8007xxxx wraps a Win32 code in its low 16 bits: 0x80070020 gives 32,
  // a sharing violation. Other codes have no such number, so their text is kept instead.
  if ((code & 0xFFFF0000u) == 0x80070000u) return IoError::os(code & 0xFFFFu);
  return IoError::other(kc::sys::format_sys_error(error));
}

template <typename T>
std::expected<T, IoError> as_io(std::expected<T, kc::sys::SysError> result) {
  if (!result) return std::unexpected(io_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Refusals that pass: the lock is held, or the lock file is open or being
// deleted without the sharing this one asks for.
bool held_elsewhere(DWORD code) noexcept {
  return code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
}

}  // namespace

std::expected<std::optional<std::string>, IoError> read_store_file(const std::filesystem::path& file) {
  return as_io(kc::sys::read_whole_file(file));
}

std::expected<void, IoError> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  return as_io(kc::sys::create_folder_tree(folder));
}

std::expected<void, IoError> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                          std::string_view bytes) {
  return as_io(kc::sys::replace_file(target, temporary, bytes));
}

std::expected<void, IoError> move_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, so an earlier copy is
  // never overwritten.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return std::unexpected(IoError::last());
  return {};
}

bool name_taken(const std::filesystem::path& path) {
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = ::GetLastError();
  // Only a definite "not found" frees a name; a path that cannot be examined, say for lack of
  // access, counts as taken.
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    unlock();
    file_ = std::move(other.file_);
  }
  return *this;
}

void StoreLock::unlock() noexcept {
  if (!file_) return;
  // Closing would release it too, but Windows may take its time over that.
  OVERLAPPED at{};
  (void)::UnlockFileEx(file_.get(), 0, /* bytes */ 1, 0, &at);
  file_.reset();
}

// An empty optional means that the folder does not exist; a lock that could not be had is an
// error.
std::expected<std::optional<StoreLock>, IoError> lock_store(const std::filesystem::path& lock_file,
                                                            std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    kc::sys::Handle file(
        ::CreateFileW(lock_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      /* security */ nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, /* template */ nullptr));
    // Meaningful only when the open failed: OPEN_ALWAYS sets ERROR_ALREADY_EXISTS on success too.
    DWORD code = ::GetLastError();
    if (file) {
      OVERLAPPED at{};
      if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, /* bytes */ 1, 0, &at)) {
        return std::optional<StoreLock>(StoreLock(std::move(file)));
      }
      code = ::GetLastError();
    } else if (code == ERROR_PATH_NOT_FOUND) {
      return std::optional<StoreLock>();
    }
    // Checked after the attempt, so even zero patience tries once. A lasting access refusal looks
    // like a passing one and is reported only at the deadline.
    if (!held_elsewhere(code) || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(IoError::os(code));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kc::engine::detail
