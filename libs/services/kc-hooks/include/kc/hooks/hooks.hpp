// The installer framework's hooks: after install, before update and before
// uninstall, and the start-with-Windows value they manage.
//
// The hooks run on the main thread of a short-lived agent process that the
// framework starts, before any pipe server, tray or other thread exists. Every
// step logs its own failure and the hook goes on, with one exception: an
// uninstall that could not restore what was changed stops before it removes
// anything and says so (`before_uninstall`), since removing the program then
// would strand the recorded originals. Events go to "kestal_core::lifecycle".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kc/hooks/elevated_run.hpp"
#include "kc/hooks/installer_switch.hpp"
#include "kc/hooks/process_control.hpp"
#include "kc/sys/service.hpp"

namespace kc::hooks {

// Under HKEY_CURRENT_USER; the interface's Settings page writes and deletes the same value.
inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "KESTAL Core";
inline constexpr std::wstring_view kServiceProgram = L"kestal-core-service.exe";

// The exit code of a before-uninstall call that left something optimized: the
// setup program then removes nothing (installer/kestal-core.nsi).
inline constexpr int kNotRestoredExitCode = 3;
// The service program's removal when a machine-wide setting could not be
// restored: the service, its program and its store stay for a later removal.
inline constexpr std::uint32_t kServiceNotRestoredExitCode = 3;

// The start-with-Windows command: the agent's path in double quotes, a space, "--background".
std::string startup_command(const std::filesystem::path& agent);

// What the hooks act on. The real one: the Windows process table, elevation
// and service manager, the running executable and the per-user data folder.
struct HookEnvironment {
  ProcessTable& processes;
  ElevatedRunner& elevated;
  kc::sys::ServiceManager& services;
  std::filesystem::path executable;  // the running kestal-core.exe; empty when its path cannot be read
  std::filesystem::path data_dir;    // holds the per-user snapshot store
  std::string run_key = std::string(kRunKey);
};

HookEnvironment windows_hook_environment();

void after_install(const HookEnvironment& env);
void before_update(const HookEnvironment& env);
// Stops the running copies, restores the per-user settings, has the service
// removed with its machine-wide settings, then removes the start-with-Windows
// value. When the per-user restore fails, or the service's removal could not
// restore its settings (or was not allowed to run), it stops there and gives
// the text for the person uninstalling: what stays changed and what to do.
// Plain ASCII English: the setup program shows it as its own text.
std::expected<void, std::string> before_uninstall(const HookEnvironment& env);

// The framework's entry points: each starts logging as "installer" in the
// per-user data folder, then runs its hook on the real system. The version is
// not used. The before-uninstall hook gives the process's exit code: 0, or
// kNotRestoredExitCode with `before_uninstall`'s text written to standard
// output, where the setup program reads it.
void after_install_hook(std::string_view version);
void before_update_hook(std::string_view version);
int before_uninstall_hook(std::string_view version);

// Runs the hook of a framework call on the real system; none when the version
// does not parse, none for after-update. The process's exit code.
int run_installer_call(const InstallerCall& call);

// When the arguments are a framework call: its hook has run and the process
// must end with this exit code. Nothing otherwise.
std::optional<int> handle_installer_switches(std::span<const std::string> args);

}  // namespace kc::hooks
