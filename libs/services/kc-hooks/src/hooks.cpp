#include "kc/hooks/hooks.hpp"

#include <array>

#include <windows.h>

#include "kc/engine/engine.hpp"
#include "kc/i18n/app_dirs.hpp"
#include "kc/i18n/catalog.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/modules/modules.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/text.hpp"

namespace kc::hooks {
namespace {

constexpr std::string_view kTarget = "kestal_core::lifecycle";
constexpr DWORD kPathUnits = 32768;

// GetModuleFileNameW, in the letter case the file system stores.
std::filesystem::path running_executable() {
  std::wstring buffer(kPathUnits, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), kPathUnits);
  if (length == 0 || length >= kPathUnits) return {};
  buffer.resize(length);
  return buffer;
}

void start_logging(const HookEnvironment& env) { kc::logging::init_logging("installer", env.data_dir); }

constexpr std::string_view kWhereDetailsAre =
    "The details are in installer.log, in the logs folder of %LOCALAPPDATA%\\KESTAL Core.";

// The English titles of the settings the store still records, as the window
// names them; the records are read again, without the lock, since the
// engine's own reading may have been refused. A name that is no module of
// this engine is no setting it restores, and may be any text: left out.
std::string recorded_settings(const kc::engine::Engine& engine, const std::filesystem::path& data_dir) {
  std::string names;
  for (const auto& [id, record] : kc::engine::read_snapshot_store(data_dir).snapshots) {
    const kc::module_api::Module* module = engine.find_module(id);
    if (module == nullptr) continue;
    names += (names.empty() ? "" : ", ") +
             std::string(kc::i18n::catalog_text(kc::i18n::english_catalog(), kc::module_api::title_key(*module)));
  }
  return names;
}

std::string not_restored_text(std::string_view settings) {
  return "KESTAL Core could not put back your original settings" +
         (settings.empty() ? std::string() : " for: " + std::string(settings)) +
         ". Nothing has been removed.\r\n\r\nClose any program that may be using KESTAL Core's files (another KESTAL "
         "Core window, a backup or a virus scan), then choose Retry. Cancel keeps KESTAL Core installed, and the "
         "uninstall tries again next time. " +
         std::string(kWhereDetailsAre);
}

std::string service_not_removed_text(const UninstallerOutcome& outcome) {
  if (outcome == UninstallerOutcome::declined()) {
    return "The KESTAL Core system service needs your permission to put back the machine-wide settings it changed, "
           "and was not given it. Nothing has been removed.\r\n\r\nChoose Retry and allow it when Windows asks. "
           "Cancel keeps KESTAL Core installed. " +
           std::string(kWhereDetailsAre);
  }
  return "The KESTAL Core system service could not put back every machine-wide setting it changed. Nothing has been "
         "removed.\r\n\r\nClose any program that may be using KESTAL Core's files, then choose Retry. Cancel keeps "
         "KESTAL Core installed, and the uninstall tries again next time. The details are in service-setup.log, in "
         "C:\\ProgramData\\KESTAL Core\\logs (for administrators).";
}

// Has the service program beside the agent remove the service elevated. Its
// removal restores the machine-wide settings first; when it could not (or was
// not allowed to run at all) the settings stay changed, the service stays to
// restore them, and the uninstall must not go on.
std::expected<void, std::string> remove_service(const HookEnvironment& env) {
  const auto state = kc::sys::query_service_state(env.services, kc::sys::kServiceName);
  if (!state || !state->has_value()) return {};
  if (env.executable.empty() || !env.executable.has_parent_path()) return {};
  const std::filesystem::path program = env.executable.parent_path() / kServiceProgram;

  const auto outcome = env.elevated.run(program, L"--uninstall");
  if (!outcome) {
    kc::logging::error(kTarget, "could not run the service uninstaller",
                       {kc::logging::display("error", kc::sys::format_sys_error(outcome.error()))});
    return {};
  }
  if (*outcome == UninstallerOutcome::exited(0)) {
    kc::logging::info(kTarget, "system service removed");
    return {};
  }
  kc::logging::error(kTarget, "system service was not fully removed",
                     {kc::logging::debug_form("outcome", debug_text(*outcome))});
  if (*outcome == UninstallerOutcome::declined() ||
      *outcome == UninstallerOutcome::exited(kServiceNotRestoredExitCode)) {
    return std::unexpected(service_not_removed_text(*outcome));
  }
  return {};
}

// The setup program reads what the hook has to say from its standard output.
void write_output(std::string_view text) {
  const HANDLE stream = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

std::string startup_command(const std::filesystem::path& agent) {
  return "\"" + kc::sys::to_utf8(agent.wstring()) + "\" --background";
}

HookEnvironment windows_hook_environment() {
  return HookEnvironment{windows_process_table(), windows_elevated_runner(), kc::sys::windows_service_manager(),
                         running_executable(), kc::i18n::data_dirs().data_dir};
}

void after_install(const HookEnvironment& env) {
  if (env.executable.empty()) return;
  const auto data = kc::sys::utf16le_bytes_nul(startup_command(env.executable));
  if (auto written = kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, env.run_key, kRunValueName, REG_SZ, data);
      !written) {
    kc::logging::error(kTarget, "could not register startup entry",
                       {kc::logging::display("error", kc::sys::format_sys_error(written.error()))});
  }
}

void before_update(const HookEnvironment& env) { stop_running_copies(env.processes); }

std::expected<void, std::string> before_uninstall(const HookEnvironment& env) {
  stop_running_copies(env.processes);

  kc::engine::Engine engine =
      kc::engine::open_engine(env.data_dir, kc::modules::modules_for_scope(kc::module_api::Scope::User));
  if (auto restored = kc::engine::revert_all_modules(engine); restored) {
    kc::logging::info(kTarget, "original settings restored for uninstall");
  } else {
    kc::logging::error(kTarget, "could not restore every optimization during uninstall",
                       {kc::logging::display("error", kc::engine::format_engine_error(restored.error()))});
    // The program stays to restore them: the start-with-Windows value and
    // the service stay with it.
    return std::unexpected(not_restored_text(recorded_settings(engine, env.data_dir)));
  }

  // Before the start-with-Windows value goes: when the service keeps its
  // settings, the program stays, as it was.
  if (auto removed = remove_service(env); !removed) return removed;

  if (auto deleted = kc::sys::delete_registry_value(kc::sys::Hive::CurrentUser, env.run_key, kRunValueName); !deleted) {
    kc::logging::error(kTarget, "could not remove startup entry",
                       {kc::logging::display("error", kc::sys::format_sys_error(deleted.error()))});
  }
  return {};
}

void after_install_hook(std::string_view) {
  const HookEnvironment env = windows_hook_environment();
  start_logging(env);
  after_install(env);
}

void before_update_hook(std::string_view) {
  const HookEnvironment env = windows_hook_environment();
  start_logging(env);
  before_update(env);
}

int before_uninstall_hook(std::string_view) {
  const HookEnvironment env = windows_hook_environment();
  start_logging(env);
  auto done = before_uninstall(env);
  if (done) return 0;
  write_output(done.error());
  return kNotRestoredExitCode;
}

int run_installer_call(const InstallerCall& call) {
  if (!is_semantic_version(call.version)) return 0;
  switch (call.which) {
    case InstallerSwitch::AfterInstall: after_install_hook(call.version); break;
    case InstallerSwitch::BeforeUpdate: before_update_hook(call.version); break;
    case InstallerSwitch::BeforeUninstall: return before_uninstall_hook(call.version);
    case InstallerSwitch::AfterUpdate: break;
  }
  return 0;
}

std::optional<int> handle_installer_switches(std::span<const std::string> args) {
  const auto call = installer_call(args);
  if (!call) return std::nullopt;
  return run_installer_call(*call);
}

}  // namespace kc::hooks
