/*
 * Makes a folder fit to install into for one user: creates what is missing, refuses it if anyone
 * untrusted could swap or alter it, and replaces its access list. The walk goes from the root down
 * and judges each level against the parent opened just before, so a level is only relied on once
 * it has passed. The last folder then meets a stricter test, is listed if it was there before, and
 * gets its new list last. The walk reaches the disk only through FolderAccess. The switch handler
 * runs it for the process's own user and turns the outcome into an exit code.
 */
#include "kc/hooks/install_folder.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include "kc/hooks/product_files.hpp"
#include "kc/i18n/app_dirs.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/sys/file.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/text.hpp"

namespace kc::hooks {
namespace {

using kc::sys::Handle;
using kc::sys::LocalMemory;
using kc::sys::SysError;

constexpr std::string_view kSetupTarget = "kestal_core::lifecycle";
// A handle opened with this does not keep other programs from writing, renaming or deleting the
// folder, so the checks rest on access lists and not on a lock.
constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string path_text(const std::filesystem::path& path) { return kc::sys::to_utf8(path.native()); }

// This user, SYSTEM, the Administrators, Windows' installer service.
bool is_trusted(PSID sid, PSID user) {
  // The validity test has to come first, because EqualSid gives no defined answer for a malformed
  // SID.
  return ::IsValidSid(sid) &&
         (::EqualSid(sid, user) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
          ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || kc::sys::is_trusted_installer(sid));
}

// The owner counts as much as the list: Windows lets an owner rewrite the list even if no entry
// grants it. A descriptor without an owner is treated as untrusted.
bool owner_trusted(PSECURITY_DESCRIPTOR descriptor, PSID user) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  return ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr && is_trusted(owner, user);
}

// Whether an entry of the list grants anyone untrusted any of `rights`.
// `inherited_too`: also the entries that only what is made in the object
// takes. An entry of a kind not known here may grant anyone anything.
bool grants_others(PSECURITY_DESCRIPTOR descriptor, PSID user, ACCESS_MASK rights, bool inherited_too,
                   bool creator_trusted) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return true;  // no list: everybody everything
  }
  // A list with no entries grants nobody anything, so the loop is skipped and the answer is false,
  // the opposite of a null list.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // A denial only takes rights away. Skipping it can make the answer stricter than real access,
    // never looser: a grant that an earlier denial cancels still counts.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
    if (!inherited_too && (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // One shared bit is enough. The bits are compared as stored, without mapping generic rights to
    // specific ones, so callers must put the generic rights that matter into `rights`.
    if ((allowed->Mask & rights) == 0) continue;
    // The SID lies inside the entry, starting at this field, so the pointer is good only while the
    // descriptor lives.
    const auto sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart));
    // What is granted to the maker of an entry goes to whoever makes one,
    // which in a folder nobody else may change is one of the trusted.
    if (creator_trusted && ::IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
    if (!is_trusted(sid, user)) return true;
  }
  return false;
}

// Reading, listing and running, in the object's own rights or the generic ones.
constexpr ACCESS_MASK kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | GENERIC_READ | GENERIC_EXECUTE;
// Rights that lead to all others, because their holder can rewrite the list or already has
// everything. GENERIC_WRITE can stay out: for files it includes neither DELETE, FILE_DELETE_CHILD,
// WRITE_DAC nor WRITE_OWNER.
constexpr ACCESS_MASK kTakeOver = WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

std::expected<LocalMemory, SysError> descriptor_of(const std::string& sddl) {
  PSECURITY_DESCRIPTOR converted = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kc::sys::to_wide(sddl).c_str(), SDDL_REVISION_1,
                                                              &converted, nullptr)) {
    return std::unexpected(SysError::last("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
  }
  // Windows allocated the descriptor with LocalAlloc, and LocalMemory takes over freeing it.
  return LocalMemory(converted);
}

class WindowsFolderAccess final : public FolderAccess {
public:
  // A missing path is an empty optional, not an error, because the caller answers it by creating
  // the folder. Attributes and descriptor are read from one handle, so they describe the same
  // object even if the path is renamed meanwhile.
  std::expected<std::optional<FolderEntry>, SysError> open(const std::filesystem::path& path) override {
    // Without backup semantics CreateFileW cannot open a directory. The reparse flag opens a link
    // itself and not its target, which lets the caller see and refuse it.
    Handle opened(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareEverything,
                                /* security */ nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                /* template */ nullptr));
    if (!opened) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
      return std::unexpected(SysError::from_win32("CreateFileW", code));
    }
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(opened.get(), FileBasicInfo, &basic, sizeof basic)) {
      return std::unexpected(SysError::last("GetFileInformationByHandleEx"));
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // GetSecurityInfo returns its error code directly, so the last error is not consulted here.
    const DWORD result = ::GetSecurityInfo(
        opened.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        /* owner */ nullptr, /* group */ nullptr, /* dacl */ nullptr, /* sacl */ nullptr, &descriptor);
    if (result != ERROR_SUCCESS) return std::unexpected(SysError::from_win32("GetSecurityInfo", result));
    return FolderEntry{.handle = std::move(opened),
                       .folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       .link = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                       .descriptor = LocalMemory(descriptor)};
  }

  // The descriptor is applied as the folder comes into being, so there is no moment with an
  // inherited list. CreateDirectoryW makes one level only and fails if the name has been taken
  // since it was looked up.
  std::expected<void, SysError> create(const std::filesystem::path& path, PSECURITY_DESCRIPTOR descriptor) override {
    SECURITY_ATTRIBUTES attributes{
        .nLength = sizeof attributes, .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
    if (!::CreateDirectoryW(path.c_str(), &attributes)) return std::unexpected(SysError::last("CreateDirectoryW"));
    return {};
  }

  std::expected<void, SysError> protect(FolderEntry& entry, PSECURITY_DESCRIPTOR descriptor) override {
    // The very folder judged, opened once more with the right to change its list.
    auto writable =
        kc::sys::open_in_folder(entry.handle.get(), /* the folder itself */ L"", WRITE_DAC, kShareEverything);
    if (!writable) return std::unexpected(std::move(writable.error()));
    // On the folder alone: what is in it was put there by those trusted, and
    // a walk of the system's own would follow links among it. The
    // descriptor's own control keeps the list protected (its "P").
    if (!::SetKernelObjectSecurity(writable->get(), DACL_SECURITY_INFORMATION, descriptor)) {
      return std::unexpected(SysError::last("SetKernelObjectSecurity"));
    }
    return {};
  }

  // `name` is resolved from the open handle, not from a path; an empty one lists the folder
  // itself. The result is kc::sys::FolderEntry, a name with attributes, not the FolderEntry with
  // handle and descriptor that `open` gives.
  std::expected<std::vector<kc::sys::FolderEntry>, SysError> list(const FolderEntry& folder,
                                                                  std::wstring_view name) override {
    auto listed = kc::sys::open_in_folder(folder.handle.get(), name, FILE_LIST_DIRECTORY, kShareEverything);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return kc::sys::list_folder(listed->get());
  }
};

// File names as Windows compares them: in any letter case.
bool same_name(std::wstring_view name, std::string_view product_name) {
  const std::wstring wide = kc::sys::to_wide(product_name);
  // A failed comparison returns 0, not CSTR_EQUAL, so a name that cannot be compared counts as
  // different.
  return ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), wide.data(), static_cast<int>(wide.size()),
                                /* ignore case */ TRUE) == CSTR_EQUAL;
}

template <std::size_t N>
bool one_of(std::wstring_view name, const std::array<std::string_view, N>& names) {
  return std::ranges::any_of(names, [&](std::string_view product_name) { return same_name(name, product_name); });
}

bool plain_file(const kc::sys::FolderEntry& entry) {
  return (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool plain_folder(const kc::sys::FolderEntry& entry) {
  // Both bits are looked at together: a junction has 0x10 and 0x400 set, giving 0x410 and not
  // 0x10, so it does not pass as a folder.
  return (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY;
}

// What an existing install folder holds besides the product's own files: the
// name of the first such entry, if any; and whether an earlier install is there.
struct Holdings {
  std::optional<std::wstring> other;
  bool earlier_install = false;
};

// Goes by names and attributes alone; no file is opened to see what it contains.
std::expected<Holdings, SysError> holdings_of(FolderAccess& access, const FolderEntry& folder) {
  auto listed = access.list(folder, L"");
  if (!listed) return std::unexpected(std::move(listed.error()));
  Holdings holdings;
  for (const kc::sys::FolderEntry& entry : *listed) {
    if (plain_file(entry) && one_of(entry.name, kProductPrograms)) {
      // Only the agent program proves an earlier install; the other product programs are accepted
      // but do not set this.
      holdings.earlier_install = holdings.earlier_install || same_name(entry.name, kAgentProgram);
      continue;
    }
    if (plain_folder(entry) && same_name(entry.name, kLicenseFolder)) {
      // Anything but a known plain file in here counts as foreign, a subfolder included. An empty
      // license folder is fine.
      auto texts = access.list(folder, entry.name);
      if (!texts) return std::unexpected(std::move(texts.error()));
      const auto other_text = std::ranges::find_if_not(*texts, [](const kc::sys::FolderEntry& text) {
        return plain_file(text) && one_of(text.name, kLicenseFiles);
      });
      if (other_text == texts->end()) continue;
      if (!holdings.other) holdings.other = entry.name + L"\\" + other_text->name;
      continue;
    }
    // The first foreign name is kept, but the loop goes on: the agent program may come later in
    // the listing.
    if (!holdings.other) holdings.other = entry.name;
  }
  return holdings;
}

}  // namespace

FolderAccess& windows_folder_access() {
  static WindowsFolderAccess access;
  return access;
}

// Anything beyond reading and running is too much here. Read and execute, 0x1200A9, passes for an
// untrusted group; with the right to add files, 0x2, it is 0x1200AB and fails. Inherit-only
// entries count too, as they would apply to files put here later.
bool others_may_change(PSECURITY_DESCRIPTOR descriptor, PSID user) {
  return !owner_trusted(descriptor, user) ||
         grants_others(descriptor, user, ~kReadAndRun, /* inherited_too */ true, /* creator_trusted */ true);
}

// Renaming or deleting an entry takes DELETE on it or FILE_DELETE_CHILD on its folder, so both
// lists are read. Merely being allowed to add things to the parent is accepted, since that cannot
// displace an existing entry.
bool others_may_move(PSECURITY_DESCRIPTOR entry, PSECURITY_DESCRIPTOR folder, PSID user) {
  return !owner_trusted(entry, user) || !owner_trusted(folder, user) ||
         grants_others(entry, user, DELETE | kTakeOver, /* inherited_too */ false, /* creator_trusted */ false) ||
         grants_others(folder, user, FILE_DELETE_CHILD | kTakeOver, /* inherited_too */ false,
                       /* creator_trusted */ false);
}

std::string user_folder_sddl(PSID user) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(user, &text)) return {};
  const LocalMemory owned(text);
  // "P" shuts out entries inherited from above, and "OICI" hands each grant of full access down to
  // files and folders inside. No owner is named, so a folder created with this takes its owner
  // from the creating process.
  return "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + kc::sys::to_utf8(text) + ")";
}

std::expected<FolderPrepared, FolderRefusal> prepare_install_folder(const std::filesystem::path& folder, PSID user,
                                                                    FolderAccess& access) {
  const auto refused = [](std::string reason) { return std::unexpected(FolderRefusal{.reason = std::move(reason)}); };
  // Paths such as C:tool or \tool depend on the current directory or drive and are refused.
  if (!folder.is_absolute() || !folder.has_root_name()) return refused("it is not a full path");
  const std::string sddl = user_folder_sddl(user);
  auto descriptor = descriptor_of(sddl);
  if (!descriptor) return refused(kc::sys::format_sys_error(descriptor.error()));
  const auto failed = [&](const std::filesystem::path& path, const SysError& error) {
    return refused(path_text(path) + ": " + kc::sys::format_sys_error(error));
  };

  // The root has to exist and is never created. If `folder` is itself a root, the loop below does
  // not run and the root is judged as the install folder.
  std::filesystem::path path = folder.root_path();
  auto root = access.open(path);
  if (!root) return failed(path, root.error());
  if (!*root) return refused(path_text(path) + " does not exist");
  FolderEntry parent = std::move(**root);
  bool made = false;
  for (const auto& part : folder.relative_path()) {
    if (part.empty()) continue;  // a trailing separator
    path /= part;
    auto opened = access.open(path);
    if (!opened) return failed(path, opened.error());
    // Overwritten at each level, so after the loop it speaks of the install folder alone. For
    // C:\A\B with only A present it is false, then true.
    made = !*opened;
    if (made) {
      // Missing folders on the way get the same protected list as the install folder.
      if (auto created = access.create(path, descriptor->get()); !created) return failed(path, created.error());
      // A folder just made goes through the same checks as one found, on what is really at the
      // path now.
      opened = access.open(path);
      if (!opened) return failed(path, opened.error());
      if (!*opened) return refused(path_text(path) + " went as it was made");
    }
    FolderEntry entry = std::move(**opened);
    // This must precede the folder test, because a junction also carries the directory attribute.
    if (entry.link) return refused(path_text(path) + " is a link");
    if (!entry.folder) return refused(path_text(path) + " is not a folder");
    if (others_may_move(entry.descriptor.get(), parent.descriptor.get(), user)) {
      return refused("other users of this PC can move or replace " + path_text(path));
    }
    parent = std::move(entry);
  }
  // `parent` is the install folder by now.
  if (others_may_change(parent.descriptor.get(), user)) {
    return refused("other users of this PC can change " + path_text(folder));
  }
  if (!made) {
    // One that was there already: the product may not go among what it holds.
    auto holdings = holdings_of(access, parent);
    if (!holdings) return failed(folder, holdings.error());
    // Foreign content without an earlier install is refused. With one, the folder is kept and its
    // list left alone, so that others' files there stay reachable as before. An empty folder, or
    // one with product files only, goes on to be protected.
    if (holdings->other && !holdings->earlier_install) {
      return std::unexpected(
          FolderRefusal{.holds_others = true,
                        .reason = "it holds " + kc::sys::to_utf8(*holdings->other) + ", which is not the product's"});
    }
    if (holdings->other) return FolderPrepared::KeptAsItIs;
  }
  if (auto locked = access.protect(parent, descriptor->get()); !locked) return failed(folder, locked.error());
  return FolderPrepared::Protected;
}

std::optional<int> handle_prepare_folder_switch(std::span<const std::string> args) {
  // An empty result means the arguments are not for this switch, so the caller can try something
  // else. The switch must match exactly and be followed by one folder.
  if (args.size() != 2 || args[0] != kPrepareFolderSwitch) return std::nullopt;
  kc::logging::init_logging("setup", kc::i18n::data_dirs().data_dir);
  const std::filesystem::path folder = kc::sys::to_wide(args[1]);
  const auto refused = [&](const FolderRefusal& refusal) {
    if (refusal.holds_others) {
      kc::logging::error(
          kSetupTarget, "the install folder holds what is not the product's",
          {kc::logging::display("folder", path_text(folder)), kc::logging::display("reason", refusal.reason)});
      return PREPARE_FOLDER_HOLDS_OTHERS;
    }
    kc::logging::error(
        kSetupTarget, "the install folder cannot be made this user's own",
        {kc::logging::display("folder", path_text(folder)), kc::logging::display("reason", refusal.reason)});
    return PREPARE_FOLDER_REFUSED;
  };
  auto own = kc::sys::windows_process_identities().own();
  if (!own) return refused({.reason = kc::sys::format_sys_error(own.error())});
  // The PSID passed below points into these bytes, so the vector has to outlive the call.
  std::vector<std::uint8_t> user = std::move(own->user);
  const auto prepared = prepare_install_folder(folder, reinterpret_cast<PSID>(user.data()));
  if (!prepared) return refused(prepared.error());
  if (*prepared == FolderPrepared::KeptAsItIs) {
    kc::logging::info(kSetupTarget, "install folder kept as it is: it holds more than the product",
                      {kc::logging::display("folder", path_text(folder))});
  } else {
    kc::logging::info(kSetupTarget, "install folder made this user's own",
                      {kc::logging::display("folder", path_text(folder))});
  }
  return PREPARE_FOLDER_OK;
}

}  // namespace kc::hooks
