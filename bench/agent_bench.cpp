// The back end's cost against baselines measured in the same run:
//
//   kc-bench <kestal-core.exe> <kestal-core-loopback.exe> <kc-bench-floor.exe>
//            <kestal-core-service.exe> [results.md]
//
// 1. The real agent, headless: hello, snapshot and list_modules on its pipe
//    next to a bare named-pipe ping-pong of the same byte sizes (served in
//    this process, no protocol code); its working set against a program that
//    only runs a message loop; its processor time while idle as the product
//    idles, with no client (the window closed); as many client processes at
//    once as the agent serves (MAX_PIPE_CLIENTS); requests that it forwards to
//    the system service, with the service stopped and running.
// 2. The same agent built with a loopback internet target (the diagnostics
//    never probe anything outside this machine): net_sample polled every
//    second for a minute, with its footprint and processor time, then
//    net_sample exchanges next to the bare pipe.
// 3. The goals of the figures that have one, each with its baseline and
//    whether this run met it.
//
// The server drops a connection that sends nothing for CLIENT_FRAME_TIME, so
// after every stretch in which its own connection rests (the idle
// measurement, the other clients' run, the service's set-up) the benchmark
// opens a new one. Any measured exchange that fails
// fails the run: a line for each part on standard error, and exit code 1.
//
//   kc-bench --client <pipe> <seconds> <result file>
//
// One of the clients at once: connects, waits for the start signal (saying
// hello meanwhile, as the server drops a client that asks nothing for long),
// then alternates snapshot and list_modules and writes its count, failures
// and latencies.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_pipe.hpp"
#include "common.hpp"
#include "kc/agent/service_control.hpp"
#include "kc/engine/engine.hpp"
#include "kc/ipc/client.hpp"
#include "kc/ipc/frame.hpp"
#include "kc/ipc/pipe_name.hpp"
#include "kc/ipc/server.hpp"
#include "kc/modules/modules.hpp"
#include "kc/sys/text.hpp"

namespace {

using namespace kc::ipc;
using kc::bench::framed;
using kc::bench::now_us;
using kc::bench::open_bare;
using kc::bench::Process;
using kc::bench::ratio;
using kc::bench::read_body;
using kc::bench::Stats;
using kc::bench::stats_of;
using kc::bench::write_all;

constexpr int kExchanges = 1000;
constexpr int kClients = static_cast<int>(MAX_PIPE_CLIENTS);
constexpr int kClientSeconds = 10;
constexpr int kDiagnosticsSeconds = 60;
constexpr const wchar_t* kReadySemaphore = L"Local\\kc-bench-clients-ready";
constexpr const wchar_t* kGoEvent = L"Local\\kc-bench-clients-go";
constexpr const wchar_t* kServiceName = L"KESTALCoreService";
constexpr std::string_view kMachineModule = "delivery-optimization";

kc::bench::Table table;
kc::bench::Failures failures;

// The real client opens without waiting for a free instance; many clients at
// once need a few tries.
std::optional<IpcClient> open_agent(const std::string& pipe, int attempts = 300) {
  for (int k = 0; k < attempts; ++k) {
    if (auto client = open_client(pipe)) return std::move(*client);
    ::Sleep(50);
  }
  return std::nullopt;
}

bool answered(const std::expected<Response, IpcError>& reply) {
  return reply && !std::holds_alternative<Response::Error>(*reply);
}

class BarePipe {
public:
  BarePipe() : name_(L"\\\\.\\pipe\\kc-bench-bare-" + std::to_wstring(::GetCurrentProcessId())) {
    std::thread([name = name_] { kc::bench::serve_bare(name); }).detach();
    kept_ = open_bare(name_);
  }
  [[nodiscard]] const std::wstring& name() const noexcept { return name_; }

  // One exchange of these sizes on the kept connection, in microseconds.
  std::optional<double> exchange(std::size_t request, std::size_t reply) const {
    const std::string bytes = framed(request, static_cast<std::uint32_t>(reply));
    const double start = now_us();
    if (!write_all(kept_, bytes) || read_body(kept_).empty()) return std::nullopt;
    return now_us() - start;
  }

private:
  std::wstring name_;
  HANDLE kept_;
};

void exchange_header() {
  table.row(
      "| exchange | bytes req/reply | agent median us | agent p99 us | bare median us | bare p99 us | median ratio |");
  table.row("|---|---|---|---|---|---|---|");
}
void exchange_row(const char* name, std::size_t request, std::size_t reply, const Stats& agent, const Stats& bare) {
  table.row("| %s | %zu/%zu | %.1f | %.1f | %.1f | %.1f | %.2fx |", name, request, reply, agent.median, agent.p99,
            bare.median, bare.p99, ratio(agent.median, bare.median));
}

// The figures that have goals, gathered for the closing table.
struct Goals {
  double list_ratio = -1;
};
Goals goals;

// kExchanges requests back to back, each next to a bare exchange of its sizes;
// the failed ones of either.
int timed_exchanges(const char* name, IpcClient& client, const BarePipe& bare, const Request& request,
                    double* median_ratio = nullptr) {
  const std::size_t request_size = encode_request(request).size();
  std::size_t reply_size = 0;
  std::vector<double> agent, baseline;
  int failed = 0;
  for (int k = 0; k < kExchanges; ++k) {
    const double start = now_us();
    auto reply = send_request(client, request);
    agent.push_back(now_us() - start);
    if (!answered(reply)) {
      ++failed;
      continue;
    }
    reply_size = encode_response(*reply).size();
    if (auto took = bare.exchange(request_size, reply_size)) {
      baseline.push_back(*took);
    } else {
      ++failed;
    }
  }
  const Stats a = stats_of(agent), b = stats_of(baseline);
  exchange_row(name, request_size, reply_size, a, b);
  if (median_ratio != nullptr) *median_ratio = ratio(a.median, b.median);
  return failed;
}

// hello: a connection and its handshake, against a connection and one
// ping-pong of the hello's sizes; the failed ones of either.
int hello_exchanges(const std::string& pipe, const BarePipe& bare) {
  const std::size_t request = encode_request(Request::Hello{}).size();
  const std::size_t reply = encode_response(Response::Hello{PROTOCOL_VERSION, std::string(AGENT_VERSION)}).size();
  std::vector<double> agent, baseline;
  int failed = 0;
  for (int k = 0; k < 200; ++k) {
    double start = now_us();
    if (auto client = open_client(pipe)) {
      agent.push_back(now_us() - start);
    } else {
      ++failed;
    }
    start = now_us();
    HANDLE connection = open_bare(bare.name());
    if (connection != INVALID_HANDLE_VALUE &&
        write_all(connection, framed(request, static_cast<std::uint32_t>(reply))) && !read_body(connection).empty()) {
      baseline.push_back(now_us() - start);
    } else {
      ++failed;
    }
    if (connection != INVALID_HANDLE_VALUE) ::CloseHandle(connection);
  }
  exchange_row("hello (connect + handshake)", request, reply, stats_of(agent), stats_of(baseline));
  return failed;
}

double idle_cpu_percent(const Process& agent, int seconds) {
  const double cpu_before = agent.cpu_seconds();
  const double start = now_us();
  ::Sleep(static_cast<DWORD>(seconds) * 1000);
  const double wall = (now_us() - start) / 1e6;
  return 100.0 * (agent.cpu_seconds() - cpu_before) / wall;
}

std::wstring temp_file(const std::wstring& name) {
  std::wstring folder(MAX_PATH + 1, L'\0');
  folder.resize(::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder + name;
}

// --- the most clients at once ---------------------------------------------------

int run_client(const std::string& pipe, int seconds, const std::wstring& result_file) {
  std::ofstream out(std::filesystem::path(result_file), std::ios::binary | std::ios::trunc);
  HANDLE ready = ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, kReadySemaphore);
  HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, kGoEvent);
  auto client = open_agent(pipe, 600);
  if (ready != nullptr) ::ReleaseSemaphore(ready, 1, nullptr);
  bool went = false;
  for (int waited = 0; client && go != nullptr && waited < 120 && !went; ++waited) {
    went = ::WaitForSingleObject(go, 1000) == WAIT_OBJECT_0;
    if (!went && !send_request(*client, Request::Hello{PROTOCOL_VERSION})) client = open_agent(pipe, 100);
  }
  if (!client || !went) {
    out << "0 1\n";  // a client that never got to ask counts as one failed exchange
    return 1;
  }
  std::vector<double> latencies;
  int failed = 0;
  const double until = now_us() + seconds * 1e6;
  for (int k = 0; now_us() < until; ++k) {
    const Request request = k % 2 == 0 ? Request(Request::Snapshot{}) : Request(Request::ListModules{});
    const double start = now_us();
    auto reply = send_request(*client, request);
    latencies.push_back(now_us() - start);
    if (!answered(reply)) {
      ++failed;
      // A broken connection is opened again, as the interface would.
      if (!reply) client = open_agent(pipe, 100);
      if (!client) break;
    }
  }
  out << latencies.size() << ' ' << failed << '\n';
  for (double latency : latencies) out << latency << '\n';
  return 0;
}

// The failed exchanges, a client that never got to ask counting as one.
long long many_clients(const std::wstring& self, const std::string& pipe) {
  HANDLE ready = ::CreateSemaphoreW(nullptr, 0, kClients, kReadySemaphore);
  HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, kGoEvent);
  std::vector<Process> clients;
  std::vector<std::wstring> files;
  for (int k = 0; k < kClients; ++k) {
    files.push_back(temp_file(L"kc-bench-client-" + std::to_wstring(k) + L".txt"));
    const std::wstring arguments = L"--client \"" + kc::sys::to_wide(pipe) + L"\" " + std::to_wstring(kClientSeconds) +
                                   L" \"" + files.back() + L"\"";
    if (auto started = Process::start(self, arguments)) clients.push_back(std::move(*started));
  }
  int connected = 0;
  while (connected < static_cast<int>(clients.size()) && ::WaitForSingleObject(ready, 120'000) == WAIT_OBJECT_0)
    ++connected;
  const double start = now_us();
  ::SetEvent(go);
  for (const Process& client : clients) (void)client.wait(120'000);
  const double wall = (now_us() - start) / 1e6;

  std::vector<double> latencies;
  long long exchanges = 0, failed = kClients - static_cast<long long>(clients.size());
  for (const std::wstring& file : files) {
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    long long count = 0, failures = 0;
    if (!(in >> count >> failures)) {
      ++failed;
      continue;
    }
    exchanges += count;
    failed += failures;
    for (double latency; in >> latency;) latencies.push_back(latency);
    in.close();
    ::DeleteFileW(file.c_str());
  }
  const Stats stats = stats_of(latencies);
  table.row("| clients | seconds | exchanges/s | failed | median us | p99 us |");
  table.row("|---|---|---|---|---|---|");
  table.row("| %d processes, snapshot and list_modules in turn | %.1f | %.0f | %lld | %.1f | %.1f |", kClients, wall,
            static_cast<double>(exchanges) / wall, failed, stats.median, stats.p99);
  table.row("");
  ::CloseHandle(ready);
  ::CloseHandle(go);
  return failed;
}

// --- the system service -----------------------------------------------------

bool stop_service() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = ::OpenServiceW(manager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
  bool stopped = false;
  if (service != nullptr) {
    SERVICE_STATUS status{};
    (void)::ControlService(service, SERVICE_CONTROL_STOP, &status);
    for (int k = 0; k < 300; ++k) {
      if (::QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED) {
        stopped = true;
        break;
      }
      ::Sleep(50);
    }
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return stopped;
}

std::optional<DWORD> run_and_wait(const std::wstring& exe, const std::wstring& arguments) {
  auto process = Process::start(exe, arguments);
  if (!process) return std::nullopt;
  return process->wait(120'000);
}

void service_requests(const std::string& pipe, const BarePipe& bare, const std::wstring& service_exe) {
  if (run_and_wait(service_exe, L"--install") != std::optional<DWORD>(0)) {
    table.row("system service: the set-up failed; not measured");
    table.row("");
    failures.add("the system service's set-up failed");
    return;
  }
  // Opened after the set-up, however long that took.
  auto client = open_agent(pipe);
  if (!client) {
    failures.add("the agent's pipe did not answer after the service's set-up");
    (void)run_and_wait(service_exe, L"--uninstall");
    return;
  }
  const Request apply = Request::Apply{std::string(kMachineModule)};
  const Request revert = Request::Revert{std::string(kMachineModule)};
  std::vector<double> cold, warm, baseline;
  int failed = 0;
  const auto timed = [&](const Request& request, std::vector<double>& into) {
    const double start = now_us();
    auto reply = send_request(*client, request);
    into.push_back(now_us() - start);
    if (!answered(reply)) ++failed;
    if (auto took = bare.exchange(encode_request(request).size(), reply ? encode_response(*reply).size() : 16)) {
      baseline.push_back(*took);
    } else {
      ++failed;
    }
  };
  for (int round = 0; round < 5; ++round) {
    if (!stop_service()) ++failed;
    timed(apply, cold);
    timed(revert, warm);
  }
  for (int round = 0; round < 50; ++round) {
    timed(apply, warm);
    timed(revert, warm);
  }
  (void)stop_service();
  const bool removed = run_and_wait(service_exe, L"--uninstall") == std::optional<DWORD>(0);
  const Stats c = stats_of(cold), w = stats_of(warm), b = stats_of(baseline);
  table.row("| forwarded apply/revert of %.*s | median us | p99 us | ratio to running |",
            static_cast<int>(kMachineModule.size()), kMachineModule.data());
  table.row("|---|---|---|---|");
  table.row("| service stopped (start, pipe, hello, apply), %zu times | %.1f | %.1f | %.1fx |", cold.size(), c.median,
            c.p99, ratio(c.median, w.median));
  table.row("| service running, %zu times | %.1f | %.1f | 1.0x |", warm.size(), w.median, w.p99);
  table.row("| bare pipe of the same sizes | %.1f | %.1f | %.2fx |", b.median, b.p99, ratio(b.median, w.median));
  table.row("");
  table.row("failed forwarded requests: %d; service removed afterwards: %s", failed, removed ? "yes" : "no");
  table.row("");
  failures.count("forwarded requests (or the service's stop, or their bare baseline)", failed);
  if (!removed) failures.add("the system service's removal afterwards failed");
}

// --- where list_modules spends its time ----------------------------------------

// The calls that one list_modules makes, timed one by one in this process:
// the service manager's state of the system service, each module's probe,
// then the encoding of the agent's reply into its frame.
void list_modules_parts(const Response& reply) {
  const auto median_of = [](auto&& call) {
    std::vector<double> samples;
    for (int k = 0; k < 200; ++k) {
      const double start = now_us();
      call();
      samples.push_back(now_us() - start);
    }
    return stats_of(samples).median;
  };
  table.row("| part of one list_modules | median us |");
  table.row("|---|---|");
  double total = median_of([] { (void)kc::agent::windows_service_control().installed(); });
  table.row("| system service installed? (unchanged service database: one wait) | %.1f |", total);
  for (const auto scope : {kc::module_api::Scope::User, kc::module_api::Scope::System}) {
    for (const auto& module : kc::modules::modules_for_scope(scope)) {
      const double took = median_of([&] { (void)kc::engine::probe_state(*module); });
      total += took;
      table.row("| probe %s | %.1f |", module->id().c_str(), took);
    }
  }
  std::size_t bytes = 0;
  const double encoding = median_of([&] {
    // As the pipe server makes it.
    std::string frame(FRAME_HEADER_BYTES, '\0');
    frame.reserve(FRAME_HEADER_BYTES + 128);
    encode_response(frame, reply);
    bytes = frame.size() - FRAME_HEADER_BYTES;
  });
  total += encoding;
  table.row("| encoding the reply (%zu bytes) | %.1f |", bytes, encoding);
  table.row("| sum | %.1f |", total);
  table.row("| (the service manager's full answer, asked after a change: three calls) | %.1f |",
            median_of([] { (void)kc::agent::windows_service_control().query_state(); }));
  table.row("");
}

// --- the two agents -----------------------------------------------------------

struct Footprint {
  double at_start = -1;
  double after_1000 = -1;
  double after_10000 = -1;
  double with_diagnostics = -1;
  double floor = -1;
  double floor_with_dlls = -1;
};

std::optional<Process> start_agent(const std::wstring& exe, const std::string& pipe, std::optional<IpcClient>& client) {
  auto agent = Process::start(exe, L"--headless --background");
  if (!agent) return std::nullopt;
  client = open_agent(pipe);
  if (!client) return std::nullopt;
  ::Sleep(1000);  // past its start-up work
  return agent;
}

bool real_agent(const std::wstring& agent_exe, const std::wstring& self, const std::wstring& service_exe,
                const std::string& pipe, const BarePipe& bare, Footprint& footprint) {
  std::optional<IpcClient> client;
  auto agent = start_agent(agent_exe, pipe, client);
  if (!agent) {
    std::fprintf(stderr, "the agent did not start or its pipe never answered\n");
    return false;
  }
  footprint.at_start = agent->working_set_mb();

  exchange_header();
  int failed = hello_exchanges(pipe, bare);
  failed += timed_exchanges("snapshot", *client, bare, Request::Snapshot{});
  failed += timed_exchanges("list_modules", *client, bare, Request::ListModules{}, &goals.list_ratio);
  table.row("");
  table.row("failed agent exchanges: %d", failed);
  table.row("");
  failures.count("agent exchanges (or their bare baseline)", failed);

  footprint.after_1000 = agent->working_set_mb();
  int growth_failed = 0;
  for (int k = 0; k < 9000; ++k) {
    if (!answered(send_request(*client, Request::ListModules{}))) ++growth_failed;
  }
  footprint.after_10000 = agent->working_set_mb();
  failures.count("list_modules between the footprints", growth_failed);

  // As the product idles: the window closed, nothing connected.
  client.reset();
  table.row("agent CPU idle, no client connected: %.3f %% of one core over 10 s", idle_cpu_percent(*agent, 10));
  table.row("");
  client = open_agent(pipe);
  std::optional<Response> listed;
  if (client) {
    if (auto reply = send_request(*client, Request::ListModules{}); answered(reply)) listed = std::move(*reply);
  }
  if (listed) {
    list_modules_parts(*listed);
  } else {
    failures.add("list_modules after the idle measurement failed");
  }
  client.reset();  // its place is for the clients

  failures.count("the clients' exchanges", many_clients(self, pipe));
  service_requests(pipe, bare, service_exe);
  return true;
}

bool loopback_agent(const std::wstring& agent_exe, const std::string& pipe, const BarePipe& bare,
                    Footprint& footprint) {
  std::optional<IpcClient> client;
  auto agent = start_agent(agent_exe, pipe, client);
  if (!agent) {
    std::fprintf(stderr, "the loopback-target agent did not start or its pipe never answered\n");
    return false;
  }
  // As the interface's network page polls: once a second.
  int failed = 0;
  const double cpu_before = agent->cpu_seconds();
  const double start = now_us();
  std::optional<Response> last;
  for (int second = 0; second < kDiagnosticsSeconds; ++second) {
    auto reply = send_request(*client, Request::NetSample{});
    if (answered(reply)) {
      last = std::move(*reply);
    } else {
      ++failed;
    }
    ::Sleep(1000);
  }
  const double wall = (now_us() - start) / 1e6;
  const double cpu = 100.0 * (agent->cpu_seconds() - cpu_before) / wall;
  footprint.with_diagnostics = agent->working_set_mb();

  // What the diagnostics had measured by then: they ran, and only on this machine.
  std::string measured = "no sample";
  if (const auto* net = last ? std::get_if<Response::Net>(&*last) : nullptr) {
    measured = net->sample.connection ? "connection " + net->sample.connection->adapter : "no connection";
    for (const TargetStats& target : net->sample.targets) {
      measured += ", " + std::string(target_role_word(target.role)) + " " + target.address + ": " +
                  std::to_string(target.samples) + " samples";
    }
  }
  table.row("diagnostics after a minute: %s", measured.c_str());
  table.row("");
  exchange_header();
  failed += timed_exchanges("net_sample (diagnostics running)", *client, bare, Request::NetSample{});
  table.row("");
  table.row(
      "agent CPU with the diagnostics running: %.3f %% of one core over %.0f s (net_sample once a second; "
      "failed: %d)",
      cpu, wall, failed);
  table.row("");
  failures.count("net_sample exchanges (or their bare baseline)", failed);
  return true;
}

double floor_working_set(const std::wstring& floor_exe) {
  auto floor = Process::start(floor_exe, L"");
  if (!floor) return -1;
  ::WaitForInputIdle(floor->handle(), 5000);
  ::Sleep(1000);
  return floor->working_set_mb();
}

void footprint_rows(const Footprint& footprint) {
  const auto line = [&](const char* name, double agent) {
    table.row("| %s | %.1f | %.1f | %.1f |", name, agent, footprint.floor, agent - footprint.floor);
  };
  table.row("| working set | agent MB | floor MB | above floor MB |");
  table.row("|---|---|---|---|");
  table.row("| (floor with the agent's system libraries) | %.1f | %.1f | %.1f |", footprint.floor_with_dlls,
            footprint.floor, footprint.floor_with_dlls - footprint.floor);
  line("after start", footprint.at_start);
  line("after ~1000 list_modules", footprint.after_1000);
  line("after ~10000 list_modules", footprint.after_10000);
  line("diagnostics running for a minute", footprint.with_diagnostics);
  table.row("");
}

void goal_rows(const Footprint& footprint) {
  const auto met = [](bool yes) { return yes ? "yes" : "no"; };
  const double at_start = footprint.at_start - footprint.floor;
  const double with_diagnostics = footprint.with_diagnostics - footprint.floor;
  const double growth = footprint.after_10000 - footprint.after_1000;
  table.row("| goal | baseline | measured | goal | met |");
  table.row("|---|---|---|---|---|");
  table.row("| list_modules next to a bare pipe exchange of the same sizes (median) | bare pipe | %.2fx | <= 3x | %s |",
            goals.list_ratio, met(goals.list_ratio > 0 && goals.list_ratio <= 3.0));
  table.row("| working set after start | message-loop floor | +%.1f MB | <= +6 MB | %s |", at_start,
            met(at_start <= 6.0));
  table.row("| working set with the diagnostics running for a minute | message-loop floor | +%.1f MB | <= +8 MB | %s |",
            with_diagnostics, met(with_diagnostics <= 8.0));
  table.row("| working set growth from ~1000 to ~10000 list_modules | after ~1000 | %+.1f MB | none | %s |", growth,
            met(growth < 0.1));
  table.row("");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--client") {
    return run_client(argv[2], std::atoi(argv[3]), kc::sys::to_wide(argv[4]));
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: kc-bench <kestal-core.exe> <kestal-core-loopback.exe> <kc-bench-floor.exe> "
                 "<kestal-core-service.exe> [results.md]\n");
    return 2;
  }
  const auto pipe = current_agent_pipe_name();
  if (!pipe) return 1;
  std::wstring self(MAX_PATH * 4, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));

  const BarePipe bare;
  Footprint footprint;
  const bool measured =
      real_agent(kc::sys::to_wide(argv[1]), self, kc::sys::to_wide(argv[4]), *pipe, bare, footprint) &&
      loopback_agent(kc::sys::to_wide(argv[2]), *pipe, bare, footprint);
  const std::wstring floor_exe = kc::sys::to_wide(argv[3]);
  footprint.floor = floor_working_set(floor_exe);
  // Beside the floor: the same with the agent's system libraries.
  const std::wstring floor_folder = floor_exe.substr(0, floor_exe.find_last_of(L"\\/") + 1);
  footprint.floor_with_dlls = floor_working_set(floor_folder + L"kc-bench-floor-dlls.exe");
  footprint_rows(footprint);
  goal_rows(footprint);

  if (!measured) failures.add("an agent did not start or its pipe never answered");
  if (argc >= 6 && !failures.any()) table.append_to(argv[5]);
  std::fflush(stdout);
  std::_Exit(failures.report("kc-bench"));  // the bare server's threads never end
}
