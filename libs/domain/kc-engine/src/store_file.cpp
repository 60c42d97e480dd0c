#include "store_file.hpp"

#include <windows.h>

#include "kc/sys/handle.hpp"

namespace kc::engine::detail {

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& file) {
  kc::sys::Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       /* security */ nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                       /* template */ nullptr));
  if (!handle) return std::unexpected(IoError::last());
  std::string bytes;
  char buffer[16384];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &read, /* overlapped */ nullptr)) {
      return std::unexpected(IoError::last());
    }
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return bytes;
}

bool is_missing(const IoError& error) noexcept {
  const auto code = error.os_code();
  return code && (*code == ERROR_FILE_NOT_FOUND || *code == ERROR_PATH_NOT_FOUND);
}

std::expected<void, IoError> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  if (::CreateDirectoryW(folder.c_str(), /* security */ nullptr)) return {};
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return {};
  if (code == ERROR_PATH_NOT_FOUND) {
    const std::filesystem::path parent = folder.parent_path();
    if (parent == folder) return std::unexpected(IoError::os(code));
    if (auto made = create_folders(parent); !made) return made;
    if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return {};
    return std::unexpected(IoError::last());
  }
  // A drive root answers "access denied" rather than "already exists".
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  return std::unexpected(IoError::os(code));
}

std::expected<void, IoError> write_flushed_file(const std::filesystem::path& file, std::string_view bytes) {
  kc::sys::Handle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, /* share */ 0, /* security */ nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, /* template */ nullptr));
  if (!handle) return std::unexpected(IoError::last());
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle.get(), bytes.data(), chunk, &written, /* overlapped */ nullptr)) {
      return std::unexpected(IoError::last());
    }
    if (written == 0) return std::unexpected(IoError::other("failed to write whole buffer"));
    bytes.remove_prefix(written);
  }
  // The record must be on disk before the first setting changes, not in the cache.
  if (!::FlushFileBuffers(handle.get())) return std::unexpected(IoError::last());
  // Closed before the move: a file that is still open cannot be renamed over another (Wine refuses it).
  handle.reset();
  return {};
}

std::expected<void, IoError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(IoError::last());
  }
  return {};
}

}  // namespace kc::engine::detail
