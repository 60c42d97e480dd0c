#include "kc/hooks/hooks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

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

void start_logging(const std::filesystem::path& data_dir) { kc::logging::init_logging("installer", data_dir); }

constexpr std::string_view kWhereDetailsAre =
    "The details are in installer.log, in the logs folder of %LOCALAPPDATA%\\KESTAL Core.";
constexpr std::string_view kWhereServiceDetailsAre =
    "The details are in service-setup.log, in C:\\ProgramData\\KESTAL Core\\logs (for administrators).";

UninstallReport kept(std::string text) { return {UninstallVerdict::Kept, std::move(text)}; }

std::string english_title(const kc::module_api::Module& module) {
  return std::string(kc::i18n::catalog_text(kc::i18n::english_catalog(), kc::module_api::title_key(module)));
}

// The English titles of the settings the store still records, as the window
// names them; the records are read again, without the lock, since the
// engine's own reading may have been refused. A name that is no module of
// this engine is no setting it restores, and may be any text: left out.
std::string recorded_settings(const kc::engine::Engine& engine, const std::filesystem::path& data_dir) {
  std::string names;
  for (const auto& [id, record] : kc::engine::read_snapshot_store(data_dir).snapshots) {
    const kc::module_api::Module* module = engine.find_module(id);
    if (module == nullptr) continue;
    names += (names.empty() ? "" : ", ") + english_title(*module);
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

// The id of a module another version of the product has: kebab-case, as ids
// are. Any other name in the store is not shown.
bool plain_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 &&
         std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// What a restore that no retry can finish leaves, and where: the settings,
// by why they could not be put back, and the files that keep what was
// recorded of them, which stay where they are for the user to put back by
// hand.
struct KeptInFile {
  std::string text;
  std::vector<std::filesystem::path> files;
};
KeptInFile kept_in_file(const kc::engine::Engine& engine, std::span<const kc::engine::RevertFailure> failures) {
  enum Why : std::uint8_t { InCopy, OtherVersion, Unreadable, Damaged, Reasons };
  constexpr std::array<std::string_view, Reasons> kWhy = {
      " (the original may be only in a damaged copy)", " (recorded by another version)", " (the record cannot be read)",
      " (snapshots.json is damaged)"};
  std::array<std::string, Reasons> names;
  const auto add = [&](Why why, std::string name) { names[why] += (names[why].empty() ? "" : ", ") + name; };
  for (const kc::engine::RevertFailure& failure : failures) {
    const kc::module_api::Module* module = engine.find_module(failure.id);
    if (failure.id.empty()) {
      // Damaged, and every name for a copy taken: it stays where it is.
      add(Damaged, "every setting it recorded");
    } else if (failure.error.original_in_copy()) {
      add(InCopy, module != nullptr ? english_title(*module) : failure.id);
    } else if (module == nullptr) {
      add(OtherVersion, plain_id(failure.id) ? failure.id : "a setting");
    } else {
      add(Unreadable, english_title(*module));
    }
  }
  std::string settings;
  for (std::size_t why = 0; why < Reasons; ++why) {
    if (!names[why].empty()) settings += (settings.empty() ? "" : "; ") + names[why] + std::string(kWhy[why]);
  }
  KeptInFile kept;
  std::string files;
  if (!names[OtherVersion].empty() || !names[Unreadable].empty() || !names[Damaged].empty()) {
    files = "snapshots.json";
    kept.files.push_back(engine.store().path);
  }
  if (!names[InCopy].empty() || !names[Damaged].empty()) {
    const auto& copies = engine.store().copies;
    files +=
        (files.empty() ? "" : " and ") + (copies.size() == 1 ? kc::sys::to_utf8(copies.front().filename().wstring())
                                                             : std::string("the snapshots.corrupt*.json files"));
    kept.files.insert(kept.files.end(), copies.begin(), copies.end());
  }
  kept.text = "It could not put back these settings, and trying again would not help: " + settings +
              ". They stay as they are. What was recorded stays in %LOCALAPPDATA%\\KESTAL Core (" + files +
              "): open it in a text editor, where each optimization's id is shown with the values to put back, set "
              "back in Windows what you want, then delete the file.";
  return kept;
}

// "3", or "0xC0000005" for what a crash or the system gives.
std::string code_text(std::uint32_t code) {
  if (code < 0x100) return std::to_string(code);
  return kc::sys::format_hresult(static_cast<std::int32_t>(code));
}

std::string state_unknown_text(const kc::sys::SysError& error) {
  return "KESTAL Core could not find out whether its system service is installed (error " +
         kc::sys::format_hresult(error.code()) +
         "). Nothing has been removed.\r\n\r\nChoose Retry to ask again. Cancel keeps KESTAL Core installed, and the "
         "uninstall tries again next time. " +
         std::string(kWhereDetailsAre);
}

std::string not_started_text(std::optional<std::int32_t> code) {
  return "KESTAL Core could not start kestal-core-service.exe, which removes its system service and puts back the "
         "machine-wide settings it changed" +
         (code ? " (error " + kc::sys::format_hresult(*code) + ")" : std::string()) +
         ". Nothing has been removed.\r\n\r\nInstall KESTAL Core again over this installation, which puts the "
         "program back, then uninstall it. Retry tries again now; Cancel keeps KESTAL Core installed. " +
         std::string(kWhereDetailsAre);
}

std::string service_not_removed_text(const UninstallerOutcome& outcome) {
  if (outcome == UninstallerOutcome::declined()) {
    return "The KESTAL Core system service needs your permission to put back the machine-wide settings it changed, "
           "and was not given it. Nothing has been removed.\r\n\r\nChoose Retry and allow it when Windows asks. "
           "Cancel keeps KESTAL Core installed. " +
           std::string(kWhereDetailsAre);
  }
  if (outcome == UninstallerOutcome::exited(kServiceNotRestoredExitCode)) {
    return "The KESTAL Core system service could not put back every machine-wide setting it changed. Nothing has "
           "been removed.\r\n\r\nClose any program that may be using KESTAL Core's files, then choose Retry. Cancel "
           "keeps KESTAL Core installed, and the uninstall tries again next time. " +
           std::string(kWhereServiceDetailsAre);
  }
  return "The KESTAL Core system service could not be removed completely: its removal ended with code " +
         code_text(outcome.exit_code()) +
         ", and the service or some of its files may still be there. KESTAL Core itself has not been removed.\r\n\r\n"
         "Choose Retry to try again. Cancel keeps KESTAL Core installed, and the uninstall tries again next time. " +
         std::string(kWhereServiceDetailsAre);
}

constexpr std::string_view kMachineCopyText =
    "Its system service is gone, but the originals of some machine-wide settings may be only in a file it kept "
    "in C:\\ProgramData\\KESTAL Core (its store, a damaged store's copy there, or a folder set aside beside it), "
    "which service-setup.log in its logs folder names: an administrator can open it in a text editor, set back in "
    "Windows what is wanted, then delete it.";

// Has the service program beside the agent remove the service elevated. Its
// removal restores the machine-wide settings first. The uninstall goes on
// only once the service is gone: when it is done, or done with an original
// that may be only in a copy it kept, which no later removal would restore
// either. Anything else, its state unknown or its removal not run at all,
// may leave the service with settings it changed: the program stays.
UninstallReport remove_service(const HookEnvironment& env) {
  const auto state = kc::sys::query_service_state(env.services, kc::sys::kServiceName);
  if (!state) {
    kc::logging::error(kTarget, "could not tell whether the system service is installed",
                       {kc::logging::display("error", kc::sys::format_sys_error(state.error()))});
    return kept(state_unknown_text(state.error()));
  }
  if (!state->has_value()) return {};
  if (env.executable.empty() || !env.executable.has_parent_path()) {
    kc::logging::error(kTarget, "could not run the service uninstaller",
                       {kc::logging::display("error", "the agent's own path could not be read")});
    return kept(not_started_text(std::nullopt));
  }
  const std::filesystem::path program = env.executable.parent_path() / kServiceProgram;

  const auto outcome = env.elevated.run(program, L"--uninstall");
  if (!outcome) {
    kc::logging::error(kTarget, "could not run the service uninstaller",
                       {kc::logging::display("error", kc::sys::format_sys_error(outcome.error()))});
    return kept(not_started_text(outcome.error().code()));
  }
  if (*outcome == UninstallerOutcome::exited(kServiceRemovedExitCode)) {
    kc::logging::info(kTarget, "system service removed");
    return {};
  }
  kc::logging::error(kTarget, "system service was not fully removed",
                     {kc::logging::debug_form("outcome", debug_text(*outcome))});
  if (*outcome == UninstallerOutcome::exited(kServiceOriginalInCopyExitCode)) {
    return {UninstallVerdict::RemovableKeptInFile, std::string(kMachineCopyText)};
  }
  return kept(service_not_removed_text(*outcome));
}

// The product's programs beside the running agent: its own install's. Its
// path as the image path query gives every other process's.
void stop_own_copies(ProcessTable& table) {
  const auto own = table.current_image_path();
  if (!own) {
    kc::logging::error(kTarget, "could not stop running copies",
                       {kc::logging::display("error", kc::sys::format_sys_error(own.error()))});
    return;
  }
  const std::size_t slash = own->rfind('\\');
  if (slash == std::string::npos) {
    kc::logging::info(kTarget, "stopped running copies", {kc::logging::display("stopped", 0)});
    return;
  }
  stop_running_copies(table, kc::sys::to_wide(own->substr(0, slash + 1)));
}

// The setup program takes the first 1024 characters of what a hook writes.
std::string fitted(std::string text) {
  if (text.size() <= kMostOutput) return text;
  text.resize(kMostOutput - 3);
  if (const auto space = text.rfind(' '); space != std::string::npos) text.resize(space);
  return text + "...";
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

std::expected<void, std::string> after_install(const HookEnvironment& env) {
  std::string error;
  if (env.executable.empty()) {
    error = "the agent's own path could not be read";
  } else if (auto written = kc::sys::set_registry_value(kc::sys::Hive::CurrentUser, env.run_key, kRunValueName, REG_SZ,
                                                        kc::sys::utf16le_bytes_nul(startup_command(env.executable)));
             !written) {
    error = kc::sys::format_sys_error(written.error());
  } else {
    return {};
  }
  kc::logging::error(kTarget, "could not register startup entry", {kc::logging::display("error", error)});
  return std::unexpected(std::move(error));
}

void before_update(const HookEnvironment& env) { stop_own_copies(env.processes); }

UninstallReport before_uninstall(const HookEnvironment& env) {
  stop_own_copies(env.processes);

  std::vector<std::string> notes;
  kc::engine::Engine engine =
      kc::engine::open_engine(env.data_dir, kc::modules::modules_for_scope(kc::module_api::Scope::User));
  const std::vector<kc::engine::RevertFailure> failures = kc::engine::revert_every_module(engine);
  if (failures.empty()) {
    kc::logging::info(kTarget, "original settings restored for uninstall");
  } else {
    // The first that trying again may mend, as revert_all_modules tells it.
    const auto mendable =
        std::ranges::find_if(failures, [](const kc::engine::RevertFailure& f) { return f.error.retry_may_mend(); });
    const kc::engine::EngineError& told = mendable != failures.end() ? mendable->error : failures.front().error;
    kc::logging::error(kTarget, "could not restore every optimization during uninstall",
                       {kc::logging::display("error", kc::engine::format_engine_error(told))});
    // The program stays to restore them: the start-with-Windows value and
    // the service stay with it.
    if (mendable != failures.end()) return kept(not_restored_text(recorded_settings(engine, env.data_dir)));
    // No later uninstall could do better: what is recorded stays where it
    // is, for the user to put back by hand, and the uninstall goes on.
    KeptInFile kept_files = kept_in_file(engine, failures);
    std::string paths;
    for (const auto& file : kept_files.files) paths += (paths.empty() ? "" : ", ") + kc::sys::to_utf8(file.wstring());
    kc::logging::warn(kTarget, "the uninstall goes on and keeps what no retry can restore",
                      {kc::logging::display("kept", paths)});
    notes.push_back(std::move(kept_files.text));
  }

  // Before the start-with-Windows value goes: when the service stays, the
  // program stays, as it was.
  UninstallReport service = remove_service(env);
  if (service.verdict == UninstallVerdict::Kept) {
    service.text = fitted(std::move(service.text));
    return service;
  }
  if (!service.text.empty()) notes.push_back(std::move(service.text));

  if (auto deleted = kc::sys::delete_registry_value(kc::sys::Hive::CurrentUser, env.run_key, kRunValueName); !deleted) {
    kc::logging::error(kTarget, "could not remove startup entry",
                       {kc::logging::display("error", kc::sys::format_sys_error(deleted.error()))});
  }
  if (notes.empty()) return {};
  // Shown once the product is gone.
  std::string text = "KESTAL Core has been removed.\r\n\r\n";
  for (const std::string& note : notes) text += note + "\r\n\r\n";
  return {UninstallVerdict::RemovableKeptInFile, fitted(text + std::string(kWhereDetailsAre))};
}

int stop_copies(std::span<const std::string> arguments, ProcessTable& table) {
  if (arguments.size() != 1) {
    kc::logging::error(kTarget, "could not stop running copies",
                       {kc::logging::display("error", "one folder must follow " + std::string(kStopCopiesSwitch))});
    return kNotStoppedExitCode;
  }
  return stop_running_copies(table, kc::sys::to_wide(arguments.front())) ? 0 : kNotStoppedExitCode;
}

std::optional<int> handle_stop_copies_switch(std::span<const std::string> args) {
  if (args.empty() || args.front() != kStopCopiesSwitch) return std::nullopt;
  start_logging(kc::i18n::data_dirs().data_dir);
  return stop_copies(args.subspan(1), windows_process_table());
}

int after_install_hook(std::string_view) {
  const HookEnvironment env = windows_hook_environment();
  start_logging(env.data_dir);
  return after_install(env) ? 0 : kNotRegisteredExitCode;
}

void before_update_hook(std::string_view) {
  const HookEnvironment env = windows_hook_environment();
  start_logging(env.data_dir);
  before_update(env);
}

int before_uninstall_hook(std::string_view) {
  const HookEnvironment env = windows_hook_environment();
  start_logging(env.data_dir);
  const UninstallReport report = before_uninstall(env);
  write_output(report.text);
  switch (report.verdict) {
    case UninstallVerdict::Removable: return 0;
    case UninstallVerdict::RemovableKeptInFile: return kKeptInFileExitCode;
    case UninstallVerdict::Kept: return kNotRestoredExitCode;
  }
  return kNotRestoredExitCode;
}

int run_installer_call(const InstallerCall& call) {
  if (!is_semantic_version(call.version)) return 0;
  switch (call.which) {
    case InstallerSwitch::AfterInstall: return after_install_hook(call.version);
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
