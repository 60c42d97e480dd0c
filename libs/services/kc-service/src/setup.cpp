#include "kc/service/setup.hpp"

#include <optional>
#include <vector>

#include "kc/engine/engine.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/service/folders.hpp"
#include "kc/sys/file.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/restart_operations.hpp"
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

// Whether the file held is the one at `path`, in the install folder that only
// the Administrators may change.
bool is_file_at(HANDLE held, const std::filesystem::path& path) {
  kc::sys::Handle there(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /* security */ nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, /* template */ nullptr));
  if (!there) return false;
  const auto held_identity = kc::sys::file_identity(held);
  const auto there_identity = kc::sys::file_identity(there.get());
  return held_identity && there_identity && *held_identity == *there_identity;
}

// The program is read through the handle that holds it, never from its path.
std::expected<void, SysError> copy_program(const HeldProgram& from, const std::filesystem::path& to) {
  // Running the installed copy itself for set-up leaves nothing to copy.
  if (is_file_at(from.file.get(), to)) return {};
  auto bytes = kc::sys::read_whole_file(from.file.get());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Written beside it and moved over it: a copy cut short leaves the old program whole.
  std::filesystem::path temporary = to;
  temporary.replace_extension(L".tmp");
  return kc::sys::replace_file(to, temporary, *bytes);
}

std::filesystem::path installed_program(const SetupSystem& system) { return system.install_folder / kProgramFile; }

// Stops the service and waits until its own process has ended; and, as the
// program file is to be overwritten, until no process runs it (after an idle
// stop the manager names no process to wait for), unless this set-up runs
// from that very file.
std::expected<void, SysError> stop_for_install(const SetupSystem& system, const HeldProgram& own) {
  auto image = installed_program(system);
  if (is_file_at(own.file.get(), image)) image.clear();
  return stop_service(system.control, system.service_name, system.stop_timing, image);
}

// Removal waits for the service's own process only: someone else's process
// on the program file is no reason to keep the service, and that file is left
// for the restart like any other that is held.
std::expected<void, SysError> stop_for_removal(const SetupSystem& system) {
  return stop_service(system.control, system.service_name, system.stop_timing);
}

std::string joined(const std::vector<std::wstring>& paths) {
  std::string names;
  for (const auto& path : paths) names += (names.empty() ? "" : ", ") + kc::sys::to_utf8(path);
  return names;
}

// The steps after the start is held; the text of the first failure.
std::expected<void, std::string> replace_and_register(const SetupSystem& system, const HeldProgram& own) {
  if (auto stopped = stop_for_install(system, own); !stopped) return std::unexpected(text_of(stopped.error()));
  if (auto made = kc::sys::create_folder_tree(system.install_folder); !made) {
    return std::unexpected("create " + text_of(system.install_folder) + ": " + text_of(made.error()));
  }
  const auto target = installed_program(system);
  if (auto copied = copy_program(own, target); !copied) {
    return std::unexpected("copy to " + text_of(target) + ": " + text_of(copied.error()));
  }
  // A removal that found the program held left it and its folder for the
  // next restart to delete: what is installed now must not go with them.
  const std::filesystem::path own_paths[] = {target, system.install_folder};
  auto cancelled = system.cancel_at_restart(own_paths);
  if (!cancelled) {
    return std::unexpected("cancel the deletion of " + text_of(system.install_folder) +
                           " at restart: " + text_of(cancelled.error()));
  }
  if (!cancelled->empty()) {
    kc::logging::info(kTarget, "deletion at the next restart cancelled", {display("paths", joined(*cancelled))});
  }
  ServiceConfig config = system_service_config(text_of(target));
  config.name = system.service_name;
  if (auto installed = install_service(system.control, config); !installed) {
    return std::unexpected(text_of(installed.error()));
  }
  return {};
}

// Holds the start of the service that is to be replaced. One that a removal
// marked for deletion while another program held it open cannot be changed
// until it is gone, which it is once the last handle to it is closed: waited
// for within the budget, then nothing is left to hold.
std::expected<std::optional<std::uint32_t>, std::string> hold_start_for_install(const SetupSystem& system) {
  auto held = hold_service_start(system.control, system.service_name);
  if (held) return *held;
  if (!marked_for_deletion(held.error())) return std::unexpected(text_of(held.error()));
  kc::logging::info(kTarget, "waiting for the service marked for deletion to go");
  if (auto gone = wait_until_deleted(system.control, system.service_name, system.stop_timing); !gone) {
    if (!marked_for_deletion(gone.error())) return std::unexpected(text_of(gone.error()));
    return std::unexpected(system.service_name +
                           " is marked for deletion and another program still holds it open: it goes when the last "
                           "handle to it is closed");
  }
  held = hold_service_start(system.control, system.service_name);
  if (!held) return std::unexpected(text_of(held.error()));
  return *held;
}

// A folder found in the machine data folder's place that was not the
// Administrators' own, moved aside with what it held.
void log_set_aside(const std::optional<SetAside>& aside) {
  if (!aside) return;
  kc::logging::warn(kTarget, "machine data folder set aside",
                    {display("aside", text_of(aside->path)), display("store", aside->with_store ? "true" : "false")});
}

// Restores every machine-wide setting that the store in the folder records.
// Nothing when all are restored; else why not, and whether the store could not
// be read for a reason that can pass (then the service stays, for a later
// removal to restore what it records).
struct RestoreFailure {
  std::string error;
  bool store_unread = false;
  std::optional<std::filesystem::path> corrupt_copy{};
  std::optional<std::filesystem::path> aside{};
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

// "system service removed": whether it went, is marked to go, or why it stays.
void log_removed(bool ok, const std::optional<std::string>& kept, bool marked = false) {
  std::vector<kc::logging::Field> outcome{
      display("ok", ok ? "true" : "false"),
      display("service", kept ? "kept" : (marked ? "marked for deletion" : "removed"))};
  if (kept) outcome.push_back(display("reason", *kept));
  kc::logging::info(kTarget, "system service removed", std::move(outcome));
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

std::expected<HeldProgram, std::string> hold_own_program() {
  auto path = kc::sys::own_executable_path();
  if (!path) return std::unexpected(text_of(path.error()));
  // Read sharing only: while it is held nobody can write, rename or delete it.
  kc::sys::Handle file(::CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ, /* security */ nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, /* template */ nullptr));
  if (!file) return std::unexpected("hold " + text_of(*path) + ": " + text_of(SysError::last("CreateFileW")));
  // Opened by its path, which may have named another file since the start.
  auto running = kc::sys::is_own_program_file(file.get());
  if (!running) return std::unexpected("hold " + text_of(*path) + ": " + text_of(running.error()));
  if (!*running) return std::unexpected(text_of(*path) + " is not the program that runs");
  return HeldProgram{.file = std::move(file), .path = std::move(*path)};
}

SetupSystem windows_setup() {
  return SetupSystem{.control = windows_service_control(),
                     .security = windows_folder_security(),
                     .data_folder = machine_data_dir().data_dir,
                     .install_folder = install_dir(),
                     .hold_own_program = hold_own_program,
                     .modules = [] { return kc::modules::modules_for_scope(kc::module_api::Scope::System); },
                     .remove_at_restart = remove_at_restart,
                     .cancel_at_restart = kc::sys::cancel_restart_operations,
                     .service_name = std::string(kc::sys::kServiceName)};
}

int install_system_service(const SetupSystem& system) {
  // Held from the first moment: the set-up runs from a folder its user may
  // write, and the stop below gives that user time to swap the file.
  auto own = system.hold_own_program();
  // Before anything is logged into it: the folder must be ours first.
  auto prepared = prepare_machine_folder(system.data_folder, system.security);
  if (!prepared) return EXIT_DATA_FOLDER;
  kc::logging::init_logging("service-setup", system.data_folder);
  kc::logging::info(kTarget, "installing the system service", {display("version", kVersion)});
  log_set_aside(*prepared);

  std::expected<void, std::string> outcome{};
  std::optional<std::uint32_t> held_start;
  if (!own) {
    outcome = std::unexpected(std::move(own.error()));
  } else if (auto held = hold_start_for_install(system); !held) {
    outcome = std::unexpected(std::move(held.error()));
  } else {
    held_start = *held;
    outcome = replace_and_register(system, *own);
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
  const std::optional<SetAside>& aside = prepared ? *prepared : prepared.error().set_aside;
  log_set_aside(aside);
  bool ok = true;

  // Unheld, the agent could start the service again between the stop and the
  // restore, and what it changed then would be recorded in the store that the
  // removal deletes after its restore: nothing is changed.
  auto held = hold_service_start(system.control, system.service_name);
  // Marked for deletion by an earlier removal, it cannot be started any more:
  // nothing to hold, and nothing to give back.
  if (!held && marked_for_deletion(held.error())) held = std::optional<std::uint32_t>();
  if (!held) {
    kc::logging::error(kTarget, "could not hold the service's start", {display("error", text_of(held.error()))});
    log_removed(false, "its start could not be held: " + text_of(held.error()));
    return EXIT_FAILED;
  }
  const std::optional<std::uint32_t> held_start = *held;
  if (auto stopped = stop_for_removal(system); !stopped) {
    kc::logging::error(kTarget, "could not stop the service", {display("error", text_of(stopped.error()))});
  }

  // The settings come back before the service goes. When the store could not
  // even be read, the service, its program and the store stay registered and
  // in place, so that a later removal can finish the job.
  std::optional<RestoreFailure> restore_failed;
  if (!prepared) {
    restore_failed = RestoreFailure{.error = text_of(prepared.error().error), .store_unread = true};
  } else if (aside && aside->with_store) {
    // Someone else's store: not restored from, now or later.
    restore_failed = RestoreFailure{.error =
                                        "the machine data folder was not the Administrators' own and is set "
                                        "aside with its store",
                                    .aside = aside->path};
  } else {
    restore_failed = restore_settings(system);
  }
  if (restore_failed) {
    std::vector<kc::logging::Field> fields{display("error", restore_failed->error)};
    if (restore_failed->corrupt_copy) fields.push_back(display("copy", text_of(*restore_failed->corrupt_copy)));
    if (restore_failed->aside) fields.push_back(display("aside", text_of(*restore_failed->aside)));
    kc::logging::error(kTarget, "could not restore every machine-wide setting", std::move(fields));
    ok = false;
  }

  // Why the service stays registered; nothing when it is gone or going.
  std::optional<std::string> kept;
  bool marked = false;
  if (restore_failed && restore_failed->store_unread) {
    kept = "the recorded original values could not be read: " + restore_failed->error;
    (void)give_start_back(system, held_start);
  } else {
    auto stopped = stop_for_removal(system);
    auto deleted = stopped ? delete_service(system.control, system.service_name)
                           : std::expected<Deletion, SysError>(std::unexpected(std::move(stopped.error())));
    if (!deleted) {
      kc::logging::error(kTarget, "could not delete the service", {display("error", text_of(deleted.error()))});
      ok = false;
      kept = "it could not be deleted: " + text_of(deleted.error());
      // It stays registered: give it back the start it had, and its program.
      (void)give_start_back(system, held_start);
    } else {
      // Someone else's handle keeps it registered, stopped, for a while; it
      // can no longer be started (Windows refuses), and goes with that handle.
      marked = *deleted == Deletion::Marked;
      if (marked) {
        kc::logging::warn(kTarget, "the service is marked for deletion and goes when the last handle to it is closed");
      }
      if (!remove_program_folder(system)) ok = false;
    }
  }

  log_removed(ok, kept, marked);
  // A corrupt store's copy is the user's to look at: the folder stays for it.
  std::error_code ignored;
  if (ok && !std::filesystem::exists(system.data_folder / L"snapshots.corrupt.json", ignored)) {
    (void)remove_tree(system.data_folder);
  }
  return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace kc::service
