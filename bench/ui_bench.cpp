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
// usage: kc-bench-ui <kestal-core-loopback.exe> <kestal-ui.exe> <kc-bench-floor-d2d.exe>
//                    <kc-bench-pages.exe> [results.md]
//
// With KC_BENCH_UI_PAGES_ONLY=1 only kc-bench-pages runs (with the floor
// beside its first page for the footprint), for a quicker look at the pages.
//
// A program that does not start, show its frame or end when asked, and any
// exchange with the agent that fails (the interface's, as its log tells,
// and kc-bench-pages'), fails the run: a line for each on standard error,
// and exit code 1.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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
// The floor's repaints, once a second.
constexpr int kRepaints = 20;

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

std::optional<Process> start_ui(const std::wstring& exe, const std::wstring& arguments, const fs::path& record,
                                double& started_us) {
  fs::remove(record);
  ::SetEnvironmentVariableW(L"KESTAL_UI_LAYOUT_DUMP", record.wstring().c_str());
  started_us = kc::bench::now_us();
  return Process::start(exe, arguments);
}

std::optional<Process> start_floor(const std::wstring& exe, const fs::path& mark, double& started_us) {
  fs::remove(mark);
  ::SetEnvironmentVariableW(L"KC_BENCH_FRAME_MARK", mark.wstring().c_str());
  started_us = kc::bench::now_us();
  return Process::start(exe, L"");
}

void close_floor(const Process& floor) {
  HWND window = ::FindWindowW(L"kc-bench-floor-d2d", nullptr);
  if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
  (void)floor.wait(30000);
}

// The "name value" lines kc-bench-pages wrote.
std::map<std::string, double> read_figures(const fs::path& file) {
  std::map<std::string, double> figures;
  std::ifstream in(file, std::ios::binary);
  std::string name;
  double value = 0;
  while (in >> name >> value) figures[name] = value;
  return figures;
}

double figure(const std::map<std::string, double>& figures, const std::string& name) {
  const auto it = figures.find(name);
  return it == figures.end() ? -1 : it->second;
}

std::string fmt_message(unsigned long number, double count) {
  const char* name = number == WM_TIMER     ? "WM_TIMER"
                     : number == WM_PAINT   ? "WM_PAINT"
                     : number == WM_APP + 1 ? "render"
                     : number == WM_APP + 2 ? "wake"
                                            : nullptr;
  char text[64];
  if (name) {
    std::snprintf(text, sizeof text, " %s %.0f;", name, count);
  } else {
    std::snprintf(text, sizeof text, " 0x%04lx %.0f;", number, count);
  }
  return text;
}

const char* met(bool yes) { return yes ? "yes" : "no"; }

kc::bench::Failures failures;

// The lines of the interface's log that say an exchange with the agent failed.
int failed_exchanges_logged(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  int failed = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("agent request failed") != std::string::npos ||
        line.find("agent rejected request") != std::string::npos) {
      ++failed;
    }
  }
  return failed;
}

// The interface's window closed as the user's close button does; then what
// its log says of its exchanges with the agent.
void end_interface(const Process& ui, const fs::path& log, const char* run) {
  if (!close_interface(ui)) failures.add("%s: the interface did not end when its window was closed", run);
  failures.count((std::string(run) + ": the interface's exchanges with the agent").c_str(),
                 failed_exchanges_logged(log));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: kc-bench-ui <kestal-core-loopback.exe> <kestal-ui.exe> <kc-bench-floor-d2d.exe> "
                 "<kc-bench-pages.exe> [results.md]\n");
    return 2;
  }
  const std::wstring agent_exe = kc::sys::to_wide(argv[1]);
  const std::wstring ui_exe = kc::sys::to_wide(argv[2]);
  const std::wstring floor_exe = kc::sys::to_wide(argv[3]);
  const std::wstring pages_exe = kc::sys::to_wide(argv[4]);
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
  const fs::path mark = root / "floor-frame.txt";
  const fs::path ui_log = root / "local" / "KESTAL Core" / "logs" / "ui.log";

  wchar_t only[4] = {};
  const bool pages_only = ::GetEnvironmentVariableW(L"KC_BENCH_UI_PAGES_ONLY", only, 4) == 1 && only[0] == L'1';

  kc::bench::Table table;
  table.row("## Interface");
  table.row("");
  table.row("%d starts each, one after another; working sets after %lld s on each page of kestal-ui, with its", kStarts,
            static_cast<long long>(kIdle.count()));
  table.row("agent connection. The Overview and Network pages are also measured in kc-bench-pages: the");
  table.row("interface's host with the real agent connection, one refresh a second, in a window of 1040 x 700");
  table.row("(the interface's and the floor's size). Here the network has only loopback, so the agent's samples");
  table.row("say \"no connection\" and a new one changes nothing on the page; network-connected is the same page");
  table.row("with the agent's samples replaced by a connected machine's whose figures change every second.");
  table.row("");

  std::vector<double> agent_starts;
  std::optional<Process> agent;
  for (int i = 0; i < kStarts; ++i) {
    agent.reset();
    const double started = kc::bench::now_us();
    auto started_agent = Process::start(agent_exe, L"--background");
    if (!started_agent) {
      failures.add("the agent did not start");
      return failures.report("kc-bench-ui");
    }
    agent.emplace(std::move(*started_agent));
    agent_starts.push_back(agent_ready_ms(*agent, started, *pipe));
    if (agent_starts.back() < 0) failures.add("agent start %d: its pipe never answered", i + 1);
  }

  double floor_start = -1, ui_start = -1, worst_above = -1, floor_set = -1;
  std::map<std::string, double> repaints;
  if (!pages_only) {
    table.row("| measure | median | max |");
    table.row("|---|---|---|");
    // The floor and the interface in turn, so that both see the same load.
    std::vector<double> ui_starts, floor_starts;
    for (int i = 0; i < kStarts; ++i) {
      double started = 0;
      auto floor = start_floor(floor_exe, mark, started);
      if (floor) floor_starts.push_back(first_frame_ms(*floor, started, mark));
      if (!floor || floor_starts.back() < 0) failures.add("floor start %d: no frame", i + 1);
      if (floor) close_floor(*floor);
      auto ui = start_ui(ui_exe, L"", record, started);
      if (ui) ui_starts.push_back(first_frame_ms(*ui, started, record));
      if (!ui || ui_starts.back() < 0) failures.add("interface start %d: no frame", i + 1);
      if (ui) end_interface(*ui, ui_log, "a start");
    }
    if (failures.any()) return failures.report("kc-bench-ui");
    const auto row = [&](const char* name, const std::vector<double>& samples) {
      const auto stats = kc::bench::stats_of(samples);
      table.row("| %s | %.0f ms | %.0f ms |", name, stats.median, *std::max_element(samples.begin(), samples.end()));
      return stats.median;
    };
    row("agent: process start to the first answered hello", agent_starts);
    floor_start = row("floor: process start to the first presented frame", floor_starts);
    ui_start = row("interface: process start to the first presented frame (Overview)", ui_starts);
    table.row("");

    // A minute on each page, the floor beside the first.
    struct PageFootprint {
      const char* page;
      double working_set = -1;
      double cpu_ms = -1;
    };
    std::vector<PageFootprint> footprints{
        {"overview", -1, -1}, {"optimizations", -1, -1}, {"network", -1, -1}, {"settings", -1, -1}};
    for (PageFootprint& page : footprints) {
      double started = 0;
      auto ui = start_ui(ui_exe, L"--page " + kc::sys::to_wide(page.page), record, started);
      if (!ui || first_frame_ms(*ui, started, record) < 0) {
        failures.add("%s page: the interface showed no frame", page.page);
        return failures.report("kc-bench-ui");
      }
      std::optional<Process> floor;
      if (floor_set < 0) {
        if (auto started_floor = start_floor(floor_exe, mark, started)) floor.emplace(std::move(*started_floor));
      }
      const double cpu_before = ui->cpu_seconds();
      std::this_thread::sleep_for(kIdle);
      page.working_set = ui->working_set_mb();
      page.cpu_ms = (ui->cpu_seconds() - cpu_before) * 1000.0;
      if (floor) {
        floor_set = floor->working_set_mb();
        close_floor(*floor);
      }
      end_interface(*ui, ui_log, page.page);
    }
    table.row(
        "| kestal-ui: working set after a minute on the page | MB | floor MB | above the floor MB | "
        "processor time in the minute |");
    table.row("|---|---|---|---|---|");
    table.row("| (floor: one Direct2D frame, then its message loop) | %.1f | %.1f | 0.0 | |", floor_set, floor_set);
    worst_above = 0;
    for (const PageFootprint& page : footprints) {
      worst_above = std::max(worst_above, page.working_set - floor_set);
      table.row("| %s | %.1f | %.1f | %.1f | %.0f ms |", page.page, page.working_set, floor_set,
                page.working_set - floor_set, page.cpu_ms);
    }
    table.row("");

    // The floor's one frame repainted once a second: what presenting a frame
    // costs here whatever it shows, beside which the refreshes' costs are read.
    const fs::path repaint_file = root / "floor-repaints.txt";
    ::SetEnvironmentVariableW(L"KC_BENCH_REPAINTS", std::to_wstring(kRepaints).c_str());
    ::SetEnvironmentVariableW(L"KC_BENCH_REPAINT_FIGURES", repaint_file.wstring().c_str());
    {
      double started = 0;
      if (auto floor = start_floor(floor_exe, mark, started)) (void)floor->wait((kRepaints + 60) * 1000);
    }
    ::SetEnvironmentVariableW(L"KC_BENCH_REPAINTS", nullptr);
    ::SetEnvironmentVariableW(L"KC_BENCH_REPAINT_FIGURES", nullptr);
    repaints = read_figures(repaint_file);
    if (figure(repaints, "repaint_median_us") < 0) failures.add("the floor's repaints: no figures");
  }

  // The pages with the real agent connection; the agent's processor time over the same minute.
  struct PageRun {
    const char* page;
    std::map<std::string, double> figures;
    double agent_cpu_ms = -1;
  };
  std::vector<PageRun> runs{{"overview", {}, -1}, {"network", {}, -1}, {"network-connected", {}, -1}};
  for (PageRun& run : runs) {
    const fs::path out = root / (std::string(run.page) + "-figures.txt");
    const std::wstring arguments =
        kc::sys::to_wide(run.page) + L" " + std::to_wstring(kIdle.count()) + L" \"" + out.wstring() + L"\"";
    auto pages = Process::start(pages_exe, arguments);
    if (!pages) {
      failures.add("kc-bench-pages did not start");
      return failures.report("kc-bench-ui");
    }
    // Without the kestal-ui runs the floor's footprint is taken beside the first page.
    std::optional<Process> floor;
    if (floor_set < 0) {
      double started = 0;
      if (auto started_floor = start_floor(floor_exe, mark, started)) floor.emplace(std::move(*started_floor));
    }
    // Its measured minute starts ten seconds in.
    std::this_thread::sleep_for(10s);
    const double agent_before = agent->cpu_seconds();
    const auto ended = pages->wait(static_cast<DWORD>((kIdle + 60s).count() * 1000));
    run.agent_cpu_ms = (agent->cpu_seconds() - agent_before) * 1000.0;
    run.figures = read_figures(out);
    if (ended != std::optional<DWORD>(0) || figure(run.figures, "exit") != 0) {
      failures.add("kc-bench-pages %s: did not end with 0", run.page);
    }
    if (figure(run.figures, "exchanges") <= 0) failures.add("kc-bench-pages %s: no exchange with the agent", run.page);
    failures.count((std::string("kc-bench-pages ") + run.page + ": exchanges with the agent").c_str(),
                   static_cast<long long>(figure(run.figures, "failed_exchanges")));
    if (figure(run.figures, "first_full_us") < 0) failures.add("kc-bench-pages %s: no frame with data", run.page);
    if (floor) {
      floor_set = floor->working_set_mb();
      close_floor(*floor);
    }
  }
  if (floor_set < 0) failures.add("the floor program: no working set");
  table.row(
      "| page (kc-bench-pages) | first full frame ms (build+layout / paint) | refresh frame ms, median "
      "(build+layout / paint) | refresh frames | ratio | working set MB | above the floor MB |");
  table.row("|---|---|---|---|---|---|---|");
  for (const PageRun& run : runs) {
    const auto& f = run.figures;
    table.row("| %s | %.1f (%.1f / %.1f) | %.1f (%.1f / %.1f) | %.0f | %.2f | %.1f | %.1f |", run.page,
              figure(f, "first_full_us") / 1000, figure(f, "first_render_us") / 1000,
              figure(f, "first_paint_us") / 1000, figure(f, "refresh_median_us") / 1000,
              figure(f, "refresh_render_median_us") / 1000, figure(f, "refresh_paint_median_us") / 1000,
              figure(f, "refresh_frames"), kc::bench::ratio(figure(f, "refresh_median_us"), figure(f, "first_full_us")),
              figure(f, "working_set_mb"), figure(f, "working_set_mb") - floor_set);
  }
  std::string exchanges;
  for (const PageRun& run : runs) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%s %.0f (failed: %.0f)", exchanges.empty() ? "" : "; ", run.page,
                  figure(run.figures, "exchanges"), figure(run.figures, "failed_exchanges"));
    exchanges += text;
  }
  table.row("");
  table.row("kc-bench-pages' exchanges with the agent: %s", exchanges.c_str());
  table.row("");
  table.row(
      "| page (kc-bench-pages), over %lld s | UI messages dispatched | per second | refreshes stored | renders | "
      "paints | processor time ms | agent's processor time ms |",
      static_cast<long long>(kIdle.count()));
  table.row("|---|---|---|---|---|---|---|---|");
  for (const PageRun& run : runs) {
    const auto& f = run.figures;
    const double seconds = figure(f, "measured_seconds");
    table.row("| %s | %.0f | %.1f | %.0f | %.0f | %.0f | %.0f | %.0f |", run.page, figure(f, "messages"),
              seconds > 0 ? figure(f, "messages") / seconds : -1.0, figure(f, "refreshes"), figure(f, "renders"),
              figure(f, "paints"), figure(f, "cpu_ms"), run.agent_cpu_ms);
  }
  table.row(
      "| cost of one frame | on the UI thread ms, median (paint, or build+layout and paint) | processor time "
      "per frame ms, every thread |");
  table.row("|---|---|---|");
  if (!pages_only) {
    table.row("| floor: its one frame repainted once a second, %d times | %.1f | %.0f |", kRepaints,
              figure(repaints, "repaint_median_us") / 1000, figure(repaints, "repaint_cpu_ms"));
  }
  for (const PageRun& run : runs) {
    const auto& f = run.figures;
    const double refreshes = figure(f, "refreshes");
    table.row("| %s: a refresh frame | %.1f | %.0f |", run.page, figure(f, "refresh_median_us") / 1000,
              refreshes > 0 ? figure(f, "cpu_ms") / refreshes : -1.0);
  }
  table.row("");
  for (const PageRun& run : runs) {
    std::string by_number;
    for (const auto& [name, count] : run.figures) {
      if (!name.starts_with("message_")) continue;
      by_number += fmt_message(std::stoul(name.substr(8)), count);
    }
    table.row("%s: messages taken by the UI thread in the minute, by number: %s", run.page, by_number.c_str());
  }
  table.row("");

  const auto& overview = runs[0].figures;
  const auto& network = runs[1].figures;
  const auto& connected = runs[2].figures;
  const double overview_ratio =
      kc::bench::ratio(figure(overview, "refresh_median_us"), figure(overview, "first_full_us"));
  const double network_ratio = kc::bench::ratio(figure(network, "refresh_median_us"), figure(network, "first_full_us"));
  const double connected_ratio =
      kc::bench::ratio(figure(connected, "refresh_median_us"), figure(connected, "first_full_us"));
  // The refresh's own messages: the runtime timer that starts the cycle, the
  // background's wake-up with its result, the posted render and the paint.
  // Beyond them the harness's own timer that ends the run fires once; what
  // the system sends (WM_NCHITTEST for the pointer's place) is counted apart.
  const double idle_seconds = figure(overview, "measured_seconds");
  const auto count = [&](UINT number) { return std::max(0.0, figure(overview, "message_" + std::to_string(number))); };
  const double own = count(WM_TIMER) + count(WM_APP + 1) + count(WM_APP + 2) + count(WM_PAINT);
  const double beyond = idle_seconds > 0 ? (own - 4 * figure(overview, "refreshes") - 1) / idle_seconds : -1;
  const double system_sent = idle_seconds > 0 ? (figure(overview, "messages") - own) / idle_seconds : -1;
  const double start_ratio = kc::bench::ratio(ui_start, floor_start);
  table.row("| goal | baseline | measured | goal | met |");
  table.row("|---|---|---|---|---|");
  if (!pages_only) {
    table.row("| interface's start to its first frame | floor program | %.2fx | <= 2x | %s |", start_ratio,
              met(start_ratio > 0 && start_ratio <= 2.0));
  }
  table.row(
      "| Overview: refresh frame next to its first full frame (median) | first full frame | %.2f | <= 0.25 | %s |",
      overview_ratio, met(overview_ratio > 0 && overview_ratio <= 0.25));
  table.row(
      "| Network page: new sample's frame next to its first full frame (median) | first full frame | %.2f | "
      "<= 0.25 | %s |",
      network_ratio, met(network_ratio > 0 && network_ratio <= 0.25));
  table.row(
      "| Network page, connected (stand-in samples that change every second): new sample's frame next to its "
      "first full frame (median) | first full frame | %.2f | <= 0.25 | %s |",
      connected_ratio, met(connected_ratio > 0 && connected_ratio <= 0.25));
  table.row(
      "| Overview: processor time over a minute, one refresh a second | the agent's in the same minute | %.0f ms "
      "vs %.0f ms | (reported) | |",
      figure(overview, "cpu_ms"), runs[0].agent_cpu_ms);
  table.row(
      "| UI thread wake-ups of its own per idle second beyond the refresh's four (timer, wake, render, paint) | "
      "none | %.2f | 0 | %s |",
      beyond, met(beyond > -0.05 && beyond < 0.05));
  table.row("| (the system's messages to the UI thread per idle second, WM_NCHITTEST and others) | | %.2f | | |",
            system_sent);
  if (!pages_only) {
    table.row("| working set after a minute, worst page (kestal-ui) | floor program | +%.1f MB | <= +16 MB | %s |",
              worst_above, met(worst_above <= 16.0));
  }
  double worst_page = 0;
  for (const PageRun& run : runs) worst_page = std::max(worst_page, figure(run.figures, "working_set_mb") - floor_set);
  table.row(
      "| working set after a minute, worst page of kc-bench-pages | floor program | +%.1f MB | "
      "<= +16 MB | %s |",
      worst_page, met(worst_page <= 16.0));
  table.row("");
  agent.reset();

  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (argc >= 6 && !failures.any()) table.append_to(argv[5]);
  return failures.report("kc-bench-ui");
}
