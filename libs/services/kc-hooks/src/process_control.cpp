/*
 * Ends the product's programs that run from one folder, sparing the calling process and its
 * ancestors. A single snapshot of ids and parent ids serves both to find those ancestors and to
 * pick candidates. Each candidate is opened once, and its path is read and its end requested
 * through that handle. Processes that cannot be opened or read are passed over; only an unusable
 * folder or a failed snapshot leaves the result empty.
 */
#include "kc/hooks/process_control.hpp"

#include <algorithm>
#include <map>

#include <windows.h>

#include <tlhelp32.h>

#include "kc/hooks/product_files.hpp"
#include "kc/logging/log.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/text.hpp"

namespace kc::hooks {
namespace {

constexpr std::string_view kLifecycleTarget = "kestal_core::lifecycle";

// Whether `path` names one of the product's programs right in the folder `prefix` (ending in a backslash).
bool is_product_program(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  const std::string_view name = path.substr(prefix.size());
  return std::ranges::find(kProductPrograms, name) != kProductPrograms.end();
}

// While this handle is open Windows does not give the id to another process, so the path read and
// the process ended belong together.
class WindowsProcess final : public OpenedProcess {
public:
  explicit WindowsProcess(kc::sys::Handle process) : process_(std::move(process)) {}
  std::optional<std::string> image_path() override { return kc::sys::process_image_path(process_.get()); }
  // Success means the end was requested; TerminateProcess does not wait for the process to be
  // gone.
  bool terminate() override { return ::TerminateProcess(process_.get(), 0) != FALSE; }

private:
  kc::sys::Handle process_;
};

class WindowsProcessTable final : public ProcessTable {
public:
  std::uint32_t current_id() override { return ::GetCurrentProcessId(); }

  std::expected<std::string, kc::sys::SysError> current_image_path() override {
    auto path = kc::sys::process_image_path(::GetCurrentProcess());
    if (!path) return std::unexpected(kc::sys::SysError::last("QueryFullProcessImageNameW"));
    return std::move(*path);
  }

  std::expected<std::vector<ProcessEntry>, kc::sys::SysError> processes() override {
    kc::sys::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return std::unexpected(kc::sys::SysError::last("CreateToolhelp32Snapshot"));
    std::vector<ProcessEntry> entries;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    return entries;
  }

  std::unique_ptr<OpenedProcess> open(std::uint32_t id) override {
    kc::sys::Handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, /* inherit */ FALSE, id));
    if (!process) return nullptr;
    return std::make_unique<WindowsProcess>(std::move(process));
  }
};

}  // namespace

ProcessTable& windows_process_table() {
  static WindowsProcessTable table;
  return table;
}

// Follows parent ids upwards, leaving out `id` itself. If 10 was started by 7 and 7 by 4, whose
// parent is 0, the result for 10 is {4, 7}. A parent that has already exited is still added, but
// the chain ends there.
std::set<std::uint32_t> ancestors_of(std::uint32_t id, const std::vector<ProcessEntry>& processes) {
  std::map<std::uint32_t, std::uint32_t> parent_of;
  for (const ProcessEntry& entry : processes) parent_of.emplace(entry.id, entry.parent_id);
  std::set<std::uint32_t> chain;
  for (auto it = parent_of.find(id); it != parent_of.end();) {
    const std::uint32_t parent = it->second;
    // A reused id can close the chain into a loop.
    if (parent == 0 || parent == id || !chain.insert(parent).second) break;
    it = parent_of.find(parent);
  }
  return chain;
}

std::optional<std::uint32_t> stop_running_copies(ProcessTable& table, const std::filesystem::path& folder) {
  const auto failed = [](const std::string& error) {
    kc::logging::error(kLifecycleTarget, "could not stop running copies", {kc::logging::display("error", error)});
    return std::nullopt;
  };
  if (!folder.is_absolute() || !folder.has_root_name()) {
    return failed(kc::sys::to_utf8(folder.native()) + " is not a full path");
  }
  std::string prefix = kc::sys::comparable_path(folder.lexically_normal().native());
  // A drive root already ends in a backslash, and a second one would match nothing.
  if (!prefix.ends_with('\\')) prefix += '\\';

  auto processes = table.processes();
  if (!processes) return failed(kc::sys::format_sys_error(processes.error()));
  const std::uint32_t self = table.current_id();
  const std::set<std::uint32_t> spared = ancestors_of(self, *processes);

  std::uint32_t stopped = 0;
  for (const ProcessEntry& entry : *processes) {
    // A product program that started this one and waits for its outcome must survive to receive
    // it.
    if (entry.id == self || spared.contains(entry.id)) continue;
    const auto process = table.open(entry.id);
    if (!process) continue;
    const auto path = process->image_path();
    // An id from the snapshot may belong to a different process by now, so the decision rests on
    // the path of what was actually opened.
    if (!path || !is_product_program(*path, prefix)) continue;
    // A refused termination is not an error; it only stays out of the count.
    if (process->terminate()) ++stopped;
  }
  kc::logging::info(kLifecycleTarget, "stopped running copies", {kc::logging::display("stopped", stopped)});
  return stopped;
}

}  // namespace kc::hooks
