// The installer framework's hooks: after install, before update and before
// uninstall, and the start-with-Windows value they manage.
//
// The hooks run on the main thread of a short-lived agent process that the
// framework starts, before any pipe server, tray or other thread exists. Every
// step logs its own failure and the hook goes on, with two exceptions: an
// after-install that could not register the start-with-Windows value says so
// in its exit code, and an uninstall that could not restore what was changed,
// where trying again may mend it, stops before it removes anything and says so
// (`before_uninstall`), since removing the program then would strand the
// recorded originals. Events go to "kestal_core::lifecycle".
#pragma once

#include <cstddef>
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

// The exit codes of a before-uninstall call (installer/kestal-core.nsi reads
// them). Something is still changed, or the service still there, that the
// program is needed for: the setup program removes nothing.
inline constexpr int kNotRestoredExitCode = 3;
// The product may go, but some originals that no retry can put back stay in
// a file that the text names: the setup program removes the product, shows the
// text and exits with the same code.
inline constexpr int kKeptInFileExitCode = 5;
// The exit code of an after-install call that could not register the
// start-with-Windows value.
inline constexpr int kNotRegisteredExitCode = 1;
// The setup program shows what a hook writes as one text of at most 1024
// characters; the hook's texts stay below this.
inline constexpr std::size_t kMostOutput = 1000;

// The exit codes of the service program's removal that the hook tells apart:
// done; a machine-wide setting could not be restored, and the service, its
// program and its store stay for a later removal; done, but an original may
// be only in a file it kept (a damaged store's copy, a folder set aside, or a
// record in its store that this version cannot restore).
// Any other outcome leaves the service or something of it behind.
inline constexpr std::uint32_t kServiceRemovedExitCode = 0;
inline constexpr std::uint32_t kServiceNotRestoredExitCode = 3;
inline constexpr std::uint32_t kServiceOriginalInCopyExitCode = 4;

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

// Writes the start-with-Windows value; the error's text (logged) when it
// could not.
std::expected<void, std::string> after_install(const HookEnvironment& env);
void before_update(const HookEnvironment& env);

// What the setup program may do after a before-uninstall call.
enum class UninstallVerdict : std::uint8_t {
  Removable,            // every original is back, the service gone
  RemovableKeptInFile,  // the same, but for originals no retry can put back, kept in a file the text names
  Kept,                 // something still changed needs the program: nothing may be removed
};
struct UninstallReport {
  UninstallVerdict verdict = UninstallVerdict::Removable;
  // For the person uninstalling, in plain ASCII English (the setup program
  // shows it as its own text), at most kMostOutput bytes: what stays changed,
  // where it is kept and what to do. Empty when Removable.
  std::string text;
};
// Stops the running copies, restores the per-user settings, has the service
// removed with its machine-wide settings, then removes the start-with-Windows
// value. It stops before the service when the per-user restore failed in a way
// that trying again may mend (a lock held, access refused), and before the
// value when the service's removal did not end with done or done-but-a-copy
// (Kept). A restore that failed only for what no retry mends (an original only
// in a damaged store's copy, a record of a module this version does not have
// or cannot read) goes on, keeping the store and the copy where they are
// (RemovableKeptInFile); so does a service removal whose originals may be only
// in a copy.
UninstallReport before_uninstall(const HookEnvironment& env);

// "--kc-stop-copies <folder>": the setup's own agent, run from the setup's
// temporary folder before an update replaces the programs, ends the product's
// programs running in the install folder (stop_running_copies). The setup
// runs no program of the installed version for it: an older build's
// before-update hook ended every program in the folder or below it, the
// user's own too.
inline constexpr std::string_view kStopCopiesSwitch = "--kc-stop-copies";
// Its exit code when it ended nothing: no folder given or more than one, a
// folder that is not a full path, or processes that could not be listed.
inline constexpr int kNotStoppedExitCode = 1;

// The switch's exit code, given the arguments that follow it; its events go
// where logging was started.
int stop_copies(std::span<const std::string> arguments, ProcessTable& table);
// When the arguments are the switch: starts logging as "installer" in the
// per-user data folder, runs it on the real system and gives its exit code.
// Nothing otherwise.
std::optional<int> handle_stop_copies_switch(std::span<const std::string> args);

// The framework's entry points: each starts logging as "installer" in the
// per-user data folder, then runs its hook on the real system. The version is
// not used. The after-install hook gives 0 or kNotRegisteredExitCode; the
// before-uninstall hook 0, kKeptInFileExitCode or kNotRestoredExitCode, with
// `before_uninstall`'s text written to standard output, where the setup
// program reads it.
int after_install_hook(std::string_view version);
void before_update_hook(std::string_view version);
int before_uninstall_hook(std::string_view version);

// Runs the hook of a framework call on the real system; none when the version
// does not parse, none for after-update. The process's exit code.
int run_installer_call(const InstallerCall& call);

// When the arguments are a framework call: its hook has run and the process
// must end with this exit code. Nothing otherwise.
std::optional<int> handle_installer_switches(std::span<const std::string> args);

}  // namespace kc::hooks
