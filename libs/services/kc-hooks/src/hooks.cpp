#include "kc/hooks/hooks.hpp"

#include <array>

#include <windows.h>

#include "kc/engine/engine.hpp"
#include "kc/i18n/app_dirs.hpp"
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

void before_uninstall(const HookEnvironment& env) {
  stop_running_copies(env.processes);

  kc::engine::Engine engine =
      kc::engine::open_engine(env.data_dir, kc::modules::modules_for_scope(kc::module_api::Scope::User));
  if (auto restored = kc::engine::revert_all_modules(engine); restored) {
    kc::logging::info(kTarget, "original settings restored for uninstall");
  } else {
    kc::logging::error(kTarget, "could not restore every optimization during uninstall",
                       {kc::logging::display("error", kc::engine::format_engine_error(restored.error()))});
  }

  if (auto deleted = kc::sys::delete_registry_value(kc::sys::Hive::CurrentUser, env.run_key, kRunValueName); !deleted) {
    kc::logging::error(kTarget, "could not remove startup entry",
                       {kc::logging::display("error", kc::sys::format_sys_error(deleted.error()))});
  }

  const auto state = kc::sys::query_service_state(env.services, kc::sys::kServiceName);
  if (!state || !state->has_value()) return;
  if (env.executable.empty() || !env.executable.has_parent_path()) return;
  const std::filesystem::path program = env.executable.parent_path() / kServiceProgram;

  const auto outcome = env.elevated.run(program, L"--uninstall");
  if (!outcome) {
    kc::logging::error(kTarget, "could not run the service uninstaller",
                       {kc::logging::display("error", kc::sys::format_sys_error(outcome.error()))});
  } else if (*outcome == UninstallerOutcome::exited(0)) {
    kc::logging::info(kTarget, "system service removed");
  } else {
    kc::logging::error(kTarget, "system service was not fully removed",
                       {kc::logging::debug_form("outcome", debug_text(*outcome))});
  }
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

void before_uninstall_hook(std::string_view) {
  const HookEnvironment env = windows_hook_environment();
  start_logging(env);
  before_uninstall(env);
}

void run_installer_call(const InstallerCall& call) {
  if (!is_semantic_version(call.version)) return;
  switch (call.which) {
    case InstallerSwitch::AfterInstall: after_install_hook(call.version); break;
    case InstallerSwitch::BeforeUpdate: before_update_hook(call.version); break;
    case InstallerSwitch::BeforeUninstall: before_uninstall_hook(call.version); break;
    case InstallerSwitch::AfterUpdate: break;
  }
}

bool handle_installer_switches(std::span<const std::string> args) {
  const auto call = installer_call(args);
  if (!call) return false;
  run_installer_call(*call);
  return true;
}

}  // namespace kc::hooks
