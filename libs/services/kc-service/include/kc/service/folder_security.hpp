// Locking down the machine data folder, and removing folder trees, without
// ever following a link.
//
// The folder lives under the program data folder, where any user may create
// entries before the service is installed; the elevated set-up must not let
// such an entry redirect what it changes or deletes. So: a folder that is a
// link, or that is not owned by LocalSystem or the Administrators, is moved
// aside and made anew; nothing below a link is visited; security is set on
// handles opened on the entry itself; and links inside (junctions, symbolic
// links, files with more than one name) are removed rather than followed.
//
// Stateless apart from the seam; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include <windows.h>

#include "kc/sys/sys_error.hpp"

namespace kc::service {

// Owner and protected DACL of the machine data folder and everything in it.
inline constexpr std::string_view MACHINE_DATA_SDDL = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The security calls on one opened file or folder. The real one is
// `windows_folder_security()`; tests fake the owners and refusals a test
// system does not keep.
class FolderSecurity {
public:
  virtual ~FolderSecurity() = default;
  // Whether the object's owner is LocalSystem or the Administrators group.
  virtual std::expected<bool, kc::sys::SysError> trusted_owner(HANDLE object, const std::filesystem::path& path) = 0;
  // Sets owner and protected DACL from MACHINE_DATA_SDDL on the object.
  virtual std::expected<void, kc::sys::SysError> lock_down(HANDLE object, const std::filesystem::path& path) = 0;
};

FolderSecurity& windows_folder_security();

// Owner and protected DACL on one file or folder, opened without following a link.
std::expected<void, kc::sys::SysError> secure_directory(const std::filesystem::path& path,
                                                        FolderSecurity& security = windows_folder_security());

// Every file and folder below `folder`, each folder after its contents; links
// are listed but never descended into. Never fails: a folder that cannot be
// listed contributes nothing.
std::vector<std::filesystem::path> walk_dir(const std::filesystem::path& folder);

// Makes sure `folder` is a trustworthy folder (moving aside a link or a folder
// of another owner, then creating it with its missing parents), removes the
// links inside it and locks it and everything in it down, contents first.
std::expected<void, kc::sys::SysError> prepare_machine_folder(const std::filesystem::path& folder,
                                                              FolderSecurity& security = windows_folder_security());

// Removes `folder` with everything in it; a link is removed itself, never what
// it points to. A missing folder is success.
std::expected<void, kc::sys::SysError> remove_tree(const std::filesystem::path& folder);

}  // namespace kc::service
