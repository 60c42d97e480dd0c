// The back end's cost against baselines measured in the same run:
//
//   kc-bench <kestal-core.exe> <kc-bench-floor.exe> [results.md]
//
// Starts the real agent headless, times hello, snapshot and list_modules on
// its pipe next to a bare named-pipe ping-pong of the same byte sizes (served
// in this process, no protocol code), then its working set against a program
// that only runs a message loop, and its processor time while idle.
#include <windows.h>
// after windows.h, which it needs
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kc/ipc/client.hpp"
#include "kc/ipc/pipe_name.hpp"
#include "kc/sys/text.hpp"

namespace {

using namespace kc::ipc;

double now_us() {
  static const double ticks = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1e6;
  }();
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / ticks;
}

struct Stats {
  double median = 0, p99 = 0;
};
Stats stats_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

bool read_all(HANDLE pipe, void* data, DWORD size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    DWORD got = 0;
    if (!::ReadFile(pipe, p, size, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}
bool write_all(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  return ::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}
std::string framed(std::size_t size, std::uint32_t reply_size = 0) {
  std::string out(4 + size, 'x');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>((size >> (8 * k)) & 0xFF);
  // The bare server answers with as many bytes as the request asks for.
  for (int k = 0; k < 4 && 4 + k < static_cast<int>(out.size()); ++k)
    out[4 + k] = static_cast<char>((reply_size >> (8 * k)) & 0xFF);
  return out;
}
std::string read_body(HANDLE pipe) {
  std::uint32_t n = 0;
  if (!read_all(pipe, &n, 4)) return {};
  std::string body(n, '\0');
  if (!read_all(pipe, body.data(), n)) return {};
  return body;
}

void bare_serve(std::wstring name) {
  for (;;) {
    HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      ::CloseHandle(pipe);
      continue;
    }
    std::thread([pipe] {
      for (;;) {
        const std::string body = read_body(pipe);
        if (body.size() < 4) break;
        std::uint32_t reply = 0;
        for (int k = 0; k < 4; ++k) reply |= static_cast<std::uint32_t>(static_cast<unsigned char>(body[k])) << (8 * k);
        if (!write_all(pipe, framed(reply))) break;
      }
      ::CloseHandle(pipe);
    }).detach();
  }
}

HANDLE open_bare(const std::wstring& name) {
  for (int k = 0; k < 200; ++k) {
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    ::WaitNamedPipeW(name.c_str(), 50);
  }
  return INVALID_HANDLE_VALUE;
}

std::optional<IpcClient> open_agent(const std::string& pipe) {
  for (int k = 0; k < 300; ++k) {
    if (auto c = open_client(pipe)) return std::move(*c);
    ::Sleep(50);
  }
  return std::nullopt;
}

double working_set_mb(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!::K32GetProcessMemoryInfo(process, &counters, sizeof(counters))) return -1;
  return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

double cpu_seconds(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
  const auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

std::optional<PROCESS_INFORMATION> start(const std::wstring& exe, const std::wstring& args) {
  std::wstring command = L"\"" + exe + L"\" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return std::nullopt;
  return info;
}

void stop(PROCESS_INFORMATION& info) {
  ::TerminateProcess(info.hProcess, 0);
  ::WaitForSingleObject(info.hProcess, 5000);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
}

std::string table;
void row(const char* format, auto... values) {
  char line[256];
  std::snprintf(line, sizeof line, format, values...);
  std::printf("%s\n", line);
  std::fflush(stdout);
  table += line;
  table += '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kc-bench <kestal-core.exe> <kc-bench-floor.exe> [results.md]\n");
    return 2;
  }
  const std::wstring agent_exe = kc::sys::to_wide(argv[1]);
  const std::wstring floor_exe = kc::sys::to_wide(argv[2]);
  constexpr int kExchanges = 1000;

  auto pipe = current_agent_pipe_name();
  if (!pipe) return 1;
  auto agent = start(agent_exe, L"--headless --background");
  if (!agent) {
    std::fprintf(stderr, "cannot start the agent\n");
    return 1;
  }
  auto client = open_agent(*pipe);
  if (!client) {
    std::fprintf(stderr, "the agent's pipe never answered\n");
    stop(*agent);
    return 1;
  }
  ::Sleep(1000);  // past its start-up work
  const double ws_start = working_set_mb(agent->hProcess);

  const std::wstring bare_name = L"\\\\.\\pipe\\kc-bench-bare-" + std::to_wstring(::GetCurrentProcessId());
  std::thread([bare_name] { bare_serve(bare_name); }).detach();

  // Real sizes of each exchange, taken from the agent's own replies.
  const auto snapshot_reply = send_request(*client, Request::Snapshot{});
  const auto modules_reply = send_request(*client, Request::ListModules{});
  if (!snapshot_reply || !modules_reply) {
    std::fprintf(stderr, "the agent did not answer snapshot / list_modules\n");
    stop(*agent);
    return 1;
  }
  const std::size_t hello_req = encode_request(Request::Hello{}).size();
  const std::size_t hello_rep = encode_response(Response::Hello{PROTOCOL_VERSION, std::string(AGENT_VERSION)}).size();
  const std::size_t snap_req = encode_request(Request::Snapshot{}).size();
  const std::size_t snap_rep = encode_response(*snapshot_reply).size();
  const std::size_t mod_req = encode_request(Request::ListModules{}).size();
  const std::size_t mod_rep = encode_response(*modules_reply).size();

  row("| exchange | bytes req/reply | agent median us | agent p99 us | bare median us | bare p99 us | median ratio |");
  row("|---|---|---|---|---|---|---|");
  const auto report = [&](const char* name, std::size_t rq, std::size_t rp, const Stats& a, const Stats& b) {
    row("| %s | %zu/%zu | %.1f | %.1f | %.1f | %.1f | %.2fx |", name, rq, rp, a.median, a.p99, b.median, b.p99,
        b.median > 0 ? a.median / b.median : 0.0);
  };

  // hello: a connection and its handshake, against a connection and one
  // ping-pong of the hello's sizes.
  {
    std::vector<double> a, b;
    for (int k = 0; k < 200; ++k) {
      double t = now_us();
      auto c = open_client(*pipe);
      if (c) a.push_back(now_us() - t);
      t = now_us();
      HANDLE h = open_bare(bare_name);
      if (h == INVALID_HANDLE_VALUE) continue;
      if (write_all(h, framed(hello_req, static_cast<std::uint32_t>(hello_rep))) && !read_body(h).empty())
        b.push_back(now_us() - t);
      ::CloseHandle(h);
    }
    report("hello (connect + handshake)", hello_req, hello_rep, stats_of(a), stats_of(b));
  }
  HANDLE bare = open_bare(bare_name);
  int failed = 0;
  const auto exchange = [&](const char* name, const Request& request, std::size_t rq, std::size_t rp) {
    std::vector<double> a, b;
    const std::string bare_request = framed(rq, static_cast<std::uint32_t>(rp));
    for (int k = 0; k < kExchanges; ++k) {
      double t = now_us();
      auto reply = send_request(*client, request);
      a.push_back(now_us() - t);
      if (!reply || std::holds_alternative<Response::Error>(*reply)) ++failed;
      t = now_us();
      if (write_all(bare, bare_request) && !read_body(bare).empty()) b.push_back(now_us() - t);
    }
    report(name, rq, rp, stats_of(a), stats_of(b));
  };
  exchange("snapshot", Request::Snapshot{}, snap_req, snap_rep);
  exchange("list_modules", Request::ListModules{}, mod_req, mod_rep);
  row("");
  row("failed agent exchanges: %d", failed);
  row("");

  // Footprint: 2 list_modules so far above plus the 1000 timed ones.
  const double ws_1000 = working_set_mb(agent->hProcess);
  for (int k = 0; k < 9000; ++k) (void)send_request(*client, Request::ListModules{});
  const double ws_10000 = working_set_mb(agent->hProcess);
  double ws_floor = -1;
  if (auto floor = start(floor_exe, L"")) {
    ::WaitForInputIdle(floor->hProcess, 5000);
    ::Sleep(1000);
    ws_floor = working_set_mb(floor->hProcess);
    stop(*floor);
  }
  row("| working set | agent MB | floor MB | above floor MB |");
  row("|---|---|---|---|");
  row("| after start | %.1f | %.1f | %.1f |", ws_start, ws_floor, ws_start - ws_floor);
  row("| after ~1000 list_modules | %.1f | %.1f | %.1f |", ws_1000, ws_floor, ws_1000 - ws_floor);
  row("| after ~10000 list_modules | %.1f | %.1f | %.1f |", ws_10000, ws_floor, ws_10000 - ws_floor);
  row("");

  // Idle: no client talks to it.
  {
    const double c0 = cpu_seconds(agent->hProcess);
    const double t0 = now_us();
    ::Sleep(10000);
    const double c1 = cpu_seconds(agent->hProcess);
    const double wall = (now_us() - t0) / 1e6;
    row("agent CPU idle: %.3f %% of one core over %.1f s", 100.0 * (c1 - c0) / wall, wall);
  }
  stop(*agent);

  if (argc >= 4) {
    std::ofstream out(argv[3], std::ios::binary | std::ios::app);
    out << table;
  }
  std::_Exit(0);  // the bare server's threads never end
}
