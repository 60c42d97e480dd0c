// Fakes of the hooks' Windows edge: a process table and an elevated runner.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kc/hooks/elevated_run.hpp"
#include "kc/hooks/process_control.hpp"

namespace kc::hooks::testing {

// The processes are a map by id that a test fills before the call. Ending one only notes its id in
// `terminated`: the entry stays in `table`, so a later listing still shows it.
class FakeProcessTable final : public ProcessTable {
public:
  struct Process {
    std::uint32_t parent_id = 0;
    std::optional<std::string> path;  // lower-cased, as the real query gives it; nothing: it cannot be read
    bool can_open = true;
    bool can_terminate = true;
  };

  std::uint32_t self = 10;
  std::optional<kc::sys::SysError> own_path_error;
  std::optional<kc::sys::SysError> snapshot_error;
  std::map<std::uint32_t, Process> table;
  std::vector<std::uint32_t> terminated;

  std::uint32_t current_id() override { return self; }
  std::expected<std::string, kc::sys::SysError> current_image_path() override {
    // The error goes first, so a test that sets it needs no path for itself. Without it, `table`
    // must hold `self` with a path, or `at` or `value` throws.
    if (own_path_error) return std::unexpected(*own_path_error);
    return table.at(self).path.value();
  }
  std::expected<std::vector<ProcessEntry>, kc::sys::SysError> processes() override {
    if (snapshot_error) return std::unexpected(*snapshot_error);
    std::vector<ProcessEntry> entries;
    // The map hands out its entries by rising id, whatever order the test added them in.
    for (const auto& [id, p] : table) entries.push_back({id, p.parent_id});
    return entries;
  }
  std::unique_ptr<OpenedProcess> open(std::uint32_t id) override {
    // Throws for an id that is not in the table, while a process that refuses to be opened gives
    // null.
    const Process& p = table.at(id);
    if (!p.can_open) return nullptr;
    // The opened process holds a reference to this table and a copy of the entry, so it must not
    // outlive the table.
    return std::make_unique<Opened>(*this, id, p);
  }

private:
  class Opened final : public OpenedProcess {
  public:
    Opened(FakeProcessTable& owner, std::uint32_t id, const Process& p) : owner_(owner), id_(id), p_(p) {}
    std::optional<std::string> image_path() override { return p_.path; }
    bool terminate() override {
      // A refused end leaves no trace in `terminated`.
      if (!p_.can_terminate) return false;
      owner_.terminated.push_back(id_);
      return true;
    }

  private:
    FakeProcessTable& owner_;
    std::uint32_t id_;
    Process p_;
  };
};

class FakeElevatedRunner final : public ElevatedRunner {
public:
  struct Run {
    std::filesystem::path program;
    std::wstring parameters;
  };
  // Every run gives this same result until the test sets another.
  std::expected<UninstallerOutcome, kc::sys::SysError> result = UninstallerOutcome::exited(0);
  std::vector<Run> runs;

  std::expected<UninstallerOutcome, kc::sys::SysError> run(const std::filesystem::path& program,
                                                           std::wstring_view parameters) override {
    // The view's text is copied, as it may be gone once the call returns.
    runs.push_back({program, std::wstring(parameters)});
    return result;
  }
};

}  // namespace kc::hooks::testing
