#include "kc/sys/file.hpp"

#include <windows.h>

#include "kc/sys/handle.hpp"

namespace kc::sys {
namespace {

bool is_not_found(DWORD code) noexcept {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE;
}

bool is_folder(const std::filesystem::path& path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::expected<void, SysError> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    constexpr std::size_t kChunk = 1u << 20;
    const DWORD wanted = static_cast<DWORD>(bytes.size() < kChunk ? bytes.size() : kChunk);
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), wanted, &written, nullptr))
      return std::unexpected(SysError::last("WriteFile"));
    // A write that takes nothing would loop for ever.
    if (written == 0) return std::unexpected(SysError::from_win32("WriteFile", ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, SysError> read_whole_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            /* security */ nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, /* template */ nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return std::optional<std::string>();
    return std::unexpected(SysError::from_win32("CreateFileW", code));
  }
  std::string bytes;
  char buffer[1u << 16];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
      return std::unexpected(SysError::last("ReadFile"));
    }
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return std::optional<std::string>(std::move(bytes));
}

std::expected<void, SysError> create_folder_tree(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    const auto parent = folder.parent_path();
    if (parent.empty() || parent == folder) return std::unexpected(SysError::from_win32("CreateDirectoryW", code));
    if (auto made = create_folder_tree(parent); !made) return made;
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
    code = ::GetLastError();
  }
  // Also when another process made it in the meantime; a file of that name is not a folder.
  if (code == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
  return std::unexpected(SysError::from_win32("CreateDirectoryW", code));
}

std::expected<void, SysError> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                           std::string_view bytes) {
  {
    Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, /* share */ 0, /* security */ nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, /* template */ nullptr));
    if (!file) return std::unexpected(SysError::last("CreateFileW"));
    if (auto written = write_all(file.get(), bytes); !written) return written;
    // Without the flush a power loss right after the move can leave a renamed
    // but empty file, which would read as the defaults.
    if (!::FlushFileBuffers(file.get())) return std::unexpected(SysError::last("FlushFileBuffers"));
  }
  // Closed before the move: a file that is still open cannot be renamed over another under Wine.
  return move_file_over(temporary, target);
}

std::expected<void, SysError> move_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(SysError::last("MoveFileExW"));
  }
  return {};
}

}  // namespace kc::sys
