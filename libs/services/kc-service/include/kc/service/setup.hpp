// Installing and removing the system service: what "--install" and
// "--uninstall" do, elevated, in a process of their own.
//
// Installation holds its own program file from its first step, locks the
// machine data folder down, makes sure that only the Administrators can
// change the install folder (one that others could is set aside and made
// anew) and holds it, copies the held program into it
// (moving an older copy that someone still runs aside, for the next restart
// of Windows to delete), takes the program and that folder out of what the
// next restart deletes, and registers the copy for demand start; removal restores every machine-wide
// setting the service recorded, deletes the registration and both folders.
// While either runs, the service's start is held back (disabled), so the
// agent cannot start it between the stop and the copy or the restore; a
// removal that cannot hold it changes nothing. Both report only through the exit code and the log
// `logs\service-setup.log` in the machine data folder (target
// "kestal_core_service::setup"); when that folder cannot be made theirs, so
// that no log may be written there, through Windows' Application event log
// (event_log.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kc/modules/modules.hpp"
#include "kc/service/event_log.hpp"
#include "kc/service/folder_security.hpp"
#include "kc/service/service_control.hpp"
#include "kc/sys/file.hpp"
#include "kc/sys/handle.hpp"

namespace kc::service {

// Exit codes of the set-up roles.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
// Removal only: a machine-wide setting is still changed, and the service, its
// program and its store stay for a later removal to restore it. The agent's
// before-uninstall hook then keeps the product installed.
inline constexpr int EXIT_NOT_RESTORED = 3;
// Removal only: the service and its program are gone, but the original of a
// machine-wide setting may be only in a file that it kept, named in the log: a
// damaged store's copy in the data folder (or the damaged store itself, when
// every name for a copy is taken), a folder set aside with a store, or the
// store itself with a record that this version cannot restore (a newer
// version's, one that no longer decodes). No later removal could restore it:
// the hook lets the uninstall go on.
inline constexpr int EXIT_ORIGINAL_IN_COPY = 4;
inline constexpr int EXIT_DATA_FOLDER = 10;

// The program that runs, held open: nobody can write, rename or delete its
// file while the handle is held, and the handle has been shown to be the file
// the process runs, whatever stands at `path` by now.
struct HeldProgram {
  kc::sys::Handle file;        // read access, for synchronous I/O
  std::filesystem::path path;  // where it was found, for the log
};

// What the set-up works on; `windows_setup()` is the real machine.
struct SetupSystem {
  ServiceControl& control;
  FolderSecurity& security;
  EventLog& event_log;
  std::filesystem::path data_folder;
  std::filesystem::path install_folder;
  // The running program, held; or the text of why it cannot be.
  std::function<std::expected<HeldProgram, std::string>()> hold_own_program;
  // The machine-wide modules, built afresh for each engine.
  std::function<kc::modules::ModuleList()> modules;
  // Has a file or an emptied folder deleted at the next start of Windows.
  std::function<std::expected<void, kc::sys::SysError>(const std::filesystem::path&)> remove_at_restart;
  // Takes what is left for the next start of Windows to do with these paths
  // out of its list; the paths taken out.
  std::function<std::expected<std::vector<std::wstring>, kc::sys::SysError>(std::span<const std::filesystem::path>)>
      cancel_at_restart;
  std::string service_name;
  StopTiming stop_timing{};
  // Renames the file open as the handle (with DELETE access), in place of a
  // file at the new name when asked to.
  std::function<std::expected<void, kc::sys::SysError>(HANDLE, const std::filesystem::path&, bool replace)>
      rename_file = kc::sys::rename_open_file;
};

SetupSystem windows_setup();

// Holds this process's own program file with read sharing only, and checks
// that what it holds is the file the process was started from: the set-up
// runs from a folder its user may write, where the running program can be
// renamed and another file put under its name.
std::expected<HeldProgram, std::string> hold_own_program();

// 0 installed or updated; 1 failed (logged), the program installed before
// kept, also when the service is marked for deletion and another program still
// holds it open after the stop budget; 10 the machine data folder could not be
// made or locked down (nothing written there; the event log says which folder
// and why).
int install_system_service(const SetupSystem& system);
// 0 every step succeeded (a program file that someone else still holds open
// or runs goes at the next restart of Windows; a service that another program
// holds open is marked for deletion and goes when that handle is closed); 1
// something is left: the service could not be deleted (it stays, with its
// program, its store and its start given back), or the install folder could
// not be removed nor left for the restart; EXIT_NOT_RESTORED a setting it
// changed is still changed, and the service stays registered with its program
// and its store so that a later removal can restore it: its start could not
// be held, the store could not be read for a reason that can pass (locked, in
// use, the folder not made its own), or a recorded value could not be put
// back for a reason that can pass; EXIT_ORIGINAL_IN_COPY the service and its
// program are gone, but an original may be only in a file it kept: the store
// was found damaged and moved aside now (or left where it is, every name for a
// copy being taken), a copy beside it kept the guard from
// reporting an optimized setting restored, a store was set aside, or the
// store holds a record that this version cannot restore. A machine data folder that was someone
// else's, or that users could change, is set aside with its store, which is
// not restored from; so is one that an earlier run set aside and recorded
// (`stores_set_aside`): what the store in the folder records is restored, the
// set-aside folder stays, and the log's "could not restore every machine-wide
// setting" names it. Whenever an original may be only in a copy, the data
// folder stays with its record and its copies.
// Without a sound log folder nothing is logged there; the event log says why.
int remove_system_service(const SetupSystem& system);

}  // namespace kc::service
