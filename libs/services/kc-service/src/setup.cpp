#include "kc/service/setup.hpp"

#include <optional>
#include <vector>

#include "kc/engine/engine.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/service/folders.hpp"
#include "kc/sys/file.hpp"
#include "kc/sys/text.hpp"

namespace kc::service {
namespace {

using kc::logging::display;
using kc::sys::SysError;

constexpr std::string_view kTarget = "kestal_core_service::setup";
constexpr std::string_view kVersion = "0.2.0";
constexpr std::wstring_view kProgramFile = L"kestal-core-service.exe";

std::string text_of(const std::filesystem::path& path) { return kc::sys::to_utf8(path.native()); }
std::string text_of(const SysError& error) { return kc::sys::format_sys_error(error); }

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

std::expected<void, SysError> copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Running the installed copy itself for set-up leaves nothing to copy.
  if (same_file(from, to)) return {};
  if (!::CopyFileW(from.c_str(), to.c_str(), /* fail if exists */ FALSE)) {
    return std::unexpected(SysError::last("CopyFileW"));
  }
  return {};
}

// The steps after the start is held; the text of the first failure.
std::expected<void, std::string> replace_and_register(const SetupSystem& system) {
  if (auto stopped = stop_service(system.control, system.service_name, system.stop_timing); !stopped) {
    return std::unexpected(text_of(stopped.error()));
  }
  if (auto made = kc::sys::create_folder_tree(system.install_folder); !made) {
    return std::unexpected("create " + text_of(system.install_folder) + ": " + text_of(made.error()));
  }
  auto own = system.own_path();
  if (!own) return std::unexpected(std::move(own.error()));
  const auto target = system.install_folder / kProgramFile;
  if (auto copied = copy_program(*own, target); !copied) {
    return std::unexpected("copy to " + text_of(target) + ": " + text_of(copied.error()));
  }
  ServiceConfig config = system_service_config(text_of(target));
  config.name = system.service_name;
  if (auto installed = install_service(system.control, config); !installed) {
    return std::unexpected(text_of(installed.error()));
  }
  return {};
}

// Why the removal must keep the machine data folder, when the store that holds
// the only copy of the original values could not be read.
std::optional<std::string> unreadable_store(const kc::engine::Engine& engine, const std::filesystem::path& folder) {
  if (engine.store().unavailable) return "the snapshot store could not be read";
  std::error_code ignored;
  if (std::filesystem::exists(folder / L"snapshots.corrupt.json", ignored)) {
    return "a corrupt snapshot store was kept aside";
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> own_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(/* this program */ nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::unexpected(text_of(SysError::last("GetModuleFileNameW")));
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(std::move(path));
    }
    path.resize(path.size() * 2);
  }
}

SetupSystem windows_setup() {
  return SetupSystem{.control = windows_service_control(),
                     .security = windows_folder_security(),
                     .data_folder = machine_data_dir().data_dir,
                     .install_folder = install_dir(),
                     .own_path = own_program_path,
                     .modules = [] { return kc::modules::modules_for_scope(kc::module_api::Scope::System); },
                     .service_name = std::string(kc::sys::kServiceName)};
}

int install_system_service(const SetupSystem& system) {
  // Before anything is logged into it: the folder must be ours first.
  if (!prepare_machine_folder(system.data_folder, system.security)) return EXIT_DATA_FOLDER;
  kc::logging::init_logging("service-setup", system.data_folder);
  kc::logging::info(kTarget, "installing the system service", {display("version", kVersion)});

  std::expected<void, std::string> outcome{};
  std::optional<std::uint32_t> held_start;
  if (auto held = hold_service_start(system.control, system.service_name); !held) {
    outcome = std::unexpected(text_of(held.error()));
  } else {
    held_start = *held;
    outcome = replace_and_register(system);
  }
  // Also after a failure: a service left disabled would read "disabled" as
  // its own start type at the next installation.
  if (held_start) {
    auto restored = set_start_type(system.control, system.service_name, *held_start);
    if (!restored && outcome) outcome = std::unexpected(text_of(restored.error()));
  }
  if (!outcome) {
    kc::logging::error(kTarget, "installing the system service failed", {display("error", outcome.error())});
    return EXIT_FAILED;
  }
  kc::logging::info(kTarget, "system service installed");
  return EXIT_OK;
}

int remove_system_service(const SetupSystem& system) {
  // A folder someone else made is set aside first, with whatever it holds,
  // so that neither the log nor the store below it can lead elsewhere.
  auto prepared = prepare_machine_folder(system.data_folder, system.security);
  if (prepared) kc::logging::init_logging("service-setup", system.data_folder);
  kc::logging::info(kTarget, "removing the system service");
  bool ok = true;

  std::optional<std::uint32_t> held_start;
  if (auto held = hold_service_start(system.control, system.service_name); !held) {
    kc::logging::error(kTarget, "could not stop the service", {display("error", text_of(held.error()))});
  } else {
    held_start = *held;
  }
  if (auto stopped = stop_service(system.control, system.service_name, system.stop_timing); !stopped) {
    kc::logging::error(kTarget, "could not stop the service", {display("error", text_of(stopped.error()))});
  }

  if (!prepared) {
    kc::logging::error(kTarget, "could not restore every machine-wide setting",
                       {display("error", text_of(prepared.error()))});
    ok = false;
  } else {
    kc::engine::Engine engine = kc::engine::open_engine(system.data_folder, system.modules());
    if (auto unreadable = unreadable_store(engine, system.data_folder)) {
      kc::logging::error(kTarget, "could not restore every machine-wide setting", {display("error", *unreadable)});
      ok = false;
    } else if (auto restored = kc::engine::revert_all_modules(engine); !restored) {
      kc::logging::error(kTarget, "could not restore every machine-wide setting",
                         {display("error", kc::engine::format_engine_error(restored.error()))});
      ok = false;
    }
  }

  auto deleted = stop_service(system.control, system.service_name, system.stop_timing);
  if (deleted) deleted = delete_service(system.control, system.service_name);
  if (!deleted) {
    kc::logging::error(kTarget, "could not delete the service", {display("error", text_of(deleted.error()))});
    ok = false;
    // It stays registered: give it back the start it had.
    if (held_start) (void)set_start_type(system.control, system.service_name, *held_start);
  }

  // A missing folder is success without an event.
  if (auto removed = remove_tree(system.install_folder); !removed) {
    kc::logging::error(kTarget, "could not remove " + text_of(system.install_folder),
                       {display("error", text_of(removed.error()))});
    ok = false;
  }

  kc::logging::info(kTarget, "system service removed", {display("ok", ok ? "true" : "false")});
  if (ok) (void)remove_tree(system.data_folder);
  return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace kc::service
