// The per-user folders of the programs that run as the signed-in user.
//
// data_dirs only computes paths: it creates nothing and never fails. Whoever
// writes into a folder creates it first. Any thread.
#pragma once

#include <filesystem>

namespace kc::i18n {

inline constexpr std::wstring_view kProductFolder = L"KESTAL Core";

struct AppDirs {
  std::filesystem::path config_dir;  // %APPDATA%\KESTAL Core: settings.toml
  std::filesystem::path data_dir;    // %LOCALAPPDATA%\KESTAL Core: logs, the agent's snapshot store
};

// Each folder falls back on its own to the user's temporary folder, still joined
// with "KESTAL Core", when its variable is not set, set to nothing or to a
// relative path. Every folder it gives is absolute.
AppDirs data_dirs();

}  // namespace kc::i18n
