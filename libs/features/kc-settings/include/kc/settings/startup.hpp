// Start with Windows: the value "KESTAL Core" under the current user's Run
// key, which starts the background engine at sign-in. The agent's installer
// steps write and delete the same value.
//
// Stateless functions over the registry and the file system; short local
// calls, made on the UI thread by the Settings page.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kc::settings {

inline constexpr std::string_view kRunKey = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr std::string_view kRunValueName = "KESTAL Core";
inline constexpr std::wstring_view kAgentProgram = L"kestal-core.exe";

// Where the entry lives and what it starts.
struct StartupEntry {
  std::string run_key = std::string(kRunKey);  // under HKEY_CURRENT_USER
  // The interface's own folder, which holds kestal-core.exe; nothing when
  // the interface's path could not be read.
  std::optional<std::filesystem::path> program_folder;

  // The real Run key and the running interface's folder.
  static StartupEntry windows();
};

// The REG_SZ data for the agent at `agent`: its full path in double quotes,
// " --background", as UTF-16LE units ended by one NUL unit.
[[nodiscard]] std::vector<std::uint8_t> startup_value_data(const std::filesystem::path& agent);

// Whether the entry is on: the value exists and reads as text, whatever the
// text (an empty one too). A missing value, or one that cannot be read as
// text, is off; the error is not reported.
[[nodiscard]] bool read_startup_entry(const StartupEntry& entry);

// On: writes the value for kestal-core.exe in the program folder, which must
// be a regular file there ("kestal-core.exe not found next to the interface"
// otherwise, and nothing is written). Off: deletes the value; an absent one
// counts as deleted. The error is the text to log.
[[nodiscard]] std::expected<void, std::string> write_startup_entry(const StartupEntry& entry, bool on);

}  // namespace kc::settings
