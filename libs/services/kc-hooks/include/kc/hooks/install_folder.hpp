// The per-user setup's install folder, made writable only by this user,
// SYSTEM and the Administrators before anything is put in it.
//
// The setup lets its user choose the folder (/D=). A folder outside the
// user's profile, at the root of a drive say, takes a list from its parent
// that lets every signed-in user change what is in it: anyone could then
// replace the agent, which the Run key starts at this user's every logon, or
// the service program, which an administrator is asked to run elevated. So,
// before anything is copied in: every missing folder on the way is made with
// the protected list of this user, SYSTEM and the Administrators from its
// creation; an existing install folder is kept only when it is a folder (no
// link) that nobody else can change, and is then given that list; and no
// folder on the way may be one that others can move or put another in place
// of. A folder that fails is refused and left as it is: what others put in a
// folder they could change, or the handles they still hold to it, cannot be
// taken back.
//
// A chosen folder may also be one of the user's own with other things in it
// (C:\Games, say), where an install would put the product among them and an
// uninstall or update would touch them. An existing folder is therefore taken
// only when it is empty or holds nothing but the product's own files
// (product_files.hpp); one that holds an earlier install besides other things
// the user has put there since is taken as it is, its list unchanged; any
// other is refused.
//
// Runs as the setup's user, unelevated, in a short-lived agent process that
// the setup starts with kPrepareFolderSwitch before anything else. Each entry
// is opened on itself, never through a link, and judged and changed through
// that handle. Stateless apart from the seam; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kc/sys/file.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::hooks {

// "--kc-prepare-folder <folder>": the setup's first step.
inline constexpr std::string_view kPrepareFolderSwitch = "--kc-prepare-folder";
// Its exit codes; the setup ends with its own code 3 after either refusal.
inline constexpr int PREPARE_FOLDER_OK = 0;
inline constexpr int PREPARE_FOLDER_REFUSED = 3;
// The folder holds what is not the product's, and no earlier install.
inline constexpr int PREPARE_FOLDER_HOLDS_OTHERS = 4;

// An entry opened on itself, with its owner and its access list.
struct FolderEntry {
  kc::sys::Handle handle;  // READ_CONTROL and FILE_READ_ATTRIBUTES; may be empty in tests
  bool folder = false;
  bool link = false;                // a reparse point
  kc::sys::LocalMemory descriptor;  // owner and DACL
};

// The file system as the preparation sees it; `windows_folder_access()` is the real one.
class FolderAccess {
public:
  virtual ~FolderAccess() = default;
  // The entry at `path` itself; nothing when no entry stands there.
  virtual std::expected<std::optional<FolderEntry>, kc::sys::SysError> open(const std::filesystem::path& path) = 0;
  // A new folder carrying `descriptor` from its creation; fails when the name is taken.
  virtual std::expected<void, kc::sys::SysError> create(const std::filesystem::path& path,
                                                        PSECURITY_DESCRIPTOR descriptor) = 0;
  // Gives the opened entry alone the (protected) list of `descriptor`.
  virtual std::expected<void, kc::sys::SysError> protect(FolderEntry& entry, PSECURITY_DESCRIPTOR descriptor) = 0;
  // What the opened folder holds, or (a name given) the folder of that name
  // in it, opened relative to its handle.
  virtual std::expected<std::vector<kc::sys::FolderEntry>, kc::sys::SysError> list(const FolderEntry& folder,
                                                                                   std::wstring_view name) = 0;
};

FolderAccess& windows_folder_access();

// Whether anyone but `user`, SYSTEM, the Administrators and Windows' installer
// service may change the object or what is made in it: its owner is another,
// it has no list, or an entry of its list (one that only what is made in it
// takes too) grants another more than reading, listing and running.
bool others_may_change(PSECURITY_DESCRIPTOR descriptor, PSID user);

// Whether anyone but them may move the entry away or delete it, and so put
// another in its place: either's owner is another, or the entry's list grants
// another deleting it or changing its list or owner, or its folder's list
// grants another deleting what is in it or changing that folder's list or owner.
bool others_may_move(PSECURITY_DESCRIPTOR entry, PSECURITY_DESCRIPTOR folder, PSID user);

// The list a prepared folder carries: protected, full control for SYSTEM, the
// Administrators and `user`, handed down to everything in it.
std::string user_folder_sddl(PSID user);

enum class FolderPrepared : std::uint8_t {
  Protected,   // made, or given the protected list
  KeptAsItIs,  // an earlier install's, with other things the user put there: its list stays
};

struct FolderRefusal {
  bool holds_others = false;  // what it holds besides the product was the reason
  std::string reason;
};

// Prepares `folder` (a full path) for `user`, as above; why not, when it is refused.
std::expected<FolderPrepared, FolderRefusal> prepare_install_folder(const std::filesystem::path& folder, PSID user,
                                                                    FolderAccess& access = windows_folder_access());

// The switch and its folder: prepares the folder for this process's user,
// logs the outcome to "setup" in the per-user data folder, and gives the exit
// code. Nothing when the arguments are not the switch.
std::optional<int> handle_prepare_folder_switch(std::span<const std::string> args);

}  // namespace kc::hooks
