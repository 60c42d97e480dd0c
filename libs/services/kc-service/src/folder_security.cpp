#include "kc/service/folder_security.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entries.hpp"
#include "kc/sys/file.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/text.hpp"

namespace kc::service {
namespace {

using detail::has_code;
using detail::is_not_found;
using detail::kShareAll;
using kc::sys::Handle;
using kc::sys::LocalMemory;
using kc::sys::SysError;

// FileDispositionInfoEx (Windows 10 1607 on), which the headers offer only for later targets.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Calls `visit` with the path and the listed attributes of every entry of
// `folder` ("." and ".." left out), in the order the file system lists them.
// A folder that cannot be listed has no entries.
template <typename Visit>
void for_each_entry(const std::filesystem::path& folder, Visit visit) {
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = folder / L"*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     /* filter */ nullptr, /* flags */ 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    visit(folder / found.cFileName, found.dwFileAttributes);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// What an entry is opened with: its security and its attributes, nothing of
// its data, so that no one's sharing refuses the open.
constexpr DWORD kEntryAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;

// The entry itself: a link is opened, not what it points to.
Handle open_entry_itself(const std::filesystem::path& path) {
  return Handle(::CreateFileW(path.c_str(), kEntryAccess, kShareAll, /* security */ nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /* template */ nullptr));
}

// Deletes the name that `entry` was opened by: for a junction or a directory
// link the link, for a hard link this one name of the file.
std::expected<void, SysError> remove_opened(HANDLE entry) {
  auto deleting = kc::sys::open_in_folder(entry, /* the entry itself */ L"", DELETE, kShareAll);
  if (!deleting) return std::unexpected(std::move(deleting.error()));
  FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (::SetFileInformationByHandle(deleting->get(), kFileDispositionInfoEx, &disposition, sizeof disposition)) {
    return {};
  }
  // Where the extended form is refused (before Windows 10 1607): the name
  // goes once the last handle is closed.
  return kc::sys::delete_open_file(deleting->get());
}

// From the handle's file alone, none of its names: what a folder is that was
// renamed since it was opened is still known.
std::expected<EntryInfo, SysError> entry_info(HANDLE entry) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(entry, FileStandardInfo, &standard, sizeof standard)) {
    return std::unexpected(SysError::last("GetFileInformationByHandleEx"));
  }
  const bool folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return EntryInfo{.folder = folder, .link = reparse || (!folder && standard.NumberOfLinks > 1)};
}

// Removes the name only: for a junction or a directory link the link, for a
// hard link this one name of the file.
std::expected<void, SysError> remove_name(const std::filesystem::path& path, bool folder) {
  if (folder) {
    if (!::RemoveDirectoryW(path.c_str())) return std::unexpected(SysError::last("RemoveDirectoryW"));
  } else {
    // A read-only file refuses deletion.
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The name goes at once even while someone holds the file open, as this
    // program's own log file is, so its folder can go too.
    Handle file(::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /* security */ nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                              /* template */ nullptr));
    if (file) {
      FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
      if (::SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &disposition, sizeof disposition)) return {};
    }
    file.reset();
    if (!::DeleteFileW(path.c_str())) return std::unexpected(SysError::last("DeleteFileW"));
  }
  return {};
}

// The owner of an object, as a copy; empty when the file system keeps none.
std::expected<std::vector<std::byte>, SysError> owner_of(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                         /* group */ nullptr, /* dacl */ nullptr, /* sacl */ nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("GetSecurityInfo", result));
  LocalMemory owned(descriptor);
  if (owner == nullptr || !::IsValidSid(owner)) return std::vector<std::byte>();
  const auto* bytes = static_cast<const std::byte*>(owner);
  return std::vector<std::byte>(bytes, bytes + ::GetLengthSid(owner));
}

// A name for a short-lived folder of this process next to `beside`.
std::filesystem::path probe_beside(const std::filesystem::path& beside, std::wstring_view kind) {
  std::filesystem::path probe = beside;
  probe += std::wstring(kind) + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64());
  return probe;
}

// The owner that a folder made by this process gets, from a probe folder
// next to `beside`. Elevated, that is the Administrators group; a system that
// keeps no other owner than the process's own gives that one.
std::expected<std::vector<std::byte>, SysError> own_default_owner(const std::filesystem::path& beside) {
  const std::filesystem::path probe = probe_beside(beside, L".owner-probe-");
  if (!::CreateDirectoryW(probe.c_str(), nullptr)) return std::unexpected(SysError::last("CreateDirectoryW"));
  Handle opened = open_entry_itself(probe);
  std::expected<std::vector<std::byte>, SysError> owner = std::unexpected(SysError::last("CreateFileW"));
  if (opened) owner = owner_of(opened.get());
  opened.reset();
  ::RemoveDirectoryW(probe.c_str());
  return owner;
}

std::expected<LocalMemory, SysError> converted_descriptor(std::string_view text) {
  const std::wstring sddl = kc::sys::to_wide(text);
  PSECURITY_DESCRIPTOR converted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &converted, nullptr)) {
    return std::unexpected(SysError::last("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
  }
  return LocalMemory(converted);
}

// MACHINE_DATA_SDDL, converted once for every folder and entry it is set on.
std::expected<PSECURITY_DESCRIPTOR, SysError> machine_data_descriptor() {
  static const std::expected<LocalMemory, SysError> descriptor = converted_descriptor(MACHINE_DATA_SDDL);
  if (!descriptor) return std::unexpected(descriptor.error());
  return descriptor->get();
}

// INSTALL_FOLDER_SDDL, converted once.
std::expected<PSECURITY_DESCRIPTOR, SysError> install_folder_descriptor() {
  static const std::expected<LocalMemory, SysError> descriptor = converted_descriptor(INSTALL_FOLDER_SDDL);
  if (!descriptor) return std::unexpected(descriptor.error());
  return descriptor->get();
}

// A new folder that carries the protected descriptor from its first moment:
// no entry can be planted in it between its creation and its lock-down. Fails
// when the name exists already.
std::expected<void, SysError> create_protected_folder(
    const std::filesystem::path& folder,
    std::expected<PSECURITY_DESCRIPTOR, SysError> (*protected_descriptor)() = machine_data_descriptor) {
  auto descriptor = protected_descriptor();
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = *descriptor;
  attributes.bInheritHandle = FALSE;
  if (!::CreateDirectoryW(folder.c_str(), &attributes)) return std::unexpected(SysError::last("CreateDirectoryW"));
  return {};
}

// An access list as the system shows it: whether there is one, whether it is
// protected, and its entries byte for byte.
struct ListShape {
  bool present = false;
  bool is_protected = false;
  std::vector<std::byte> entries;
  friend bool operator==(const ListShape&, const ListShape&) = default;
};

ListShape shape_of(PSECURITY_DESCRIPTOR descriptor) {
  ListShape shape;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    shape.is_protected = (control & SE_DACL_PROTECTED) != 0;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return shape;
  }
  shape.present = true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) break;
    const auto* bytes = static_cast<const std::byte*>(ace);
    shape.entries.insert(shape.entries.end(), bytes, bytes + static_cast<const ACE_HEADER*>(ace)->AceSize);
  }
  return shape;
}

// The object's access list, in a descriptor freed with LocalFree.
std::expected<LocalMemory, SysError> access_list_of(HANDLE object) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, /* owner */ nullptr,
                                         /* group */ nullptr, /* dacl */ nullptr, /* sacl */ nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("GetSecurityInfo", result));
  return LocalMemory(descriptor);
}

// The list that a folder made with MACHINE_DATA_SDDL is shown with, from a
// probe folder next to `beside`: the protected list itself where the system
// keeps lists as they are given; a system that keeps them in a form of its
// own shows its own form.
std::expected<ListShape, SysError> own_protected_list(
    const std::filesystem::path& beside,
    std::expected<PSECURITY_DESCRIPTOR, SysError> (*protected_descriptor)() = machine_data_descriptor) {
  const std::filesystem::path probe = probe_beside(beside, L".list-probe-");
  if (auto made = create_protected_folder(probe, protected_descriptor); !made) {
    return std::unexpected(std::move(made.error()));
  }
  auto shape = [&]() -> std::expected<ListShape, SysError> {
    Handle opened = open_entry_itself(probe);
    if (!opened) return std::unexpected(SysError::last("CreateFileW"));
    auto list = access_list_of(opened.get());
    if (!list) return std::unexpected(std::move(list.error()));
    return shape_of(list->get());
  }();
  ::RemoveDirectoryW(probe.c_str());
  return shape;
}

// The backup and restore privileges, enabled in the process's token for the
// object's life and then set back as they were.
class BackupPrivileges {
public:
  static std::expected<BackupPrivileges, SysError> enable() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      return std::unexpected(SysError::last("OpenProcessToken"));
    }
    BackupPrivileges held(Handle{token});
    Wanted wanted{};
    wanted.count = 2;
    const wchar_t* names[] = {SE_BACKUP_NAME, SE_RESTORE_NAME};
    for (DWORD i = 0; i < 2; ++i) {
      if (!::LookupPrivilegeValueW(nullptr, names[i], &wanted.privileges[i].Luid)) {
        return std::unexpected(SysError::last("LookupPrivilegeValueW"));
      }
      wanted.privileges[i].Attributes = SE_PRIVILEGE_ENABLED;
    }
    DWORD length = 0;
    if (!::AdjustTokenPrivileges(held.token_.get(), FALSE, wanted.as_token(), sizeof held.previous_,
                                 held.previous_.as_token(), &length)) {
      return std::unexpected(SysError::last("AdjustTokenPrivileges"));
    }
    held.adjusted_ = true;
    // Success even when the token lacks one of them: only the last error says so.
    if (const DWORD code = ::GetLastError(); code != ERROR_SUCCESS) {
      return std::unexpected(SysError::from_win32("AdjustTokenPrivileges", code));
    }
    return held;
  }
  BackupPrivileges(BackupPrivileges&& other) noexcept
      : token_(std::move(other.token_)), previous_(other.previous_), adjusted_(std::exchange(other.adjusted_, false)) {}
  BackupPrivileges(const BackupPrivileges&) = delete;
  BackupPrivileges& operator=(const BackupPrivileges&) = delete;
  BackupPrivileges& operator=(BackupPrivileges&&) = delete;
  ~BackupPrivileges() {
    if (adjusted_) ::AdjustTokenPrivileges(token_.get(), FALSE, previous_.as_token(), 0, nullptr, nullptr);
  }

private:
  // TOKEN_PRIVILEGES with room for both.
  struct Wanted {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[2];
    TOKEN_PRIVILEGES* as_token() noexcept { return reinterpret_cast<TOKEN_PRIVILEGES*>(this); }
  };
  explicit BackupPrivileges(Handle token) noexcept : token_(std::move(token)) {}

  Handle token_;
  Wanted previous_{};
  bool adjusted_ = false;
};

class WindowsFolderSecurity final : public FolderSecurity {
public:
  std::expected<bool, SysError> trusted_owner(HANDLE object, const std::filesystem::path& path) override {
    auto owner = owner_of(object);
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!owner->empty()) {
      const PSID sid = owner->data();
      if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
    }
    // Also an owner that this set-up itself would have given the folder.
    auto own = own_default_owner(path);
    if (!own) return std::unexpected(std::move(own.error()));
    return *own == *owner;
  }

  std::expected<bool, SysError> trusted_access_list(HANDLE object, const std::filesystem::path& path) override {
    auto list = access_list_of(object);
    if (!list) return std::unexpected(std::move(list.error()));
    if (is_protected_list(list->get())) return true;
    auto own = own_protected_list(path);
    if (!own) return std::unexpected(std::move(own.error()));
    return *own == shape_of(list->get());
  }

  std::expected<void, SysError> lock_down(HANDLE object, const std::filesystem::path&) override {
    auto descriptor = machine_data_descriptor();
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    // On this object alone. SetSecurityInfo would also carry the inheritable
    // entries down into everything below a folder, by a walk of its own over
    // entries nobody has checked yet, a link among them; the walk here sets
    // each entry through the handle it checked. The descriptor's own control
    // keeps the list protected (its "P").
    if (!::SetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, *descriptor)) {
      return std::unexpected(SysError::last("SetKernelObjectSecurity"));
    }
    return {};
  }
};

// The folder, trusted or fresh, opened on itself; and what stood in its place.
struct TrustedFolder {
  Handle handle;
  std::optional<SetAside> set_aside;
};

// What a folder is judged by beside its owner, and what it is made with anew.
struct FolderRule {
  std::expected<bool, SysError> (FolderSecurity::*trusted_list)(HANDLE, const std::filesystem::path&);
  std::expected<PSECURITY_DESCRIPTOR, SysError> (*descriptor)();
};
constexpr FolderRule kMachineDataRule{&FolderSecurity::trusted_access_list, machine_data_descriptor};
constexpr FolderRule kInstallRule{&FolderSecurity::only_trusted_may_change, install_folder_descriptor};

std::expected<TrustedFolder, FolderFailure> open_trusted_folder(const std::filesystem::path& folder,
                                                                FolderSecurity& security,
                                                                const FolderRule& rule = kMachineDataRule) {
  const auto failure = [](SysError error, std::optional<SetAside> aside = std::nullopt) {
    return std::unexpected(FolderFailure{std::move(error), false, {}, std::move(aside)});
  };
  Handle opened = security.open_entry(folder);
  if (!opened) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
      // Its access list shuts the Administrators out: who it is, its owner
      // says, as for any other folder.
      auto taken = security.take_over_entry(folder);
      if (!taken) return failure(std::move(taken.error()));
      opened = std::move(*taken);
    } else if (!is_not_found(code)) {
      return failure(SysError::from_win32("CreateFileW", code));
    } else if (auto parent = kc::sys::create_folder_tree(folder.parent_path()); !parent) {
      return failure(std::move(parent.error()));
    }
  }
  std::optional<SetAside> aside;
  if (opened) {
    auto info = security.describe(opened.get(), folder);
    if (!info) return failure(std::move(info.error()));
    bool trusted = info->folder && !info->link;
    if (trusted) {
      auto owner = security.trusted_owner(opened.get(), folder);
      if (!owner) return failure(std::move(owner.error()));
      trusted = *owner;
    }
    // Whoever owns it: a list that let users in let them change what is in
    // it, the store too, and their handles opened meanwhile keep that access.
    if (trusted) {
      auto list = (security.*rule.trusted_list)(opened.get(), folder);
      if (!list) return failure(std::move(list.error()));
      trusted = *list;
    }
    if (trusted) return TrustedFolder{std::move(opened), std::nullopt};
    // Someone else made it, or could change it: what is in it, and where it leads, is theirs.
    opened.reset();
    auto moved = move_folder_aside(folder, security);
    if (!moved) {
      auto failed = failure(std::move(moved.error()));
      failed.error().untrusted_in_place = true;
      return failed;
    }
    aside = std::move(*moved);
  }
  // Must be new: a folder that appeared in between is not ours either.
  if (auto made = create_protected_folder(folder, rule.descriptor); !made) {
    return failure(std::move(made.error()), aside);
  }
  Handle fresh = security.open_entry(folder);
  if (!fresh) return failure(SysError::last("CreateFileW"), aside);
  // Before anything relies on the fresh folder: every later run, whichever
  // its role, learns from here alone that a store went aside; what stands
  // beside the folder anyone may have made.
  if (aside) {
    if (auto recorded = record_set_aside(fresh.get(), folder, *aside, security); !recorded) {
      return failure(std::move(recorded.error()), aside);
    }
  }
  return TrustedFolder{std::move(fresh), std::move(aside)};
}

}  // namespace

Handle FolderSecurity::open_entry(const std::filesystem::path& path) { return open_entry_itself(path); }

std::expected<Handle, SysError> FolderSecurity::take_over_entry(const std::filesystem::path& path) {
  auto privileges = BackupPrivileges::enable();
  if (!privileges) return std::unexpected(std::move(privileges.error()));
  // Its backup flag is what lets the privileges pass the entry's own list by.
  Handle opened = open_entry_itself(path);
  if (!opened) return std::unexpected(SysError::last("CreateFileW"));
  return opened;
}

std::expected<Handle, SysError> FolderSecurity::open_child(HANDLE parent, std::wstring_view name,
                                                           const std::filesystem::path&) {
  return kc::sys::open_in_folder(parent, name, kEntryAccess, kShareAll);
}

std::expected<Handle, SysError> FolderSecurity::take_over_child(HANDLE parent, std::wstring_view name,
                                                                const std::filesystem::path&) {
  auto privileges = BackupPrivileges::enable();
  if (!privileges) return std::unexpected(std::move(privileges.error()));
  // Its backup intent is what lets the privileges pass the entry's own list by.
  return kc::sys::open_in_folder(parent, name, kEntryAccess, kShareAll);
}

std::expected<EntryInfo, SysError> FolderSecurity::describe(HANDLE entry, const std::filesystem::path&) {
  return entry_info(entry);
}

std::expected<void, SysError> FolderSecurity::append_line(HANDLE folder, std::wstring_view name, std::string_view line,
                                                          const std::filesystem::path& path) {
  auto opened = kc::sys::create_in_folder(folder, name, FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ, kc::sys::NewEntry::File);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto info = describe(opened->get(), path);
  if (!info) return std::unexpected(std::move(info.error()));
  if (info->link || info->folder) {
    return std::unexpected(SysError::from_win32("open " + kc::sys::to_utf8(name), ERROR_CANT_RESOLVE_FILENAME));
  }
  if (!::SetFilePointerEx(opened->get(), LARGE_INTEGER{}, nullptr, FILE_END)) {
    return std::unexpected(SysError::last("SetFilePointerEx"));
  }
  std::string bytes(line);
  bytes += '\n';
  DWORD written = 0;
  if (!::WriteFile(opened->get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, /* overlapped */ nullptr)) {
    return std::unexpected(SysError::last("WriteFile"));
  }
  if (written != bytes.size()) return std::unexpected(SysError::from_win32("WriteFile", ERROR_WRITE_FAULT));
  if (!::FlushFileBuffers(opened->get())) return std::unexpected(SysError::last("FlushFileBuffers"));
  return {};
}

std::expected<void, SysError> FolderSecurity::rename_entry(const std::filesystem::path& path,
                                                           const std::filesystem::path& to) {
  if (!::MoveFileExW(path.c_str(), to.c_str(), /* flags */ 0)) return std::unexpected(SysError::last("MoveFileExW"));
  return {};
}

std::expected<bool, SysError> FolderSecurity::made_by_trusted(HANDLE object, const std::filesystem::path&) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, /* owner */ nullptr,
                                         /* group */ nullptr, /* dacl */ nullptr, /* sacl */ nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("GetSecurityInfo", result));
  LocalMemory owned(descriptor);
  auto owner = kc::sys::own_default_owner();
  if (!owner) return std::unexpected(std::move(owner.error()));
  auto identity = kc::sys::windows_process_identities().own();
  if (!identity) return std::unexpected(std::move(identity.error()));
  // Wine: a file gets the process's user as its owner, not the default owner.
  const std::vector<std::uint8_t> ours[] = {std::move(*owner), std::move(identity->user)};
  return is_trusted_maker(descriptor, ours);
}

std::expected<bool, SysError> FolderSecurity::only_trusted_may_change(HANDLE object,
                                                                      const std::filesystem::path& path) {
  auto list = access_list_of(object);
  if (!list) return std::unexpected(std::move(list.error()));
  if (lets_only_trusted_change(list->get())) return true;
  // Also the list that this set-up itself would have given the folder.
  auto own = own_protected_list(path, install_folder_descriptor);
  if (!own) return std::unexpected(std::move(own.error()));
  return *own == shape_of(list->get());
}

bool FolderFailure::sound_below(const std::filesystem::path& inner) const {
  if (!folder_locked) return false;
  const auto within = [](const std::filesystem::path& outer, const std::filesystem::path& path) {
    return std::mismatch(outer.begin(), outer.end(), path.begin(), path.end()).first == outer.end();
  };
  for (const auto& entry : left) {
    // `inner` itself or anything below it failed; or a folder above it, which
    // then was not walked (its lock or its listing failed), the data folder's
    // own listing among them.
    if (within(inner, entry) || within(entry, inner)) return false;
  }
  return true;
}

FolderSecurity& windows_folder_security() {
  static WindowsFolderSecurity security;
  return security;
}

bool is_protected_list(PSECURITY_DESCRIPTOR descriptor) {
  const ListShape shape = shape_of(descriptor);
  if (!shape.present || !shape.is_protected) return false;
  for (std::size_t at = 0; at < shape.entries.size();) {
    const auto* header = reinterpret_cast<const ACE_HEADER*>(shape.entries.data() + at);
    at += header->AceSize;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    const auto sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart));
    if (!::IsWellKnownSid(sid, WinLocalSystemSid) && !::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return false;
  }
  return true;
}

bool is_trusted_maker(PSECURITY_DESCRIPTOR descriptor, std::span<const std::vector<std::uint8_t>> ours) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr || !::IsValidSid(owner)) {
    return false;
  }
  if (::IsWellKnownSid(owner, WinLocalSystemSid) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
      kc::sys::is_trusted_installer(owner)) {
    return true;
  }
  const std::vector<std::uint8_t> bytes = kc::sys::sid_bytes(owner);
  return std::ranges::find(ours, bytes) != ours.end();
}

bool lets_only_trusted_change(PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return false;
  }
  // Reading, listing and running, in the object's own rights or the generic ones.
  constexpr ACCESS_MASK kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | GENERIC_READ | GENERIC_EXECUTE;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & ~kReadAndRun) == 0) continue;
    const auto sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart));
    // Whoever makes an entry gets what is granted to its creator, and only the
    // others here may make one.
    if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        ::IsWellKnownSid(sid, WinCreatorOwnerSid) || kc::sys::is_trusted_installer(sid)) {
      continue;
    }
    return false;
  }
  return true;
}

std::expected<PreparedFolder, FolderFailure> prepare_install_folder(const std::filesystem::path& folder,
                                                                    FolderSecurity& security) {
  auto opened = open_trusted_folder(folder, security, kInstallRule);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return PreparedFolder{.handle = std::move(opened->handle), .set_aside = std::move(opened->set_aside)};
}

std::expected<void, SysError> secure_directory(const std::filesystem::path& path, FolderSecurity& security) {
  Handle entry = security.open_entry(path);
  if (!entry) return std::unexpected(SysError::last("CreateFileW"));
  return security.lock_down(entry.get(), path);
}

std::vector<std::filesystem::path> walk_dir(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  for_each_entry(folder, [&](const std::filesystem::path& entry, DWORD attributes) {
    const bool descend =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (descend) {
      auto inner = walk_dir(entry);
      paths.insert(paths.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
    }
    paths.push_back(entry);
  });
  return paths;
}

namespace {

// Locks down everything below a folder that is locked already, entry by
// entry, each by the handle of its own folder; an entry that fails is noted
// and the others go on.
class LockDown {
public:
  explicit LockDown(FolderSecurity& security) noexcept : security_(security) {}

  // The entries of the folder open as `folder`, at `path`.
  void entries_of(HANDLE folder, const std::filesystem::path& path) {
    // Listed through the folder's own file, opened once more with the right
    // to; its entries are opened relative to that handle too.
    auto listing = kc::sys::open_in_folder(folder, /* the folder itself */ L"", FILE_LIST_DIRECTORY, kShareAll);
    if (!listing) return fail(path, std::move(listing.error()));
    auto entries = kc::sys::list_folder(listing->get());
    if (!entries) return fail(path, std::move(entries.error()));
    for (const auto& entry : *entries) this->entry(listing->get(), entry.name, path / entry.name);
  }

  std::expected<void, FolderFailure> outcome() && {
    if (first_) return std::unexpected(FolderFailure{std::move(*first_), /* folder_locked */ true, std::move(left_)});
    return {};
  }

private:
  void entry(HANDLE parent, std::wstring_view name, const std::filesystem::path& path) {
    auto opened = security_.open_child(parent, name, path);
    if (!opened) {
      // Gone since the listing: a user may still move out what they made.
      if (has_code(opened.error(), ERROR_FILE_NOT_FOUND) || has_code(opened.error(), ERROR_PATH_NOT_FOUND)) return;
      if (!has_code(opened.error(), ERROR_ACCESS_DENIED)) return fail(path, std::move(opened.error()));
      // Its own access list shuts the Administrators out. Moving it aside
      // would keep the store out of reach as well; taken over, what it holds
      // stays readable where it is.
      opened = security_.take_over_child(parent, name, path);
      if (!opened) return fail(path, std::move(opened.error()));
    }
    auto info = security_.describe(opened->get(), path);
    if (!info) return fail(path, std::move(info.error()));
    if (info->link) {
      if (auto removed = remove_opened(opened->get()); !removed) fail(path, std::move(removed.error()));
      return;
    }
    // The folder before its contents: once it is locked, nobody else can add
    // to it or rename what is in it while it is walked.
    if (auto locked = security_.lock_down(opened->get(), path); !locked) return fail(path, std::move(locked.error()));
    if (info->folder) entries_of(opened->get(), path);
  }

  void fail(const std::filesystem::path& path, SysError error) {
    if (!first_) first_ = std::move(error);
    left_.push_back(path);
  }

  FolderSecurity& security_;
  std::optional<SysError> first_;
  std::vector<std::filesystem::path> left_;
};

}  // namespace

std::expected<PreparedFolder, FolderFailure> prepare_and_open_machine_folder(const std::filesystem::path& folder,
                                                                             FolderSecurity& security) {
  auto opened = open_trusted_folder(folder, security);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The folder first: once it is locked, nobody else can add to it.
  if (auto locked = security.lock_down(opened->handle.get(), folder); !locked) {
    return std::unexpected(FolderFailure{std::move(locked.error()), false, {}, std::move(opened->set_aside)});
  }
  LockDown inside(security);
  inside.entries_of(opened->handle.get(), folder);
  auto outcome = std::move(inside).outcome();
  if (!outcome) {
    outcome.error().set_aside = std::move(opened->set_aside);
    return std::unexpected(std::move(outcome.error()));
  }
  return PreparedFolder{.handle = std::move(opened->handle), .set_aside = std::move(opened->set_aside)};
}

std::expected<std::optional<SetAside>, FolderFailure> prepare_machine_folder(const std::filesystem::path& folder,
                                                                             FolderSecurity& security) {
  auto prepared = prepare_and_open_machine_folder(folder, security);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return std::move(prepared->set_aside);
}

std::expected<void, SysError> remove_tree(const std::filesystem::path& folder, FolderSecurity& security) {
  Handle entry = security.open_entry(folder);
  if (!entry) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return {};
    return std::unexpected(SysError::from_win32("CreateFileW", code));
  }
  auto info = security.describe(entry.get(), folder);
  entry.reset();
  if (!info) return std::unexpected(std::move(info.error()));
  std::expected<void, SysError> first{};
  auto keep_first = [&](std::expected<void, SysError> step) {
    if (!step && first) first = std::move(step);
  };
  // A link goes by its own name: where it leads is never entered.
  if (info->folder && !info->link) {
    for_each_entry(folder,
                   [&](const std::filesystem::path& inner, DWORD) { keep_first(remove_tree(inner, security)); });
  }
  keep_first(remove_name(folder, info->folder));
  return first;
}

std::expected<void, SysError> remove_at_restart(const std::filesystem::path& path) {
  if (!::MoveFileExW(path.c_str(), /* delete */ nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    return std::unexpected(SysError::last("MoveFileExW"));
  }
  return {};
}

}  // namespace kc::service
