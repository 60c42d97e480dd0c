// Shared state, start and stop, and the common frame of the four loops.
#include "kc/netdiag/net_diag.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "kc/logging/log.hpp"
#include "kc/netdiag/rules.hpp"
#include "kc/netdiag/stats.hpp"
#include "log_target.hpp"

namespace kc::netdiag {
namespace {

using detail::kTarget;
// The first whole second beyond the 10 allowed; idle_expired compares with >=.
constexpr std::int64_t kIdleStopSeconds = 11;

thread_local int t_data_locks_held = 0;

// Runs cycles until the generation moves on or the requests stop coming. A
// cycle returns false when the next one must follow without the rest of its
// second being slept out.
template <typename Cycle>
void run_frame(NetDiag& diag, std::uint64_t generation, Cycle&& cycle) {
  NetSystem& system = diag.system();
  while (diag.generation.load() == generation) {
    if (idle_expired(diag.last_request.load(), system.unix_seconds())) return;
    // The second is measured from the start of the cycle: after 300 ms of work, 700 ms are slept.
    const auto started = system.monotonic_now();
    const bool sleep = cycle();
    // A second look, so that a retired thread leaves at once instead of sleeping first.
    if (diag.generation.load() != generation) return;
    if (sleep) system.sleep_until(started + std::chrono::seconds(1));
  }
}

}  // namespace

// An unanswered probe takes a place like any other, so losses stay countable. Dropping before
// appending keeps the size at 120 or below.
void push_history(History& history, Probe probe) {
  if (history.size() >= kHistoryCapacity) history.pop_front();
  history.push_back(probe);
}

void push_window(std::deque<float>& window, float value) {
  if (window.size() >= kWindowCapacity) window.pop_front();
  window.push_back(value);
}

// The mutex is taken in the initialiser list, so the count rises only once the lock is held. A
// thread that already holds this lock must not take it again, as std::mutex is not recursive.
DataLock::DataLock(NetDiag& diag) : lock_(diag.mutex_), data_(&diag.data_) { ++t_data_locks_held; }
DataLock::~DataLock() { --t_data_locks_held; }

bool data_lock_held_by_this_thread() noexcept { return t_data_locks_held > 0; }

NetDiag::NetDiag(std::shared_ptr<NetSystem> system, Ipv4 internet_target)
    : system_(std::move(system)), internet_target_(internet_target) {}

std::optional<std::string> NetSystem::start_thread(std::string_view name, std::function<void()> body) {
  try {
    std::thread([name = std::string(name), body = std::move(body)] {
      logging::set_thread_name(name);
      body();
    }).detach();
    return std::nullopt;
  } catch (const std::system_error& e) {
    return e.code().message();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

bool idle_expired(std::uint64_t last_request, std::int64_t now) noexcept {
  if (now < 0) return false;
  const auto now_u = static_cast<std::uint64_t>(now);
  // A last request ahead of the clock gives 0 rather than an unsigned wrap. With a last request at
  // 100, a clock at 110 gives 10 and the loop goes on; 111 gives 11 and it stops.
  const std::uint64_t elapsed = now_u > last_request ? now_u - last_request : 0;
  return elapsed >= kIdleStopSeconds;
}

void start_diagnostics(const std::shared_ptr<NetDiag>& diag) {
  const std::int64_t now = diag->system().unix_seconds();
  // Stored before `running` is looked at: it keeps running loops alive, and new ones would
  // otherwise find an old time and stop at once.
  diag->last_request.store(now < 0 ? 0 : static_cast<std::uint64_t>(now));
  // The exchange lets one of several simultaneous callers through; the others have only refreshed
  // the time.
  if (diag->running.exchange(true)) return;
  // Probe threads left from an earlier start see the new number at their next check and end.
  const std::uint64_t g = diag->generation.fetch_add(1) + 1;
  logging::info(kTarget, "network diagnostics started");

  NetSystem& system = diag->system();
  if (auto failed = system.start_thread("net-info", [diag, g] { info_thread_main(diag, g); })) {
    logging::error(kTarget, fmt::format("cannot start {}", "net-info"), {logging::display("error", *failed)});
    // Without the collector nothing would ever clear `running`, and every later
    // request would be served stale data as if it were current. Retire this
    // generation first, so that a start racing with us is not cut short, then
    // let the next request try again. The probes are pointless without it.
    diag->generation.fetch_add(1);
    diag->running.store(false);
    return;
  }
  for (const auto role : {ipc::TargetRole::Router, ipc::TargetRole::Isp, ipc::TargetRole::Internet}) {
    // A failed probe thread is only logged: the collector and the other roles go on, and this role
    // gets no probes until a later start.
    if (auto failed = system.start_thread("net-probe", [diag, g, role] { probe_thread_main(diag, g, role); })) {
      logging::error(kTarget, fmt::format("cannot start {}", "net-probe"), {logging::display("error", *failed)});
    }
  }
}

void info_loop(const std::shared_ptr<NetDiag>& diag, std::uint64_t generation) {
  // Lives for this run only, so the first cycle after a start has no rate.
  std::optional<CounterSample> counters;
  run_frame(*diag, generation, [&] {
    info_cycle(*diag, counters);
    return true;
  });
  diag->running.store(false);
  logging::info(kTarget, "network diagnostics stopped (idle)");
}

void probe_loop(const std::shared_ptr<NetDiag>& diag, std::uint64_t generation, ipc::TargetRole role) {
  // Opened once and kept for all cycles of the thread; without it this role's thread ends while
  // the others go on.
  const std::unique_ptr<IcmpChannel> icmp = diag->system().open_icmp();
  if (!icmp) {
    logging::error(kTarget, "cannot open an ICMP handle");
    return;
  }
  run_frame(*diag, generation, [&] { return probe_cycle(*diag, role, *icmp); });
}

void info_thread_main(std::shared_ptr<NetDiag> diag, std::uint64_t generation) { info_loop(diag, generation); }

void probe_thread_main(std::shared_ptr<NetDiag> diag, std::uint64_t generation, ipc::TargetRole role) {
  probe_loop(diag, generation, role);
}

ipc::NetSample build_sample(NetDiag& diag) {
  const auto [year, month] = utc_year_month(diag.system().unix_seconds());
  ipc::NetSample sample;
  const DataLock data = diag.lock_data();
  if (data->route_gateway) {
    sample.targets.push_back(
        target_stats(ipc::TargetRole::Router, *data->route_gateway, data->history(ipc::TargetRole::Router)));
  }
  if (data->isp_hop) {
    sample.targets.push_back(
        target_stats(ipc::TargetRole::Isp, data->isp_hop->address, data->history(ipc::TargetRole::Isp)));
  }
  // Present even with an empty history, while the router and isp targets appear only once their
  // addresses are known.
  sample.targets.push_back(
      target_stats(ipc::TargetRole::Internet, diag.internet_target(), data->history(ipc::TargetRole::Internet)));
  // Works on the stats just built, so it follows the targets; the one lock makes both describe the
  // same moment.
  sample.findings = evaluate_findings(*data, sample.targets, year, month);
  if (sample.findings.size() >= 2) sort_findings(sample.findings);
  sample.connection = data->connection;
  sample.throughput = data->throughput;
  return sample;
}

}  // namespace kc::netdiag
