// What a run moved out of the machine data folder's place, and the record of
// it that every later run goes by.
//
// Whatever stands at the data folder's path and is not the Administrators'
// own (folder_security.hpp judges it) is renamed beside it, with all it
// holds, and stays its maker's. It may hold the only recorded originals of
// some machine-wide settings, so the run that sets it aside asks it whether a
// store went with it, on itself and never through a link, and names it in
// the fresh folder's record before it goes on. Names beside the folder that
// no run recorded are anyone's to make and count for nothing.
//
// Stateless apart from the seam; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "kc/sys/sys_error.hpp"

namespace kc::service {

class FolderSecurity;
FolderSecurity& windows_folder_security();

// What `prepare_machine_folder` found in the folder's place and moved aside,
// with everything it held: a link, or a folder that was not the
// Administrators' own. Nothing when the folder was trusted or missing.
struct SetAside {
  std::filesystem::path path;
  // Whether a snapshot store or a damaged store's copy that the service's
  // roles wrote may lie in it (one of their files is there under a store's
  // name, owned by SYSTEM, the Administrators or Windows' installer; or it is
  // a link of such an owner, which is never looked through): its recorded
  // originals are not restored from there. So too when it holds a record of
  // its own (kSetAsideRecord) of such an owner, whose folders only it names
  // now. What another user made there counts for nothing.
  bool with_store = false;
};

// The file in the data folder that names, one a line, each folder set aside
// from its place with a store (SetAside::with_store), with which folder it
// was (its volume and index, after a tab) where that could be told: written
// by the run that set it aside, before it goes on, into the fresh folder that
// only LocalSystem and the Administrators can change. Names beside the folder
// that any user may make are never taken for what a run set aside.
inline constexpr std::wstring_view kSetAsideRecord = L"set-aside.txt";
// The most bytes of it that are read; a longer one is not known.
inline constexpr std::size_t kMostSetAsideRecord = 64 * 1024;

// Renames what stands at `folder` itself (a link is renamed, never followed)
// to a free name beside it, `<folder>.untrusted-<tick>-<attempt>`, and asks
// what went aside whether it may hold a store (SetAside::with_store).
std::expected<SetAside, kc::sys::SysError> move_folder_aside(const std::filesystem::path& folder,
                                                             FolderSecurity& security = windows_folder_security());

// Names `aside`, when it may hold a store, in the record of the fresh folder
// at `folder`, open as `fresh`: its name and which folder it is.
std::expected<void, kc::sys::SysError> record_set_aside(HANDLE fresh, const std::filesystem::path& folder,
                                                        const SetAside& aside,
                                                        FolderSecurity& security = windows_folder_security());

// What was set aside from `folder` (open as `handle`, judged and locked down
// by prepare_machine_folder) by any run and may still hold recorded
// originals: the folders its record names, beside it, that are still there
// and may hold a store (as SetAside::with_store judges it, through
// `security`). Until each is moved or deleted, the originals in it may be the
// only ones left; a folder named that is gone counts no more, nor does
// another folder under its name (anyone may make one). A record that
// cannot be read, is longer than kMostSetAsideRecord, or names anything but a
// folder set aside from `folder` tells nothing for sure: it counts as holding
// one (its own path is returned).
std::vector<std::filesystem::path> stores_set_aside(HANDLE handle, const std::filesystem::path& folder,
                                                    FolderSecurity& security = windows_folder_security());

// The paths as one text, ", " between them, for a log field or an error.
std::string paths_text(const std::vector<std::filesystem::path>& paths);

}  // namespace kc::service
