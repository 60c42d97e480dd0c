// Ending the product's programs that run from an install folder: the agent's
// own, for its hooks, or the one the setup names before an update.
//
// The process table is the seam at the Windows edge: the real one walks a
// Toolhelp snapshot and opens processes for query and termination; tests give
// a table of their own. Runs on the hook's main thread; no lock. Events go to
// "kestal_core::lifecycle".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kc/sys/sys_error.hpp"

namespace kc::hooks {

struct ProcessEntry {
  std::uint32_t id = 0;
  std::uint32_t parent_id = 0;
};

// A process opened for PROCESS_QUERY_LIMITED_INFORMATION and PROCESS_TERMINATE.
class OpenedProcess {
public:
  virtual ~OpenedProcess() = default;
  // Nothing when the path cannot be read.
  virtual std::optional<std::string> image_path() = 0;
  // TerminateProcess with exit code 0; false when it fails.
  virtual bool terminate() = 0;
};

class ProcessTable {
public:
  virtual ~ProcessTable() = default;
  virtual std::uint32_t current_id() = 0;
  // The running program's image path, as image_path gives it for any other process.
  virtual std::expected<std::string, kc::sys::SysError> current_image_path() = 0;
  virtual std::expected<std::vector<ProcessEntry>, kc::sys::SysError> processes() = 0;
  // Null when the process cannot be opened.
  virtual std::unique_ptr<OpenedProcess> open(std::uint32_t id) = 0;
};

ProcessTable& windows_process_table();

// The chain of parents of `id` as the snapshot records them, nearest first;
// stops at an id the snapshot does not hold, at id 0 and at a repeated id.
std::set<std::uint32_t> ancestors_of(std::uint32_t id, const std::vector<ProcessEntry>& processes);

// Ends every process whose image is one of the product's programs
// (kProductPrograms) right in `folder`, a full path in any letter case,
// except the running process and its ancestors (an uninstaller that waits for
// a hook runs from that folder, the setup's own agent from the setup's). What
// else runs there, or in a folder below it or beside it, is the user's: a
// folder chosen for the install may hold other programs. Returns how many
// were ended, logged as "stopped running copies"; nothing, with "could not
// stop running copies", when `folder` is not a full path or the processes
// cannot be listed.
std::optional<std::uint32_t> stop_running_copies(ProcessTable& table, const std::filesystem::path& folder);

}  // namespace kc::hooks
