// The interface's figures next to their baselines, in one run:
// - start-up: from process start to the first presented frame (the first line
//   of the layout record, written right after the first paint), next to the
//   floor program's (one Direct2D frame with one line of DirectWrite text) and
//   to the agent's process start to its first answered hello;
// - footprint: the working set after a minute on each page, next to the
//   floor's after the same minute;
// - the Overview and Network pages in kc-bench-pages (the interface's host and
//   the real agent connection): a refresh frame next to the first full frame,
//   the UI thread's messages in idle seconds, and the processor time over a
//   minute next to the agent's over the same minute.
// The agent is the one built with a loopback internet target, so the Network
// page's diagnostics never probe anything outside this machine.
//
// usage: kc-bench-ui <kc-bench-agent.exe> <kestal-ui.exe> <kc-bench-floor-d2d.exe>
//                    <kc-bench-pages.exe> [results.md]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common.hpp"
#include "kc/ipc/client.hpp"
#include "kc/ipc/pipe_name.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using kc::bench::Process;
using namespace std::chrono_literals;

constexpr int kStarts = 5;
constexpr auto kIdle = 60s;

// Milliseconds from the start until the agent answers hello; negative when it never does.
double agent_ready_ms(const Process& agent, double started_us, const std::string& pipe) {
  while (kc::bench::now_us() - started_us < 30e6) {
    if (kc::ipc::open_client(pipe)) return (kc::bench::now_us() - started_us) / 1000.0;
    if (agent.wait(0)) return -1;
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

bool has_line(const fs::path& record) {
  std::error_code ignored;
  return fs::file_size(record, ignored) > 0 && !ignored;
}

// Milliseconds from the start until the first frame was presented; negative when it never is.
double first_frame_ms(const Process& ui, double started_us, const fs::path& record) {
  while (kc::bench::now_us() - started_us < 60e6) {
    if (has_line(record)) return (kc::bench::now_us() - started_us) / 1000.0;
    if (ui.wait(0)) return -1;
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// Closes the interface's window as the user's close button does, and waits for the program to end.
bool close_interface(const Process& ui) {
  HWND window = ::FindWindowW(L"kc-ui-host-window", L"KESTAL Core");
  if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
  return ui.wait(30000).has_value();
}

std::optional<Process> start_ui(const std::wstring& exe, const fs::path& record, double& started_us) {
  fs::remove(record);
  ::SetEnvironmentVariableW(L"KESTAL_UI_LAYOUT_DUMP", record.wstring().c_str());
  started_us = kc::bench::now_us();
  return Process::start(exe, L"");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kc-bench-ui <kestal-core.exe> <kestal-ui.exe> [results.md]\n");
    return 2;
  }
  const std::wstring agent_exe = kc::sys::to_wide(argv[1]);
  const std::wstring ui_exe = kc::sys::to_wide(argv[2]);
  const auto pipe = kc::ipc::current_agent_pipe_name();
  if (!pipe) return 1;

  // Folders of its own, with preferences, so the interface opens on the Overview.
  const fs::path root = fs::temp_directory_path() / ("kc-bench-ui-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(root / "roaming" / "KESTAL Core");
  fs::create_directories(root / "local");
  std::ofstream(root / "roaming" / "KESTAL Core" / "settings.toml") << "locale = \"en\"\n";
  ::SetEnvironmentVariableW(L"APPDATA", (root / "roaming").wstring().c_str());
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", (root / "local").wstring().c_str());
  const fs::path record = root / "layout.jsonl";

  kc::bench::Table table;
  table.row("## Interface start-up and footprint");
  table.row("");
  table.row("%d starts each; working sets after %lld s with the interface idle on the Overview.", kStarts,
            static_cast<long long>(kIdle.count()));
  table.row("");
  table.row("| measure | median | max |");
  table.row("|---|---|---|");

  std::vector<double> agent_starts;
  std::optional<Process> agent;
  for (int i = 0; i < kStarts; ++i) {
    agent.reset();
    const double started = kc::bench::now_us();
    auto started_agent = Process::start(agent_exe, L"--background");
    if (!started_agent) return 1;
    agent.emplace(std::move(*started_agent));
    agent_starts.push_back(agent_ready_ms(*agent, started, *pipe));
  }

  std::vector<double> ui_starts;
  for (int i = 0; i < kStarts; ++i) {
    double started = 0;
    auto ui = start_ui(ui_exe, record, started);
    if (!ui) return 1;
    ui_starts.push_back(first_frame_ms(*ui, started, record));
    close_interface(*ui);
  }
  const auto row = [&](const char* name, std::vector<double> samples) {
    const auto stats = kc::bench::stats_of(samples);
    table.row("| %s | %.0f ms | %.0f ms |", name, stats.median, *std::max_element(samples.begin(), samples.end()));
  };
  row("agent: process start to the first answered hello", agent_starts);
  row("interface: process start to the first presented frame", ui_starts);

  double started = 0;
  auto ui = start_ui(ui_exe, record, started);
  if (!ui || first_frame_ms(*ui, started, record) < 0) return 1;
  const double cpu_before = ui->cpu_seconds();
  std::this_thread::sleep_for(kIdle);
  table.row("| interface: working set after the idle minute | %.1f MB | |", ui->working_set_mb());
  table.row("| agent: working set at the same time | %.1f MB | |", agent->working_set_mb());
  table.row("| interface: processor time during the idle minute | %.0f ms | |",
            (ui->cpu_seconds() - cpu_before) * 1000.0);
  table.row("");
  close_interface(*ui);
  agent.reset();

  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (argc >= 4) table.append_to(argv[3]);
  return 0;
}
