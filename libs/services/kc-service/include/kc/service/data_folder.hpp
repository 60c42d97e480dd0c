// The running service's hold on its machine data folder.
//
// The service runs as LocalSystem and writes its log and its snapshot store
// into the folder, which any user may make (with links inside) when it is
// gone. Before it writes anything there, the service prepares the folder as
// the set-up does (folder_security.hpp) and then holds the folder it checked
// for the rest of its run: renaming or deleting it is refused meanwhile, so
// the folder's path names that very folder for as long as the hold lasts.
// Its log is opened through the held folder's handle, never by a path and
// never through a link. Any thread; the hold ends with its handle.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kc/service/folder_security.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::service {

struct HeldDataFolder {
  // The checked folder, opened to list and traverse it, without delete
  // sharing: while it is open nobody can rename or delete the folder.
  kc::sys::Handle handle;
  std::optional<SetAside> set_aside;
};

// Prepares `folder` (prepare_and_open_machine_folder) and holds it; fails
// too when the hold is refused (someone has it open for deletion) or when
// `folder` no longer names the folder held.
std::expected<HeldDataFolder, FolderFailure> hold_data_folder(const std::filesystem::path& folder,
                                                              FolderSecurity& security = windows_folder_security());

// Holds a folder that was just prepared, as hold_data_folder does; the error
// `operation` (ERROR_PATH_NOT_FOUND) when `folder` no longer names it.
std::expected<HeldDataFolder, FolderFailure> hold_prepared_folder(PreparedFolder&& prepared,
                                                                  const std::filesystem::path& folder,
                                                                  FolderSecurity& security, std::string_view operation);

struct OpenedLog {
  kc::sys::Handle file;
  // Why the log of the start before could not be kept, when it could not
  // (it is emptied then, as the new log).
  std::optional<kc::sys::SysError> previous_lost;
};

// The name the log of the start before is kept under: "service.log" gives
// "service.previous.log".
std::wstring previous_log_name(std::wstring_view file_name);

// `logs\<file_name>` in the folder open as `folder`, for writing and empty,
// each made when missing (inheriting the folder's protected list) and each
// opened relative to the handle of the folder it stands in. The log that an
// earlier start left there is first renamed to `previous_log_name`, in place
// of an older one, through the folder's handle: a user may start the service
// at will, and each start must not empty the only record of the run before.
// A folder or file there that is a link, or a file with another name
// elsewhere, is refused and left as it is. What each entry is comes from
// `security`.
std::expected<OpenedLog, kc::sys::SysError> open_log_file(HANDLE folder, std::wstring_view file_name,
                                                          const std::filesystem::path& path,
                                                          FolderSecurity& security = windows_folder_security());

}  // namespace kc::service
