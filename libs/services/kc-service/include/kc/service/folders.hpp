// The machine-wide folders of the system service: its data folder (snapshot
// store and logs) and the protected folder that holds the registered copy of
// the program.
//
// Both come from the system's known folders, never from the environment: the
// set-up runs elevated with the environment of the user who started it, and
// the service runs as LocalSystem with an environment of its own, so the
// variables could name a folder the user chose or simply a different one.
// Only computes paths; never fails; any thread.
#pragma once

#include <filesystem>

#include <windows.h>

#include <shlobj.h>

#include "kc/i18n/app_dirs.hpp"

namespace kc::service {

// The folder the system reports for `id`; `fallback` when it reports none.
std::filesystem::path known_folder_or(const KNOWNFOLDERID& id, const std::filesystem::path& fallback);

// "KESTAL Core" under the program data folder, as both folders of the record.
kc::i18n::AppDirs machine_data_dir();
// "KESTAL Core" under the 64-bit program files folder.
std::filesystem::path install_dir();

}  // namespace kc::service
