// Locking down the machine data folder, and removing folder trees, without
// ever following a link.
//
// The folder lives under the program data folder, where any user may create
// entries before the service is installed, or again once it is gone; the
// elevated set-up and the running service must not let such an entry
// redirect what they change, write or delete, nor restore settings from a
// store that users could have changed. So: the folder itself is judged by its
// owner and by its access list, opened with the elevated set-up's privileges
// when that list refuses the Administrators even to look at it; one that is a
// link, that is owned by neither LocalSystem nor the Administrators, or whose
// list is not the protected one (`is_protected_list`) is moved aside and made
// anew; a new folder is created with its protected
// descriptor, so nobody can add to it before it is locked. Then the walk: each
// folder is locked before its contents, so that no user can add or rename an
// entry in it while it is walked; each entry is opened relative to its
// folder's handle, on the entry itself, and checked, changed, listed and
// removed through the handle it was opened with, never through its path
// again; links inside (junctions, symbolic links, files with more than one
// name) are removed rather than followed. An entry inside whose own access
// list shuts the Administrators out is taken over with the privileges of the
// elevated set-up, so that what it holds (the snapshot store, say) stays
// where it is.
//
// Stateless apart from the seam; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "kc/service/set_aside.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::service {

// Owner and protected DACL of the machine data folder and everything in it.
inline constexpr std::string_view MACHINE_DATA_SDDL = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Owner and protected DACL of the install folder, which holds the program
// that runs as LocalSystem: SYSTEM and the Administrators may change it and
// what is made in it, users may read and run it.
inline constexpr std::string_view INSTALL_FOLDER_SDDL = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The security calls on one opened file or folder. The real one is
// `windows_folder_security()`; tests fake the owners and refusals a test
// system does not keep.
struct EntryInfo {
  bool folder = false;
  bool link = false;  // a reparse point (junction, symbolic link), or a file reachable under another name too
};

class FolderSecurity {
public:
  virtual ~FolderSecurity() = default;
  // Opens the entry at `path` itself, never what a link leads to, for reading
  // and changing its security; invalid with the thread's last error on
  // failure. For the machine data folder itself, whose parent no user may
  // change, and for removal.
  virtual kc::sys::Handle open_entry(const std::filesystem::path& path);
  // Opens the entry itself as open_entry does, past an access list of its own
  // that refuses the Administrators: with the backup and restore privileges of
  // the elevated set-up, which grant reading and changing the entry's owner
  // and access list whatever that list says. The privileges are back as they
  // were when it returns.
  virtual std::expected<kc::sys::Handle, kc::sys::SysError> take_over_entry(const std::filesystem::path& path);
  // The entry `name` of the folder open as `parent`, opened relative to that
  // handle as open_entry opens a path: the entry itself, for reading and
  // changing its security. `path` only names it (errors, tests) and is never
  // opened.
  virtual std::expected<kc::sys::Handle, kc::sys::SysError> open_child(HANDLE parent, std::wstring_view name,
                                                                       const std::filesystem::path& path);
  // open_child past an access list that refuses the Administrators, as
  // take_over_entry.
  virtual std::expected<kc::sys::Handle, kc::sys::SysError> take_over_child(HANDLE parent, std::wstring_view name,
                                                                            const std::filesystem::path& path);
  // What an entry opened by one of the above is.
  virtual std::expected<EntryInfo, kc::sys::SysError> describe(HANDLE entry, const std::filesystem::path& path);
  // Renames the entry at `path` itself (a link is renamed, never followed) to
  // `to`, where nothing may stand (else ERROR_ALREADY_EXISTS): MoveFileExW.
  // NTFS refuses to rename a folder while a file in it is open
  // (ERROR_ACCESS_DENIED). Wine: the folder is renamed all the same.
  virtual std::expected<void, kc::sys::SysError> rename_entry(const std::filesystem::path& path,
                                                              const std::filesystem::path& to);
  // Whether the object's owner is LocalSystem or the Administrators group.
  virtual std::expected<bool, kc::sys::SysError> trusted_owner(HANDLE object, const std::filesystem::path& path) = 0;
  // Whether the object's owner is one that only this program's elevated and
  // LocalSystem roles, or Windows itself, could have given it
  // (`is_trusted_maker`, with the owners this process's own objects may get):
  // never the owner of what a standard user makes. Nothing is made or opened
  // beside `path`, which may be anyone's folder.
  virtual std::expected<bool, kc::sys::SysError> made_by_trusted(HANDLE object, const std::filesystem::path& path);
  // Whether the object's access list lets nobody but LocalSystem and the
  // Administrators change it or what is in it: `is_protected_list`, or the
  // very list that a folder made here with MACHINE_DATA_SDDL is shown with.
  virtual std::expected<bool, kc::sys::SysError> trusted_access_list(HANDLE object,
                                                                     const std::filesystem::path& path) = 0;
  // Whether the object's access list lets nobody but LocalSystem, the
  // Administrators and Windows' installer change it or what is made in it
  // (`lets_only_trusted_change`); others may read and run. For the install
  // folder, which takes its list from the program files folder.
  virtual std::expected<bool, kc::sys::SysError> only_trusted_may_change(HANDLE object,
                                                                         const std::filesystem::path& path);
  // Sets owner and protected DACL from MACHINE_DATA_SDDL on the object.
  virtual std::expected<void, kc::sys::SysError> lock_down(HANDLE object, const std::filesystem::path& path) = 0;
  // Adds `line` and a line feed to the end of the file `name` in the folder
  // open as `folder`, made when missing, opened relative to that handle and
  // refused when it is a link; flushed to the disk before it returns. `path`
  // names the file (errors, tests) and is never opened.
  virtual std::expected<void, kc::sys::SysError> append_line(HANDLE folder, std::wstring_view name,
                                                             std::string_view line, const std::filesystem::path& path);
};

FolderSecurity& windows_folder_security();

// Whether `descriptor`'s access list is the protected one: it is protected
// from what its parent hands down, and every entry that grants anything (to
// the object itself, or only to what is made in it later) grants it to
// LocalSystem or the Administrators; an entry that denies takes nothing from
// that. An empty list grants nobody anything (the owner, who may still set a
// list, is judged apart); a missing list grants everybody everything, and an
// entry of a kind not known here may grant anyone.
bool is_protected_list(PSECURITY_DESCRIPTOR descriptor);

// Whether `descriptor`'s owner is LocalSystem, the Administrators, Windows'
// installer service (TrustedInstaller), or one of `ours`: the owners that the
// objects of the process judging may get, its token's default owner and its
// user. Elevated, those are the Administrators (or the administrator, where
// Windows is set to give an administrator's objects to their account);
// LocalSystem for the service. A standard user can give what they make none
// of these. A descriptor without an owner was made by nobody known.
bool is_trusted_maker(PSECURITY_DESCRIPTOR descriptor, std::span<const std::vector<std::uint8_t>> ours);

// Whether `descriptor`'s access list lets only LocalSystem, the
// Administrators, Windows' installer service and the creator of an entry
// (which only they can make) change the object or what is made in it: every
// other entry that grants anything grants no more than reading, listing and
// running. Whether it is protected does not count: the program files folder,
// whose list it may take, is theirs too. A missing list grants everybody
// everything, and an entry of a kind not known here may grant anyone.
bool lets_only_trusted_change(PSECURITY_DESCRIPTOR descriptor);

// Owner and protected DACL on one file or folder, opened without following a link.
std::expected<void, kc::sys::SysError> secure_directory(const std::filesystem::path& path,
                                                        FolderSecurity& security = windows_folder_security());

// Every file and folder below `folder`, each folder after its contents; links
// are listed but never descended into. Never fails: a folder that cannot be
// listed contributes nothing.
std::vector<std::filesystem::path> walk_dir(const std::filesystem::path& folder);

// Why `prepare_machine_folder` failed, and what is sound all the same.
struct FolderFailure {
  kc::sys::SysError error;  // the first failure
  // The folder itself is ours and locked down; only the entries in `left`
  // (each below it) could not be locked or removed.
  bool folder_locked = false;
  std::vector<std::filesystem::path> left;
  std::optional<SetAside> set_aside{};
  // What stands at the folder's path is not to be trusted (a link, someone
  // else's folder, or one users could change) and could not be set aside: a
  // user may hold it, or a file in it, open.
  bool untrusted_in_place = false;

  // Whether `inner` and everything below it are sound: locked down, or to be
  // made inside the locked folder (and so protected from the start). Never
  // when `inner`, an entry below it, or a folder above it is in `left`: a
  // folder that could not be locked or listed (the data folder's own listing
  // too) was not walked.
  [[nodiscard]] bool sound_below(const std::filesystem::path& inner) const;
};

// Makes sure `folder` is a trustworthy folder (judging one that refuses the
// Administrators by its owner and its list as any other, moving aside a link,
// a folder of another owner or one whose list users could have changed, then
// creating it, protected from the start, with its missing parents), then
// locks it and everything in it down, each folder before its contents, and
// removes the links inside it. An entry that fails does not stop the others
// from being locked or removed; the first failure is reported. What was set
// aside with a store is named in the fresh folder's record (kSetAsideRecord)
// before anything else is done there; a record that cannot be written fails
// as a folder not made its own does, since no later run would know of the
// store otherwise. On success, what was set aside, if anything.
std::expected<std::optional<SetAside>, FolderFailure> prepare_machine_folder(
    const std::filesystem::path& folder, FolderSecurity& security = windows_folder_security());

// The folder as prepare_machine_folder leaves it, with the handle it was
// judged and locked through (opened on the folder itself, with the access of
// FolderSecurity::open_entry).
struct PreparedFolder {
  kc::sys::Handle handle;
  std::optional<SetAside> set_aside;
};
std::expected<PreparedFolder, FolderFailure> prepare_and_open_machine_folder(
    const std::filesystem::path& folder, FolderSecurity& security = windows_folder_security());

// Makes sure `folder`, the install folder, is a folder that only LocalSystem
// and the Administrators can change, before anything is put in it: a folder
// there whose owner is neither, or whose list lets others change it
// (`only_trusted_may_change`), or a link, is moved aside with all it holds,
// as prepare_machine_folder moves one; the folder is then made anew with
// INSTALL_FOLDER_SDDL, its missing parents made. What is in a trusted folder
// is left as it is: only they could have put it there. The folder, opened on
// itself, and what was set aside.
std::expected<PreparedFolder, FolderFailure> prepare_install_folder(
    const std::filesystem::path& folder, FolderSecurity& security = windows_folder_security());

// Removes `folder` with everything in it; a link is removed itself, never what
// it points to, and never entered. A missing folder is success. What each
// entry is comes from `security`.
std::expected<void, kc::sys::SysError> remove_tree(const std::filesystem::path& folder,
                                                   FolderSecurity& security = windows_folder_security());

// Has Windows delete `path` (a file, or a folder that is empty by then) at its
// next start, before any program can hold it (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT; the Administrators' right).
std::expected<void, kc::sys::SysError> remove_at_restart(const std::filesystem::path& path);

}  // namespace kc::service
