// Whole-file reads and atomic replacement through Win32, so that every failure
// carries the failing call and its system error; and the work on folders by
// their handles, for code that must not resolve a path twice. Stateless; any
// thread.
#pragma once

#include <windows.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::sys {

// The file's bytes; none when the file or one of its folders does not exist.
std::expected<std::optional<std::string>, SysError> read_whole_file(const std::filesystem::path& path);
// As read_whole_file, but it stops after `limit` + 1 bytes: a caller tells a
// file past its limit by the length, without holding the rest of it.
std::expected<std::optional<std::string>, SysError> read_file_up_to(const std::filesystem::path& path,
                                                                    std::size_t limit);
// The bytes of the file open as `file` (with read access, for synchronous
// I/O), from its start, whatever its file pointer was.
std::expected<std::string, SysError> read_whole_file(HANDLE file);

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

// Makes the file `path` anew (never opening one that is there: ERROR_FILE_EXISTS),
// writes `bytes` into it, flushes them to the disk and returns it held with
// write and delete access and no sharing at all: until the handle is closed,
// no other process can open the file to read, write, rename or delete it (an
// open for its attributes alone keeps it from nothing), so what it holds is
// what was written, whoever may read its folder. Failure after the file was
// made: it is gone.
std::expected<Handle, SysError> write_held_file(const std::filesystem::path& path, std::string_view bytes);

// Renames the file open as `file` (with DELETE access) to `to`, in place of a
// file there when `replace` (else ERROR_ALREADY_EXISTS); the handle, not a
// path, says which file it is. "SetFileInformationByHandle" on failure.
std::expected<void, SysError> rename_open_file(HANDLE file, const std::filesystem::path& to, bool replace);

// Renames the file open as `file` (with DELETE access) to `name` in the
// folder open as `folder`, relative to that handle (NtSetInformationFile
// with the folder as the root), so that no path is resolved; in place of an
// entry under that name when `replace` (a link there is replaced itself,
// never followed; a folder is not replaced). Failure: "NtSetInformationFile"
// with the Win32 code of its status.
std::expected<void, SysError> rename_in_folder(HANDLE file, HANDLE folder, std::wstring_view name, bool replace);

// Has the file open as `file` (with DELETE access) deleted once its last
// handle is closed.
std::expected<void, SysError> delete_open_file(HANDLE file);

// Which file an open handle is: the volume's serial number and the file's
// index on it (GetFileInformationByHandle), the same for every name and every
// handle of one file.
struct FileIdentity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::expected<FileIdentity, SysError> file_identity(HANDLE file);

// One entry of a folder as its listing gives it.
struct FolderEntry {
  std::wstring name;
  DWORD attributes = 0;
};

// The entries of the folder open as `folder` (FILE_LIST_DIRECTORY, for
// synchronous I/O), in the file system's order, "." and ".." left out. The
// handle, not a path, says which folder: one renamed or replaced under its
// name since it was opened is still the one listed.
std::expected<std::vector<FolderEntry>, SysError> list_folder(HANDLE folder);

// Opens the entry `name` of the folder open as `folder`, relative to that
// handle (NtCreateFile with the handle as the root), so that no path is
// resolved again; the entry itself, never what a link leads to
// (FILE_OPEN_REPARSE_POINT), with backup intent (what that grants is the
// token's privileges' to say) and for synchronous I/O. An empty name opens the file
// of `folder` itself once more, whatever it is, with other rights (as
// ReOpenFile does). Failure: "NtCreateFile" with the Win32 code of its status.
std::expected<Handle, SysError> open_in_folder(HANDLE folder, std::wstring_view name, DWORD access, DWORD share);

// What `create_in_folder` makes where nothing stands under the name.
enum class NewEntry : std::uint8_t { File, Folder };

// Opens the entry `name` of the folder open as `folder` as open_in_folder
// does (relative to the handle, the entry itself, never what a link leads
// to), and makes it when nothing stands under the name: an empty file or a
// folder, with the access list that `folder` hands down to new entries. An
// entry that exists is opened as it stands, never emptied; one of the other
// kind fails ("NtCreateFile"). Whether what was opened may be used (a link, a
// file with other names) is the caller's to judge through the handle.
std::expected<Handle, SysError> create_in_folder(HANDLE folder, std::wstring_view name, DWORD access, DWORD share,
                                                 NewEntry kind);

}  // namespace kc::sys
