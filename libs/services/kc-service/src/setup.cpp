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

std::filesystem::path installed_program(const SetupSystem& system) { return system.install_folder / kProgramFile; }

// Stops the service and waits until its program file is free again, unless
// this set-up runs from that very file.
std::expected<void, SysError> stop(const SetupSystem& system) {
  auto image = installed_program(system);
  if (auto own = system.own_path(); own && same_file(*own, image)) image.clear();
  return stop_service(system.control, system.service_name, system.stop_timing, image);
}

// The steps after the start is held; the text of the first failure.
std::expected<void, std::string> replace_and_register(const SetupSystem& system) {
  if (auto stopped = stop(system); !stopped) return std::unexpected(text_of(stopped.error()));
  if (auto made = kc::sys::create_folder_tree(system.install_folder); !made) {
    return std::unexpected("create " + text_of(system.install_folder) + ": " + text_of(made.error()));
  }
  auto own = system.own_path();
  if (!own) return std::unexpected(std::move(own.error()));
  const auto target = installed_program(system);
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

// Restores every machine-wide setting that the store in the folder records.
// Nothing when all are restored; else why not, and whether the store could not
// be read for a reason that can pass (then the service stays, for a later
// removal to restore what it records).
struct RestoreFailure {
  std::string error;
  bool store_unread = false;
  std::optional<std::filesystem::path> corrupt_copy{};
};
std::optional<RestoreFailure> restore_settings(const SetupSystem& system) {
  kc::engine::Engine engine = kc::engine::open_engine(system.data_folder, system.modules());
  const kc::engine::SnapshotStore& store = engine.store();
  // Locked or in use: it may well be readable later.
  if (store.unavailable) {
    return RestoreFailure{
        .error = "the snapshot store could not be read: " + kc::engine::format_io_error(*store.unavailable),
        .store_unread = true};
  }
  // Found corrupt now and moved aside: nobody can read the originals in it, now
  // or later, so keeping the service would win nothing. A copy kept aside by an
  // earlier run is no reason either: the store beside it is restored all the same.
  if (store.found_corrupt) {
    return RestoreFailure{.error = "the snapshot store is corrupt: " + *store.found_corrupt,
                          .corrupt_copy = system.data_folder / L"snapshots.corrupt.json"};
  }
  if (auto restored = kc::engine::revert_all_modules(engine); !restored) {
    return RestoreFailure{.error = kc::engine::format_engine_error(restored.error())};
  }
  return std::nullopt;
}

// Gives a service that stays registered the start type it had before the
// hold. A failure is logged: left disabled, the agent could never start it.
std::expected<void, SysError> give_start_back(const SetupSystem& system, std::optional<std::uint32_t> start_type) {
  if (!start_type) return {};
  auto given = set_start_type(system.control, system.service_name, *start_type);
  if (!given) {
    kc::logging::error(kTarget, "could not give the service its start type back",
                       {display("error", text_of(given.error())), display("start_type", *start_type)});
  }
  return given;
}

// Removes the install folder. What someone else still holds open, such as a
// virus scanner reading the program, cannot go now: Windows deletes it at its
// next start. False (logged) when even that cannot be arranged.
bool remove_program_folder(const SetupSystem& system) {
  // A missing folder is success without an event.
  auto removed = remove_tree(system.install_folder);
  if (removed) return true;
  std::vector<std::filesystem::path> left = walk_dir(system.install_folder);
  left.push_back(system.install_folder);  // empty by then
  std::string names;
  for (const auto& path : left) {
    if (auto scheduled = system.remove_at_restart(path); !scheduled) {
      kc::logging::error(
          kTarget, "could not remove " + text_of(system.install_folder),
          {display("error", text_of(removed.error())), display("restart_error", text_of(scheduled.error()))});
      return false;
    }
    names += (names.empty() ? "" : ", ") + text_of(path);
  }
  kc::logging::warn(kTarget, "what is left of the install folder is removed at the next restart",
                    {display("left", names), display("error", text_of(removed.error()))});
  return true;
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
                     .remove_at_restart = remove_at_restart,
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
  if (auto restored = give_start_back(system, held_start); !restored && outcome) {
    outcome = std::unexpected(text_of(restored.error()));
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
  // so that neither the log nor the store below it can lead elsewhere. When
  // only some entry could not be locked, the log folder may still be sound.
  auto prepared = prepare_machine_folder(system.data_folder, system.security);
  if (prepared || prepared.error().sound_below(system.data_folder / L"logs")) {
    kc::logging::init_logging("service-setup", system.data_folder);
  }
  kc::logging::info(kTarget, "removing the system service");
  bool ok = true;

  std::optional<std::uint32_t> held_start;
  if (auto held = hold_service_start(system.control, system.service_name); !held) {
    kc::logging::error(kTarget, "could not stop the service", {display("error", text_of(held.error()))});
  } else {
    held_start = *held;
  }
  if (auto stopped = stop(system); !stopped) {
    kc::logging::error(kTarget, "could not stop the service", {display("error", text_of(stopped.error()))});
  }

  // The settings come back before the service goes. When the store could not
  // even be read, the service, its program and the store stay registered and
  // in place, so that a later removal can finish the job.
  std::optional<RestoreFailure> restore_failed;
  if (!prepared) {
    restore_failed = RestoreFailure{.error = text_of(prepared.error().error), .store_unread = true};
  } else {
    restore_failed = restore_settings(system);
  }
  if (restore_failed) {
    std::vector<kc::logging::Field> fields{display("error", restore_failed->error)};
    if (restore_failed->corrupt_copy) fields.push_back(display("copy", text_of(*restore_failed->corrupt_copy)));
    kc::logging::error(kTarget, "could not restore every machine-wide setting", std::move(fields));
    ok = false;
  }

  // Why the service stays registered; nothing when it is gone.
  std::optional<std::string> kept;
  if (restore_failed && restore_failed->store_unread) {
    kept = "the recorded original values could not be read: " + restore_failed->error;
    (void)give_start_back(system, held_start);
  } else {
    auto deleted = stop(system);
    if (deleted) deleted = delete_service(system.control, system.service_name);
    if (!deleted) {
      kc::logging::error(kTarget, "could not delete the service", {display("error", text_of(deleted.error()))});
      ok = false;
      kept = "it could not be deleted: " + text_of(deleted.error());
      // It stays registered: give it back the start it had.
      (void)give_start_back(system, held_start);
    }
    if (!remove_program_folder(system)) ok = false;
  }

  std::vector<kc::logging::Field> outcome{display("ok", ok ? "true" : "false"),
                                          display("service", kept ? "kept" : "removed")};
  if (kept) outcome.push_back(display("reason", *kept));
  kc::logging::info(kTarget, "system service removed", std::move(outcome));
  // A corrupt store's copy is the user's to look at: the folder stays for it.
  std::error_code ignored;
  if (ok && !std::filesystem::exists(system.data_folder / L"snapshots.corrupt.json", ignored)) {
    (void)remove_tree(system.data_folder);
  }
  return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace kc::service
