/*
 * Turns starting with Windows on and off through one string value under the current user's
 * registry hive. Its presence means on, and its data is the command line that starts the agent in
 * the background.
 */
#include "kc/settings/startup.hpp"

#include <windows.h>

#include <system_error>

#include "kc/sys/process.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/text.hpp"

namespace kc::settings {

StartupEntry StartupEntry::windows() { return StartupEntry{std::string(kRunKey), sys::own_program_folder()}; }

// The data has to be UTF-16 with its terminating nul, as REG_SZ expects.
std::vector<std::uint8_t> startup_value_data(const std::filesystem::path& agent) {
  return sys::utf16le_bytes_nul(sys::to_utf8(sys::command_line(agent, L"--background")));
}

// A failed read and an absent value both come back as false.
bool read_startup_entry(const StartupEntry& entry) {
  const auto value = sys::read_registry_string(sys::Hive::CurrentUser, entry.run_key, kRunValueName);
  return value && value->has_value();
}

std::expected<void, std::string> write_startup_entry(const StartupEntry& entry, bool on) {
  if (!on) {
    // Comes before any look at the program, so the entry can be removed even when the agent's file
    // is gone.
    if (auto deleted = sys::delete_registry_value(sys::Hive::CurrentUser, entry.run_key, kRunValueName); !deleted) {
      return std::unexpected(sys::format_sys_error(deleted.error()));
    }
    return {};
  }
  // A folder of that name is no program: only a file may go into the entry.
  std::error_code ignored;
  const std::optional<std::filesystem::path> agent =
      entry.program_folder ? std::optional(*entry.program_folder / kAgentProgram) : std::nullopt;
  // This overload reports errors through `ignored` instead of throwing; an unreadable path then
  // counts as no file.
  if (!agent || !std::filesystem::is_regular_file(*agent, ignored)) {
    return std::unexpected(sys::to_utf8(kAgentProgram) + " not found next to the interface");
  }
  if (auto written = sys::set_registry_value(sys::Hive::CurrentUser, entry.run_key, kRunValueName, REG_SZ,
                                             startup_value_data(*agent));
      !written) {
    return std::unexpected(sys::format_sys_error(written.error()));
  }
  return {};
}

}  // namespace kc::settings
