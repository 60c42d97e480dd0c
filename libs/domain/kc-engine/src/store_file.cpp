#include "store_file.hpp"

#include "kc/sys/file.hpp"

namespace kc::engine::detail {
namespace {

IoError io_error(const kc::sys::SysError& error) {
  const auto code = static_cast<std::uint32_t>(error.code());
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

std::expected<void, IoError> move_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  return as_io(kc::sys::move_file_over(from, to));
}

}  // namespace kc::engine::detail
