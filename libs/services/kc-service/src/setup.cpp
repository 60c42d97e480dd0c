#include "kc/service/setup.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kc/engine/engine.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/service/data_folder.hpp"
#include "kc/service/folders.hpp"
#include "kc/service/set_aside.hpp"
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

std::filesystem::path installed_program(const SetupSystem& system) { return system.install_folder / kProgramFile; }

// Names of the set-up's own beside the installed program:
// "kestal-core-service.exe.<n>.new" for the new program until it has its
// place, "kestal-core-service.exe.<n>.old" for an old one moved aside.
constexpr int kMostNumbered = 1000;
std::filesystem::path numbered(const SetupSystem& system, int n, std::wstring_view kind) {
  return system.install_folder / (std::wstring(kProgramFile) + L"." + std::to_wstring(n) + L"." + std::wstring(kind));
}

// The new program written beside the installed one and held: no other
// process can read it or keep it from its rename before it has its place.
std::expected<kc::sys::Handle, SysError> write_beside(const SetupSystem& system, std::string_view bytes) {
  for (int n = 1;; ++n) {
    auto written = kc::sys::write_held_file(numbered(system, n, L"new"), bytes);
    if (written || n == kMostNumbered || written.error().code() != kc::sys::hresult_from_win32(ERROR_FILE_EXISTS)) {
      return written;
    }
  }
}

// The old program under a name of its own, held by the handle that moved it.
struct MovedAside {
  kc::sys::Handle file;
  std::filesystem::path path;
};
std::expected<MovedAside, SysError> move_aside(const SetupSystem& system, const std::filesystem::path& program) {
  // The sharing a running image's own opens allow; a reader that does not let
  // the file be renamed refuses this open.
  kc::sys::Handle old(::CreateFileW(program.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    /* security */ nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                    /* template */ nullptr));
  if (!old) return std::unexpected(SysError::last("CreateFileW"));
  for (int n = 1;; ++n) {
    const std::filesystem::path aside = numbered(system, n, L"old");
    auto moved = system.rename_file(old.get(), aside, /* replace */ false);
    if (moved) return MovedAside{.file = std::move(old), .path = aside};
    const auto code = moved.error().code();
    const bool taken = code == kc::sys::hresult_from_win32(ERROR_ALREADY_EXISTS) ||
                       code == kc::sys::hresult_from_win32(ERROR_FILE_EXISTS);
    if (n == kMostNumbered || !taken) return std::unexpected(std::move(moved.error()));
  }
}

// An old program that could not be replaced, moved aside for the next restart
// of Windows to delete, and why it could not.
struct OldProgramAside {
  std::filesystem::path path;
  std::string error;
};

// Puts the new program in the installed one's place, in one step when it can.
// A program that other processes still run cannot be replaced, but its file
// can be renamed: it is moved aside, left for the next restart to delete, and
// the new one takes the free name. Whatever fails, the installed path keeps
// a program: the old one, put back.
std::expected<std::optional<OldProgramAside>, std::string> place_program(const SetupSystem& system,
                                                                         const HeldProgram& from) {
  const std::filesystem::path target = installed_program(system);
  // Running the installed copy itself for set-up leaves nothing to copy.
  if (is_file_at(from.file.get(), target)) return std::nullopt;
  const std::string copy_to = "copy to " + text_of(target) + ": ";
  // The program is read through the handle that holds it, never from its path.
  auto bytes = kc::sys::read_whole_file(from.file.get());
  if (!bytes) return std::unexpected(copy_to + text_of(bytes.error()));
  auto fresh = write_beside(system, *bytes);
  if (!fresh) return std::unexpected(copy_to + text_of(fresh.error()));
  auto replaced = system.rename_file(fresh->get(), target, /* replace */ true);
  if (replaced) return std::nullopt;

  const std::string in_use = text_of(replaced.error());
  auto failed = [&](const std::string& more) {
    (void)kc::sys::delete_open_file(fresh->get());
    return std::unexpected(copy_to + in_use + more);
  };
  auto aside = move_aside(system, target);
  if (!aside) return failed("; moving it aside: " + text_of(aside.error()));
  // Nothing when the old program is back under its name.
  auto put_back = [&]() -> std::string {
    auto back = system.rename_file(aside->file.get(), target, /* replace */ false);
    if (back) return {};
    // The only program left: never deleted.
    const std::filesystem::path kept[] = {aside->path};
    (void)system.cancel_at_restart(kept);
    return "; it could not be put back and stays as " + text_of(aside->path) + ": " + text_of(back.error());
  };
  if (auto scheduled = system.remove_at_restart(aside->path); !scheduled) {
    const std::string why = "; leaving " + text_of(aside->path) + " for the restart: " + text_of(scheduled.error());
    return failed(why + put_back());
  }
  if (auto placed = system.rename_file(fresh->get(), target, /* replace */ false); !placed) {
    const std::string why = "; after moving it aside: " + text_of(placed.error());
    const std::string back = put_back();
    if (back.empty()) {
      const std::filesystem::path scheduled[] = {aside->path};
      (void)system.cancel_at_restart(scheduled);
    }
    return failed(why + back);
  }
  return OldProgramAside{.path = aside->path, .error = in_use};
}

// Both roles wait for the service's own process only: someone else's process
// that runs the program file is no reason to wait, since an update moves that
// file aside (`place_program`) and a removal leaves it for the restart like
// any other file that is held.
std::expected<void, SysError> stop_for_setup(const SetupSystem& system) {
  return stop_service(system.control, system.service_name, system.stop_timing);
}

std::string joined(const std::vector<std::wstring>& paths) {
  std::string names;
  for (const auto& path : paths) names += (names.empty() ? "" : ", ") + kc::sys::to_utf8(path);
  return names;
}

// The install folder, made, or judged and set aside when others could change
// it, before anything is put in it; then held, so that nobody can rename it
// and its path names the folder judged while the program is put there.
std::expected<kc::sys::Handle, std::string> hold_install_folder(const SetupSystem& system) {
  const auto why = [&](const FolderFailure& failure) {
    if (failure.untrusted_in_place) {
      return "the install folder " + text_of(system.install_folder) +
             " is not the Administrators' own and could not be set aside: " + text_of(failure.error);
    }
    return "create " + text_of(system.install_folder) + ": " + text_of(failure.error);
  };
  auto prepared = prepare_install_folder(system.install_folder, system.security);
  if (!prepared) return std::unexpected(why(prepared.error()));
  if (prepared->set_aside) {
    kc::logging::warn(kTarget, "install folder set aside", {display("aside", text_of(prepared->set_aside->path))});
  }
  auto held =
      hold_prepared_folder(std::move(*prepared), system.install_folder, system.security, "hold the install folder");
  if (!held) return std::unexpected("hold " + text_of(system.install_folder) + ": " + text_of(held.error().error));
  return std::move(held->handle);
}

// The steps after the start is held; the text of the first failure.
std::expected<void, std::string> replace_and_register(const SetupSystem& system, const HeldProgram& own) {
  if (auto stopped = stop_for_setup(system); !stopped) return std::unexpected(text_of(stopped.error()));
  auto folder = hold_install_folder(system);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const auto target = installed_program(system);
  auto placed = place_program(system, own);
  if (!placed) return std::unexpected(std::move(placed.error()));
  if (*placed) {
    kc::logging::warn(kTarget, "the old program still in use is moved aside and deleted at the next restart",
                      {display("aside", text_of((*placed)->path)), display("error", (*placed)->error)});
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

// The set-up's log, `logs\service-setup.log`, which the removal closes before
// it deletes the folder that holds it: a file still open may keep its name
// until it is closed, and with it the folders above it.
class SetupLog {
public:
  // Logging set up in `data_folder`, as init_logging would; what is logged
  // once it is closed goes nowhere.
  // A process has one subscriber for good, so a later role in the same
  // process (the tests run several) writes through the same log, now in its
  // own folder, and closes the file it opened rather than an unused copy.
  static std::shared_ptr<SetupLog> start(const std::filesystem::path& data_folder) {
    static const std::shared_ptr<SetupLog> log(new SetupLog());
    const std::filesystem::path folder = data_folder / L"logs";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    auto file = kc::logging::open_log_sink(folder / L"service-setup.log");
    {
      std::lock_guard lock(log->mutex_);
      log->file_ = std::move(file);
      if (!log->file_) return log;
    }
    static const bool installed = [] {
      kc::logging::init_logging_to(std::make_unique<Sink>(log));
      return true;
    }();
    (void)installed;
    return log;
  }
  void close() {
    std::lock_guard lock(mutex_);
    file_.reset();
  }

private:
  class Sink final : public kc::logging::LogSink {
  public:
    explicit Sink(std::shared_ptr<SetupLog> log) noexcept : log_(std::move(log)) {}
    void write(std::string_view line) override {
      std::lock_guard lock(log_->mutex_);
      if (log_->file_) log_->file_->write(line);
    }

  private:
    std::shared_ptr<SetupLog> log_;
  };
  SetupLog() = default;

  std::mutex mutex_;
  std::unique_ptr<kc::logging::LogSink> file_;
};

// A folder found in the machine data folder's place that was not the
// Administrators' own, moved aside with what it held.
void log_set_aside(const std::optional<SetAside>& aside) {
  if (!aside) return;
  kc::logging::warn(kTarget, "machine data folder set aside",
                    {display("aside", text_of(aside->path)), display("store", aside->with_store ? "true" : "false")});
}

// Restores every machine-wide setting that the store in the folder records.
// Nothing when all are restored; else why not, and whether a later removal may
// succeed: the store could not be read, or a setting could not be put back,
// for a reason that can pass. The service then stays, with its program and
// the store, for that removal to restore what it records.
struct RestoreFailure {
  std::string error;
  bool store_unread = false;
  bool not_put_back = false;
  std::optional<std::filesystem::path> corrupt_copy{};
  std::vector<std::filesystem::path> aside{};
};
// `stores_aside`: what was set aside with a store, whose originals the engine
// must not take a setting's present value for.
std::optional<RestoreFailure> restore_settings(const SetupSystem& system,
                                               std::vector<std::filesystem::path> stores_aside) {
  kc::engine::Engine engine = kc::engine::open_engine(system.data_folder, system.modules(), std::move(stores_aside));
  const kc::engine::SnapshotStore& store = engine.store();
  // Locked or in use: it may well be readable later. Damaged with every name
  // for a copy taken, it stays where it is and no later removal could read
  // it either: the service goes, and the store stays with its copies.
  if (store.unavailable) {
    return RestoreFailure{
        .error = "the snapshot store could not be read: " + kc::engine::format_io_error(*store.unavailable),
        .store_unread = !store.unavailable->original_in_copy()};
  }
  // Found corrupt now and moved aside: nobody can read the originals in it, now
  // or later, so keeping the service would win nothing. A copy kept aside by an
  // earlier run is no reason either: the store beside it is restored all the
  // same, and the engine reports no setting restored that may have its
  // original only in the copy.
  if (store.found_corrupt) {
    return RestoreFailure{.error = "the snapshot store is corrupt: " + *store.found_corrupt,
                          .corrupt_copy = store.corrupt_copy};
  }
  if (auto restored = kc::engine::revert_all_modules(engine); !restored) {
    // An original that may be only in a copy, or a record that this version
    // cannot restore (a newer version's, one that no longer decodes), comes
    // back from no later removal either: the copy and the store are kept and
    // named, and the service goes.
    return RestoreFailure{.error = kc::engine::format_engine_error(restored.error()),
                          .not_put_back = restored.error().retry_may_mend()};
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
                     .event_log = windows_event_log(),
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
  if (!prepared) {
    report_folder_failure(system.event_log, "install", system.data_folder, prepared.error());
    return EXIT_DATA_FOLDER;
  }
  const auto log = SetupLog::start(system.data_folder);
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
  auto prepared = prepare_and_open_machine_folder(system.data_folder, system.security);
  std::shared_ptr<SetupLog> log;
  if (prepared || prepared.error().sound_below(system.data_folder / L"logs")) {
    log = SetupLog::start(system.data_folder);
  } else {
    report_folder_failure(system.event_log, "uninstall", system.data_folder, prepared.error());
  }
  kc::logging::info(kTarget, "removing the system service");
  const std::optional<SetAside>& aside = prepared ? prepared->set_aside : prepared.error().set_aside;
  log_set_aside(aside);
  // Set aside with a store by this run or an earlier one (an install, the
  // service), as the folder's record says: restored from by nobody, and kept.
  // A folder not made its own restores nothing anyway.
  std::vector<std::filesystem::path> stores_aside;
  if (prepared) {
    stores_aside = stores_set_aside(prepared->handle.get(), system.data_folder, system.security);
    prepared->handle.reset();
  }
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
    // Nothing restored: the settings it changed are still changed.
    return EXIT_NOT_RESTORED;
  }
  const std::optional<std::uint32_t> held_start = *held;
  if (auto stopped = stop_for_setup(system); !stopped) {
    kc::logging::error(kTarget, "could not stop the service", {display("error", text_of(stopped.error()))});
  }

  // The settings come back before the service goes. When the store could not
  // even be read, the service, its program and the store stay registered and
  // in place, so that a later removal can finish the job.
  std::optional<RestoreFailure> restore_failed;
  if (!prepared) {
    restore_failed = RestoreFailure{.error = text_of(prepared.error().error), .store_unread = true};
  } else {
    // What the store in the folder records comes back all the same.
    restore_failed = restore_settings(system, stores_aside);
    // Someone else's store: not restored from, now or later.
    if (!restore_failed && !stores_aside.empty()) {
      restore_failed = RestoreFailure{.error =
                                          "a machine data folder set aside may hold a store, which is not "
                                          "restored from"};
    }
  }
  if (restore_failed && !stores_aside.empty()) restore_failed->aside = stores_aside;
  if (restore_failed) {
    std::vector<kc::logging::Field> fields{display("error", restore_failed->error)};
    if (restore_failed->corrupt_copy) fields.push_back(display("copy", text_of(*restore_failed->corrupt_copy)));
    if (!restore_failed->aside.empty()) fields.push_back(display("aside", paths_text(restore_failed->aside)));
    kc::logging::error(kTarget, "could not restore every machine-wide setting", std::move(fields));
    ok = false;
  }

  // Why the service stays registered; nothing when it is gone or going.
  std::optional<std::string> kept;
  bool marked = false;
  // The service or its program is left behind.
  bool left = false;
  const bool to_retry = restore_failed && (restore_failed->store_unread || restore_failed->not_put_back);
  if (to_retry) {
    kept = (restore_failed->store_unread ? "the recorded original values could not be read: "
                                         : "a recorded original value could not be put back: ") +
           restore_failed->error;
    (void)give_start_back(system, held_start);
  } else {
    auto stopped = stop_for_setup(system);
    auto deleted = stopped ? delete_service(system.control, system.service_name)
                           : std::expected<Deletion, SysError>(std::unexpected(std::move(stopped.error())));
    if (!deleted) {
      kc::logging::error(kTarget, "could not delete the service", {display("error", text_of(deleted.error()))});
      ok = false;
      left = true;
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
      if (!remove_program_folder(system)) {
        ok = false;
        left = true;
      }
    }
  }

  log_removed(ok, kept, marked);
  // A damaged store's copy may hold the only originals left, which nobody
  // restores: the folder stays while any copy is there.
  if (ok && kc::engine::corrupt_copies(system.data_folder).empty()) {
    // The last line is written: the log goes with its folder.
    if (log) log->close();
    (void)remove_tree(system.data_folder);
  }
  if (to_retry) return EXIT_NOT_RESTORED;
  if (left) return EXIT_FAILED;
  // Gone, but what only a copy may hold comes back from no later removal
  // either: told apart, so that the uninstall goes on saying so.
  if (restore_failed) return EXIT_ORIGINAL_IN_COPY;
  return EXIT_OK;
}

}  // namespace kc::service
