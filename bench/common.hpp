// What the benchmark programs share: a microsecond clock, the median and p99
// of a series, processes started and ended, their working set and processor
// time, the table that is printed and appended to the results file, and the
// failures that keep a run's figures out of it.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kc::bench {

inline double now_us() {
  static const double ticks_per_us = [] {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1e6;
  }();
  LARGE_INTEGER ticks;
  ::QueryPerformanceCounter(&ticks);
  return static_cast<double>(ticks.QuadPart) / ticks_per_us;
}

struct Stats {
  double median = 0;
  double p99 = 0;
};

inline Stats stats_of(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

inline double ratio(double measured, double baseline) { return baseline > 0 ? measured / baseline : 0.0; }

// A process's working set in MB and its processor time in seconds (kernel and
// user); negative when they cannot be read.
inline double working_set_mb(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(process, &counters, sizeof counters)) return -1;
  return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

// Wine: the processor time that Linux counts for the process (every thread
// it ever had, the graphics driver's own included), found by its program's
// path among the command lines in /proc; negative elsewhere, or when no
// process or more than one runs that program.
inline double linux_cpu_seconds(HANDLE process) {
  wchar_t image[MAX_PATH];
  DWORD length = MAX_PATH;
  if (!::QueryFullProcessImageNameW(process, 0, image, &length)) return -1;
  std::string path;
  for (DWORD i = 0; i < length; ++i) path += image[i] == L'\\' ? '/' : static_cast<char>(image[i]);
  if (path.size() < 2 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':') return -1;
  path.erase(0, 2);  // drive Z: maps /
  WIN32_FIND_DATAW found;
  HANDLE listing = ::FindFirstFileW(L"Z:\\proc\\*", &found);
  if (listing == INVALID_HANDLE_VALUE) return -1;
  double seconds = -1;
  int matches = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    const std::wstring folder = L"Z:\\proc\\" + name + L"\\";
    std::ifstream command_line(std::filesystem::path(folder + L"cmdline"), std::ios::binary);
    std::string first;
    std::getline(command_line, first, '\0');
    if (first != path) continue;
    std::ifstream stat(std::filesystem::path(folder + L"stat"), std::ios::binary);
    std::string line;
    std::getline(stat, line);
    const auto after_name = line.rfind(')');
    if (after_name == std::string::npos) continue;
    // After the name: state and ten more fields, then user and system time in ticks of 1/100 s.
    std::istringstream fields(line.substr(after_name + 1));
    std::string skipped;
    for (int i = 0; i < 11; ++i) fields >> skipped;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) continue;
    seconds = static_cast<double>(user + system) / 100.0;
    ++matches;
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
  return matches == 1 ? seconds : -1;
}

inline double cpu_seconds(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
  const auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  const double own = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
  if (process == ::GetCurrentProcess()) return own;
  // Wine: GetProcessTimes of another process leaves out most of its time.
  const double counted = linux_cpu_seconds(process);
  return counted >= 0 ? counted : own;
}

// A started process; ended by TerminateProcess when dropped unless it ended itself.
class Process {
public:
  static std::optional<Process> start(const std::wstring& exe, const std::wstring& arguments) {
    std::wstring command = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      return std::nullopt;
    }
    ::CloseHandle(info.hThread);
    return Process(info.hProcess);
  }

  Process(Process&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Process& operator=(Process&&) = delete;
  ~Process() {
    if (handle_ == nullptr) return;
    if (::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(handle_, 0);
      ::WaitForSingleObject(handle_, 5000);
    }
    ::CloseHandle(handle_);
  }

  [[nodiscard]] HANDLE handle() const noexcept { return handle_; }

  // The exit code once it ends within the budget; nothing otherwise.
  std::optional<DWORD> wait(DWORD budget_ms) const {
    if (::WaitForSingleObject(handle_, budget_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(handle_, &code);
    return code;
  }

  [[nodiscard]] double working_set_mb() const { return kc::bench::working_set_mb(handle_); }
  [[nodiscard]] double cpu_seconds() const { return kc::bench::cpu_seconds(handle_); }

private:
  explicit Process(HANDLE handle) noexcept : handle_(handle) {}
  HANDLE handle_;
};

// One line of text from a printf format, cut at 511 bytes.
template <typename... Values>
std::string line_of(const char* format, Values... values) {
  char line[512];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// Rows printed as they come and kept for the results file.
class Table {
public:
  template <typename... Values>
  void row(const char* format, Values... values) {
    const std::string line = line_of(format, values...);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    text_ += line;
    text_ += '\n';
  }

  void append_to(const char* path) const {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text_;
  }

private:
  std::string text_;
};

// What failed in a run (an exchange that was measured, a program that did not
// start or answer): a figure beside it would stand for something that did not
// happen. Each is a line on standard error at the end, and the program exits
// with 1, so that neither the tables nor the results file take such a run.
class Failures {
public:
  template <typename... Values>
  void add(const char* format, Values... values) {
    lines_.push_back(line_of(format, values...));
  }
  // The exchanges that failed of a part, when any did.
  void count(const char* what, long long failed) {
    if (failed > 0) add("%s: %lld failed", what, failed);
  }
  [[nodiscard]] bool any() const { return !lines_.empty(); }
  // 0 when nothing failed; otherwise 1, after a line for each failure.
  [[nodiscard]] int report(const char* program) const {
    for (const std::string& line : lines_) std::fprintf(stderr, "%s: FAILED: %s\n", program, line.c_str());
    if (any()) std::fprintf(stderr, "%s: the run failed; its figures are not results\n", program);
    std::fflush(stderr);
    return any() ? 1 : 0;
  }

private:
  std::vector<std::string> lines_;
};

}  // namespace kc::bench
