#include "kc/service/data_folder.hpp"

#include "kc/sys/file.hpp"
#include "kc/sys/text.hpp"

namespace kc::service {
namespace {

using kc::sys::Handle;
using kc::sys::SysError;

constexpr DWORD kLogSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A link where the log's folder or file should be: refused, never followed.
SysError refused_link(std::wstring_view name) {
  return SysError::from_win32("open " + kc::sys::to_utf8(name), ERROR_CANT_RESOLVE_FILENAME);
}

// `name` in the folder open as `folder`, made when missing; refused when what
// stands there is a link or not of the kind wanted.
std::expected<Handle, SysError> own_entry(HANDLE folder, std::wstring_view name, DWORD access, kc::sys::NewEntry kind,
                                          const std::filesystem::path& path, FolderSecurity& security) {
  auto opened = kc::sys::create_in_folder(folder, name, access | FILE_READ_ATTRIBUTES, kLogSharing, kind);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto info = security.describe(opened->get(), path);
  if (!info) return std::unexpected(std::move(info.error()));
  if (info->link || info->folder != (kind == kc::sys::NewEntry::Folder)) return std::unexpected(refused_link(name));
  return opened;
}

// The log an earlier start left in the log folder open as `logs`, kept
// under its previous name. Nothing there is no failure; a link or a folder
// is left as it is, for the open that follows to refuse.
std::expected<void, SysError> keep_previous_log(HANDLE logs, std::wstring_view file_name,
                                                const std::filesystem::path& logs_path, FolderSecurity& security) {
  auto existing = kc::sys::open_in_folder(logs, file_name, DELETE | FILE_READ_ATTRIBUTES, kLogSharing);
  if (!existing) {
    if (existing.error().code() == kc::sys::hresult_from_win32(ERROR_FILE_NOT_FOUND)) return {};
    return std::unexpected(std::move(existing.error()));
  }
  auto info = security.describe(existing->get(), logs_path / file_name);
  if (!info) return std::unexpected(std::move(info.error()));
  if (info->link || info->folder) return {};
  return kc::sys::rename_in_folder(existing->get(), logs, previous_log_name(file_name), /* replace */ true);
}

}  // namespace

std::wstring previous_log_name(std::wstring_view file_name) {
  constexpr std::wstring_view kExtension = L".log";
  if (!file_name.ends_with(kExtension)) return std::wstring(file_name) + L".previous";
  file_name.remove_suffix(kExtension.size());
  return std::wstring(file_name) + L".previous.log";
}

std::expected<HeldDataFolder, FolderFailure> hold_data_folder(const std::filesystem::path& folder,
                                                              FolderSecurity& security) {
  auto prepared = prepare_and_open_machine_folder(folder, security);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return hold_prepared_folder(std::move(*prepared), folder, security, "hold the machine data folder");
}

std::expected<HeldDataFolder, FolderFailure> hold_prepared_folder(PreparedFolder&& prepared,
                                                                  const std::filesystem::path& folder,
                                                                  FolderSecurity& security,
                                                                  std::string_view operation) {
  const auto failure = [&](SysError error) {
    return std::unexpected(FolderFailure{std::move(error), /* folder_locked */ true, {}, prepared.set_aside});
  };
  // Through the handle that was checked, so it is that folder which is held.
  auto held = kc::sys::open_in_folder(prepared.handle.get(), /* the folder itself */ L"",
                                      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!held) return failure(std::move(held.error()));
  // Its path leads to it now, and so for as long as it is held.
  Handle at_path = security.open_entry(folder);
  if (!at_path) return failure(SysError::last("CreateFileW"));
  const auto held_identity = kc::sys::file_identity(held->get());
  if (!held_identity) return failure(held_identity.error());
  const auto path_identity = kc::sys::file_identity(at_path.get());
  if (!path_identity) return failure(path_identity.error());
  if (*held_identity != *path_identity) {
    return failure(SysError::from_win32(std::string(operation), ERROR_PATH_NOT_FOUND));
  }
  return HeldDataFolder{.handle = std::move(*held), .set_aside = std::move(prepared.set_aside)};
}

std::expected<OpenedLog, SysError> open_log_file(HANDLE folder, std::wstring_view file_name,
                                                 const std::filesystem::path& path, FolderSecurity& security) {
  const std::filesystem::path logs_path = path / L"logs";
  auto logs = own_entry(folder, L"logs", FILE_TRAVERSE | FILE_ADD_FILE, kc::sys::NewEntry::Folder, logs_path, security);
  if (!logs) return std::unexpected(std::move(logs.error()));
  OpenedLog opened;
  if (auto kept = keep_previous_log(logs->get(), file_name, logs_path, security); !kept) {
    opened.previous_lost = std::move(kept.error());
  }
  auto file = own_entry(logs->get(), file_name, FILE_WRITE_DATA | FILE_APPEND_DATA, kc::sys::NewEntry::File,
                        logs_path / file_name, security);
  if (!file) return std::unexpected(std::move(file.error()));
  // Emptied only once it is known to be this file alone: each start of the
  // service begins a new log, also when the earlier one could not be kept.
  FILE_END_OF_FILE_INFO empty{};
  if (!::SetFileInformationByHandle(file->get(), FileEndOfFileInfo, &empty, sizeof empty)) {
    return std::unexpected(SysError::last("SetFileInformationByHandle"));
  }
  opened.file = std::move(*file);
  return opened;
}

}  // namespace kc::service
