// Installing and removing the system service: what "--install" and
// "--uninstall" do, elevated, in a process of their own.
//
// Installation locks the machine data folder down, copies the running program
// into the install folder and registers that copy for demand start; removal
// restores every machine-wide setting the service recorded, deletes the
// registration and both folders. While either runs, the service's start is
// held back (disabled), so the agent cannot start it between the stop and the
// copy or the restore. Both report only through the exit code and the log
// `logs\service-setup.log` in the machine data folder (target
// "kestal_core_service::setup").
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "kc/modules/modules.hpp"
#include "kc/service/folder_security.hpp"
#include "kc/service/service_control.hpp"

namespace kc::service {

// Exit codes of the set-up roles.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_DATA_FOLDER = 10;

// What the set-up works on; `windows_setup()` is the real machine.
struct SetupSystem {
  ServiceControl& control;
  FolderSecurity& security;
  std::filesystem::path data_folder;
  std::filesystem::path install_folder;
  // The running program's file, or the text of why it is not known.
  std::function<std::expected<std::filesystem::path, std::string>()> own_path;
  // The machine-wide modules, built afresh for each engine.
  std::function<kc::modules::ModuleList()> modules;
  // Has a file or an emptied folder deleted at the next start of Windows.
  std::function<std::expected<void, kc::sys::SysError>(const std::filesystem::path&)> remove_at_restart;
  std::string service_name;
  StopTiming stop_timing{};
};

SetupSystem windows_setup();

std::expected<std::filesystem::path, std::string> own_program_path();

// 0 installed or updated; 1 failed (logged); 10 the machine data folder could
// not be made or locked down (nothing logged).
int install_system_service(const SetupSystem& system);
// 0 every step succeeded (a program file that someone else still holds open
// goes at the next restart of Windows); 1 something is left, and then the
// machine data folder with the recorded original values stays. The service
// stays registered only while the store could not be read for a reason that
// can pass (locked, in use, the folder not locked down), so that a later
// removal can still restore what it records, or when it could not be
// deleted.
int remove_system_service(const SetupSystem& system);

}  // namespace kc::service
