/*
 * Reads, writes, replaces, renames, deletes and lists files through Win32, and through ntdll where
 * a name is resolved against an open folder handle. Functions that take a path open a handle of
 * their own, while those that take a HANDLE borrow the caller's and leave it open. Failures come
 * back as a SysError carrying the name of the failed call; an NTSTATUS is first translated, so
 * callers compare Win32 codes only. A replacement runs in a fixed order: write a temporary file,
 * flush it, close it, then move it over the target.
 */
#include "kc/sys/file.hpp"

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <limits>

#include "kc/sys/handle.hpp"
#include "kc/sys/library.hpp"

namespace kc::sys {
namespace {

// The path readers turn these codes into an empty optional. Other codes, such as access denied,
// stay errors, so a caller can tell an absent file from one it could not read.
bool is_not_found(DWORD code) noexcept {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE;
}

// A failed attribute query counts as no folder. It may also change the last error, so a caller
// that still needs an earlier code must have saved it, as create_folder_tree does.
bool is_folder(const std::filesystem::path& path) noexcept {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// WriteFile may take fewer bytes than it was offered, so each pass drops only what was really
// written and offers the rest again. Empty input writes nothing and succeeds.
std::expected<void, SysError> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, which a std::size_t can exceed; the chunk keeps the cast below
    // from cutting the size. 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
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

// Shares reading, writing and deleting, so an open reader does not stop others from changing,
// renaming or deleting the file. A failure is told through the last error, which callers must
// fetch before they make another call.
HANDLE open_for_reading(const std::filesystem::path& path) noexcept {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       /* security */ nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, /* template */ nullptr);
}

// At most `most` bytes from the file's start, whatever its file pointer was.
std::expected<std::string, SysError> read_from_start(HANDLE file, std::size_t most) {
  if (!::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    return std::unexpected(SysError::last("SetFilePointerEx"));
  }
  std::string bytes;
  char buffer[1u << 16];
  while (bytes.size() < most) {
    // Never asks for more than is still allowed: with `most` at 70000, the first read wants 65536
    // bytes and the second 4464.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, most - bytes.size()));
    DWORD read = 0;
    if (!::ReadFile(file, buffer, wanted, &read, nullptr)) return std::unexpected(SysError::last("ReadFile"));
    // A successful read of nothing is the end of the file, so a file shorter than `most` is a
    // normal result and not an error.
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return bytes;
}

// ntdll's calls, which every process has loaded; MinGW declares them but
// links no import for them in every set-up.
using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtStatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);
using NtSetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
// FILE_INFORMATION_CLASS's FileRenameInformation, whose structure is the
// one that FILE_RENAME_INFO declares.
constexpr ULONG kFileRenameInformation = 10;

}  // namespace

// An absent file gives an empty optional, an empty file gives an optional holding an empty string.
std::expected<std::optional<std::string>, SysError> read_whole_file(const std::filesystem::path& path) {
  Handle file(open_for_reading(path));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return std::optional<std::string>();
    return std::unexpected(SysError::from_win32("CreateFileW", code));
  }
  auto bytes = read_whole_file(file.get());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

// The limit is out of reach, so reading ends at the end of the file. The caller's file pointer is
// left there, not put back.
std::expected<std::string, SysError> read_whole_file(HANDLE file) {
  return read_from_start(file, std::numeric_limits<std::size_t>::max());
}

// Returns up to one byte more than `limit`. A result longer than `limit` therefore tells the
// caller that the file is too long, without the rest being read.
std::expected<std::optional<std::string>, SysError> read_file_up_to(const std::filesystem::path& path,
                                                                    std::size_t limit) {
  Handle file(open_for_reading(path));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return std::optional<std::string>();
    return std::unexpected(SysError::from_win32("CreateFileW", code));
  }
  // With a limit of 100 this reads at most 101 bytes. The largest std::size_t is passed on as it
  // is, since adding one would wrap to 0 and read nothing.
  auto bytes = read_from_start(file.get(), limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

// Tries the deepest folder first and climbs only when its parent is missing. For C:\a\b\c with
// only C:\a present, the first try fails, the recursive call makes C:\a\b, and the second try
// makes c.
std::expected<void, SysError> create_folder_tree(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_PATH_NOT_FOUND) {
    const auto parent = folder.parent_path();
    // A root is its own parent and a single relative name has an empty one; without this check the
    // recursion would not end there.
    if (parent.empty() || parent == folder) return std::unexpected(SysError::from_win32("CreateDirectoryW", code));
    if (auto made = create_folder_tree(parent); !made) return made;
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return {};
    code = ::GetLastError();
  }
  // Also when another process made it in the meantime; a file of that name is not a folder.
  if (code == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
  return std::unexpected(SysError::from_win32("CreateDirectoryW", code));
}

// The target is not touched before the final move, so a failed write or flush leaves its old
// content in place. A temporary file left by a failure is overwritten by the next call that uses
// the same name.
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
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy, so
  // both paths must be on one volume. Write-through makes the call wait until the move has reached
  // the disk.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(SysError::last("MoveFileExW"));
  }
  return {};
}

// Returns the new file still open and unshared, so others cannot open it while the caller keeps
// the handle. DELETE access is asked for because removing or renaming the file through this handle
// needs it.
std::expected<Handle, SysError> write_held_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, /* share */ 0, /* security */ nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, /* template */ nullptr));
  if (!file) return std::unexpected(SysError::last("CreateFileW"));
  auto written = write_all(file.get(), bytes);
  if (written && !::FlushFileBuffers(file.get())) written = std::unexpected(SysError::last("FlushFileBuffers"));
  // CREATE_NEW refuses an existing name, so this clean-up can only remove a file that this call
  // made. The result of the deletion is dropped to report the first error instead.
  if (!written) {
    (void)delete_open_file(file.get());
    return std::unexpected(std::move(written.error()));
  }
  return file;
}

namespace {

// A rename's FILE_RENAME_INFO: the structure ends in the name, which may be
// longer than the one unit it declares.
std::vector<std::byte> rename_info(std::wstring_view name, HANDLE root, bool replace) {
  // A name of 5 units adds 10 bytes to the structure. The one unit the structure already declares
  // stays zero behind the name, because the vector starts zeroed.
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = root;
  // Counted in bytes, not in UTF-16 units, and without a terminating null.
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  return buffer;
}

}  // namespace

// Works on the open file, not on a path, so the file renamed is the one the handle refers to. The
// handle needs DELETE access; without `replace`, an existing target makes the call fail.
std::expected<void, SysError> rename_open_file(HANDLE file, const std::filesystem::path& to, bool replace) {
  std::vector<std::byte> info = rename_info(to.native(), /* root */ nullptr, replace);
  if (!::SetFileInformationByHandle(file, FileRenameInfo, info.data(), static_cast<DWORD>(info.size()))) {
    return std::unexpected(SysError::last("SetFileInformationByHandle"));
  }
  return {};
}

// `name` is resolved against the `folder` handle, so the destination stays that folder even if its
// path has changed since it was opened.
std::expected<void, SysError> rename_in_folder(HANDLE file, HANDLE folder, std::wstring_view name, bool replace) {
  static const auto set = loaded_function<NtSetInformationFileCall>(L"ntdll.dll", "NtSetInformationFile");
  static const auto to_error = loaded_function<NtStatusToErrorCall>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (set == nullptr || to_error == nullptr) {
    return std::unexpected(SysError::from_win32("NtSetInformationFile", ERROR_CALL_NOT_IMPLEMENTED));
  }
  std::vector<std::byte> info = rename_info(name, folder, replace);
  IO_STATUS_BLOCK status_block{};
  const NTSTATUS status =
      set(file, &status_block, info.data(), static_cast<ULONG>(info.size()), kFileRenameInformation);
  // Negative NTSTATUS values are the warnings and errors; zero and above is success.
  if (status < 0) return std::unexpected(SysError::from_win32("NtSetInformationFile", to_error(status)));
  return {};
}

// Only marks the file: it disappears once its handles are closed, not when this returns. The
// handle needs DELETE access.
std::expected<void, SysError> delete_open_file(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
    return std::unexpected(SysError::last("SetFileInformationByHandle"));
  }
  return {};
}

// Volume and index together identify a file, so two open handles with equal values refer to the
// same one, even through different paths or hard links.
std::expected<FileIdentity, SysError> file_identity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::unexpected(SysError::last("GetFileInformationByHandle"));
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 0x100000002.
  return FileIdentity{.volume = info.dwVolumeSerialNumber,
                      .index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::expected<std::vector<FolderEntry>, SysError> list_folder(HANDLE folder) {
  std::vector<FolderEntry> entries;
  // Room for many entries per call; each record is aligned on 8 bytes.
  std::vector<std::uint64_t> buffer(8192);
  // The restart class makes the first call begin at the first entry, even if this handle was
  // listed before; the later calls carry on from there.
  for (auto kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
    if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)))) {
      const DWORD code = ::GetLastError();
      // The normal way out: the outer loop asks again after each full pass until Windows says
      // nothing is left. Any other code discards the entries gathered so far.
      if (code == ERROR_NO_MORE_FILES) return entries;
      return std::unexpected(SysError::from_win32("GetFileInformationByHandleEx", code));
    }
    const auto* at = reinterpret_cast<const std::byte*>(buffer.data());
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      // The name has no terminating null and its length is in bytes: 10 bytes are 5 units.
      const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.push_back(FolderEntry{std::wstring(name), record->FileAttributes});
      // The offset counts from the current record. Zero marks the last record in this buffer, not
      // the last in the folder, so the outer loop goes on.
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
}

namespace {

// NtCreateFile with `folder` as the root of `name`.
std::expected<Handle, SysError> create_relative(HANDLE folder, std::wstring_view name, DWORD access, DWORD share,
                                                ULONG disposition, ULONG options) {
  static const auto create = loaded_function<NtCreateFileCall>(L"ntdll.dll", "NtCreateFile");
  static const auto to_error = loaded_function<NtStatusToErrorCall>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (create == nullptr || to_error == nullptr) {
    return std::unexpected(SysError::from_win32("NtCreateFile", ERROR_CALL_NOT_IMPLEMENTED));
  }
  // UNICODE_STRING holds its length in 16 bits. 0xFFFE bytes, or 32767 units, is the largest even
  // value; the casts below would cut a longer name to a different one.
  if (name.size() * sizeof(wchar_t) > 0xFFFE)
    return std::unexpected(SysError::from_win32("NtCreateFile", ERROR_FILENAME_EXCED_RANGE));
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = folder;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status_block{};
  HANDLE opened = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE access, so it is added to what the caller
  // asked for. FILE_OPEN_REPARSE_POINT opens a link itself and not what it points to.
  const NTSTATUS status =
      create(&opened, access | SYNCHRONIZE, &attributes, &status_block, /* allocation */ nullptr,
             /* attributes */ 0, share, disposition,
             options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
             /* extended attributes */ nullptr, 0);
  if (status < 0) return std::unexpected(SysError::from_win32("NtCreateFile", to_error(status)));
  return Handle(opened);
}

}  // namespace

// Fails when the name does not exist. With no kind option set, it opens files and folders alike.
std::expected<Handle, SysError> open_in_folder(HANDLE folder, std::wstring_view name, DWORD access, DWORD share) {
  return create_relative(folder, name, access, share, FILE_OPEN, /* options */ 0);
}

// Opens an existing entry with its content kept, or makes a new one. The kind option also applies
// to an existing entry: asking for a folder where a file has that name fails.
std::expected<Handle, SysError> create_in_folder(HANDLE folder, std::wstring_view name, DWORD access, DWORD share,
                                                 NewEntry kind) {
  return create_relative(folder, name, access, share, FILE_OPEN_IF,
                         kind == NewEntry::Folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
}

}  // namespace kc::sys
