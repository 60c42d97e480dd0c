// Load and latency of the pipe protocol, against a bare pipe ping-pong of the
// same sizes written without any protocol code.
//
//   kc-ipc-bench [clients] [exchanges per client]
//
// The server runs in this process (serve_pipe with a trivial handler, or a
// bare accept loop); each client is a process of its own (this executable
// again, "--client"), which says hello and then alternates snapshot and
// list_modules, timing every round trip. All clients start together on a
// named event. Prints median and p99 round trip, exchanges per second, the
// failed exchanges, and the protocol-to-bare ratios (exchanges per second as
// bare over protocol, so that every ratio reads as the protocol's cost).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_pipe.hpp"
#include "common.hpp"
#include "kc/ipc/client.hpp"
#include "kc/ipc/pipe_stream.hpp"
#include "kc/ipc/server.hpp"
#include "kc/sys/text.hpp"

namespace {

using namespace kc::ipc;
using kc::bench::framed;
using kc::bench::now_us;
using kc::bench::read_body;
using kc::bench::write_all;

// Eight module rows, about the size of the real list.
Response::Modules module_list() {
  Response::Modules reply;
  for (int k = 0; k < 8; ++k) {
    reply.modules.push_back(
        {"module-" + std::to_string(k),
         "modules.some_module.title",
         "modules.some_module.description",
         {kc::module_api::Scope::User, kc::module_api::Tier::Recommended, kc::module_api::Evidence::A,
          kc::module_api::Effect::Immediate, kc::module_api::Category::System},
         kc::module_api::ModuleState::Inactive});
  }
  return reply;
}

const Response kSnapshot = Response::Snapshot{{12.5f, 8'000'000'000, 16'000'000'000, 50'000'000}};
const Response kModules = module_list();

class TrivialHandler final : public RequestHandler {
public:
  Response handle_request(Request request) const override {
    if (std::holds_alternative<Request::ListModules>(request)) return kModules;
    return kSnapshot;
  }
};

// One client process: connect, wait for the start, then time each exchange.
int run_client(const std::string& mode, const std::string& pipe, int exchanges, const std::string& out_path) {
  const std::wstring name = kc::sys::to_wide(pipe);
  std::vector<float> times;
  int failures = 0;
  HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, L"Local\\kc-ipc-bench-go");
  if (mode == "proto") {
    std::optional<IpcClient> client;
    for (int k = 0; k < 2000 && !client; ++k) {
      auto c = open_client(pipe);
      if (c) {
        client.emplace(std::move(*c));
      } else {
        ::WaitNamedPipeW(name.c_str(), 50);
      }
    }
    if (!client) return 200;
    ::WaitForSingleObject(go, 60000);
    for (int k = 0; k < exchanges; ++k) {
      const Request request = k % 2 == 0 ? Request(Request::Snapshot{}) : Request(Request::ListModules{});
      const double start = now_us();
      auto reply = send_request(*client, request);
      times.push_back(static_cast<float>(now_us() - start));
      if (!reply || std::holds_alternative<Response::Error>(*reply)) ++failures;
    }
  } else {
    HANDLE pipe_handle = INVALID_HANDLE_VALUE;
    for (int k = 0; k < 2000 && pipe_handle == INVALID_HANDLE_VALUE; ++k) {
      pipe_handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (pipe_handle == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(name.c_str(), 50);
    }
    if (pipe_handle == INVALID_HANDLE_VALUE) return 200;
    // The hello's sizes, as the protocol client sends it.
    const auto hello_reply = encode_response(Response::Hello{PROTOCOL_VERSION, std::string(AGENT_VERSION)}).size();
    (void)write_all(pipe_handle,
                    framed(encode_request(Request::Hello{}).size(), static_cast<std::uint32_t>(hello_reply)));
    (void)read_body(pipe_handle);
    const std::string snapshot = framed(encode_request(Request::Snapshot{}).size(),
                                        static_cast<std::uint32_t>(encode_response(kSnapshot).size()));
    const std::string list = framed(encode_request(Request::ListModules{}).size(),
                                    static_cast<std::uint32_t>(encode_response(kModules).size()));
    ::WaitForSingleObject(go, 60000);
    for (int k = 0; k < exchanges; ++k) {
      const double start = now_us();
      const bool ok = write_all(pipe_handle, k % 2 == 0 ? snapshot : list) && !read_body(pipe_handle).empty();
      times.push_back(static_cast<float>(now_us() - start));
      if (!ok) ++failures;
    }
    ::CloseHandle(pipe_handle);
  }
  std::ofstream out(out_path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(times.data()), static_cast<std::streamsize>(times.size() * sizeof(float)));
  return failures;
}

std::wstring self_path() {
  wchar_t buffer[MAX_PATH];
  ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return buffer;
}

struct Figures {
  double median = 0, p99 = 0, per_second = 0;
  int failures = 0;
};

Figures run_phase(const std::string& mode, const std::string& pipe, int clients, int exchanges) {
  HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, L"Local\\kc-ipc-bench-go");
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  std::vector<PROCESS_INFORMATION> children;
  std::vector<std::string> outputs;
  for (int k = 0; k < clients; ++k) {
    const std::string out = kc::sys::to_utf8(temp) + "kc-ipc-bench-" + std::to_string(::GetCurrentProcessId()) + "-" +
                            mode + "-" + std::to_string(k);
    outputs.push_back(out);
    std::wstring command = L"\"" + self_path() + L"\" --client " + kc::sys::to_wide(mode) + L" " +
                           kc::sys::to_wide(pipe) + L" " + std::to_wstring(exchanges) + L" \"" + kc::sys::to_wide(out) +
                           L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      children.push_back(info);
    }
  }
  // Every client connected and waiting: one connected instance each.
  std::this_thread::sleep_for(std::chrono::milliseconds(500 + 40 * clients));
  const double start = now_us();
  ::SetEvent(go);
  Figures f;
  for (auto& c : children) {
    ::WaitForSingleObject(c.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(c.hProcess, &code);
    f.failures += static_cast<int>(code);
    ::CloseHandle(c.hProcess);
    ::CloseHandle(c.hThread);
  }
  const double elapsed = now_us() - start;
  ::CloseHandle(go);
  std::vector<float> all;
  for (const auto& path : outputs) {
    std::ifstream in(path, std::ios::binary);
    float t;
    while (in.read(reinterpret_cast<char*>(&t), sizeof t)) all.push_back(t);
    ::DeleteFileW(kc::sys::to_wide(path).c_str());
  }
  if (all.empty()) return f;
  std::sort(all.begin(), all.end());
  f.median = all[all.size() / 2];
  f.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  // The clients' own loops, not the start of the processes.
  f.per_second = static_cast<double>(all.size()) / (elapsed / 1e6);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && std::string(argv[1]) == "--client") return run_client(argv[2], argv[3], std::stoi(argv[4]), argv[5]);
  const int exchanges = argc >= 3 ? std::stoi(argv[2]) : 200;
  std::vector<int> loads = {1, 8, 64};
  if (argc >= 2) loads = {std::stoi(argv[1])};

  const std::string pid = std::to_string(::GetCurrentProcessId());
  const std::string proto_pipe = "\\\\.\\pipe\\kc-ipc-bench-proto-" + pid;
  const std::string bare_pipe = "\\\\.\\pipe\\kc-ipc-bench-bare-" + pid;
  const auto sddl = own_agent_pipe_sddl();
  if (!sddl) return 1;
  auto security = PipeSecurity::from_sddl(*sddl);
  if (!security) return 1;
  // The protocol's cost at every load asked for, beyond the clients a real server takes at once.
  const ClientLimits limits{.max_clients = static_cast<std::size_t>(*std::max_element(loads.begin(), loads.end()))};
  std::thread([&] {
    (void)serve_pipe(proto_pipe, *security, std::make_shared<TrivialHandler>(), nullptr, windows_pipe_instances(),
                     limits);
  }).detach();
  std::thread([&] { kc::bench::serve_bare(kc::sys::to_wide(bare_pipe)); }).detach();

  std::printf("reply sizes: snapshot %zu bytes, list_modules %zu bytes; %d exchanges per client\n",
              encode_response(kSnapshot).size(), encode_response(kModules).size(), exchanges);
  std::printf("%8s %6s %12s %12s %14s %8s\n", "clients", "kind", "median us", "p99 us", "exchanges/s", "failed");
  // The machine's other load comes and goes: the two kinds alternate over
  // several rounds, and each figure is the median of its rounds.
  constexpr int kRounds = 5;
  const auto median_of = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (int clients : loads) {
    std::vector<double> pm, pp, ps, bm, bp, bs;
    int proto_failed = 0, bare_failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      const Figures proto = run_phase("proto", proto_pipe, clients, exchanges);
      const Figures bare = run_phase("bare", bare_pipe, clients, exchanges);
      pm.push_back(proto.median), pp.push_back(proto.p99), ps.push_back(proto.per_second);
      bm.push_back(bare.median), bp.push_back(bare.p99), bs.push_back(bare.per_second);
      proto_failed += proto.failures;
      bare_failed += bare.failures;
    }
    std::printf("%8d %6s %12.1f %12.1f %14.0f %8d\n", clients, "proto", median_of(pm), median_of(pp), median_of(ps),
                proto_failed);
    std::printf("%8d %6s %12.1f %12.1f %14.0f %8d\n", clients, "bare", median_of(bm), median_of(bp), median_of(bs),
                bare_failed);
    std::printf("%8d %6s %12.2f %12.2f %14.2f\n", clients, "ratio", median_of(pm) / median_of(bm),
                median_of(pp) / median_of(bp), median_of(bs) / median_of(ps));
    std::fflush(stdout);
  }
  std::_Exit(0);  // the servers' threads never end
}
