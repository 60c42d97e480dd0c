// The "net-probe" threads' cycles and the isp thread's trace. The echoes run
// without the data lock; a result is stored only when its target is still
// current.
#include "kc/logging/log.hpp"
#include "kc/netdiag/net_diag.hpp"
#include "log_target.hpp"

namespace kc::netdiag {
namespace {

using namespace std::chrono_literals;
using ipc::TargetRole;

using detail::kTarget;
constexpr std::uint8_t kProbeTtl = 64;
constexpr std::uint8_t kTraceMaxTtl = 8;
constexpr auto kProbeTimeout = 1000ms;
constexpr auto kTraceStepTimeout = 800ms;

struct ProbeTarget {
  Ipv4 address;
  std::uint8_t ttl = kProbeTtl;
};

}  // namespace

// Returns false only when the cycle went into a trace, and true otherwise, also when there was
// nothing to probe. The lock is taken once to pick the target and again to store, so an echo of up
// to a second does not hold up other users of the data.
bool probe_cycle(NetDiag& diag, TargetRole role, IcmpChannel& icmp) {
  if (role == TargetRole::Isp) {
    std::optional<Ipv4> trace_behind;
    {
      const DataLock data = diag.lock_data();
      if (data->route_gateway && !data->trace_done) trace_behind = data->route_gateway;
    }
    if (trace_behind) {
      trace_isp_hop(diag, icmp, *trace_behind);
      return false;
    }
  }

  std::optional<ProbeTarget> target;
  {
    const DataLock data = diag.lock_data();
    switch (role) {
      case TargetRole::Router:
        if (data->route_gateway) target = ProbeTarget{*data->route_gateway};
        break;
      case TargetRole::Isp:
        // The echo is addressed to the internet target, not to the hop; the hop's ttl makes it
        // expire there.
        if (data->isp_hop) target = ProbeTarget{diag.internet_target(), data->isp_hop->ttl};
        break;
      case TargetRole::Internet: target = ProbeTarget{diag.internet_target()}; break;
    }
  }
  if (!target) return true;

  const EchoResult result = icmp.echo(target->address, target->ttl, kProbeTimeout);
  // The isp is probed with a time-to-live that runs out at the hop, so the
  // hop's "expired in transit" is its answer.
  const bool answered =
      result.kind == EchoKind::Reply || (role == TargetRole::Isp && result.kind == EchoKind::TtlExpired);
  // A lost echo is stored as an empty entry, which target_stats counts as a sample and as loss.
  const Probe entry = answered ? Probe(result.rtt_ms) : std::nullopt;

  const DataLock data = diag.lock_data();
  bool still_current = true;
  // check_route may have cleared the histories during the echo, and a late result must not enter
  // the new route's history.
  if (role == TargetRole::Router) still_current = data->route_gateway == target->address;
  if (role == TargetRole::Isp) still_current = data->isp_hop && data->isp_hop->ttl == target->ttl;
  if (still_current) push_history(data->history(role), entry);
  return true;
}

void trace_isp_hop(NetDiag& diag, IcmpChannel& icmp, Ipv4 gateway) {
  std::optional<IspHop> hop;
  for (std::uint8_t ttl = 1; ttl <= kTraceMaxTtl; ++ttl) {
    const EchoResult result = icmp.echo(diag.internet_target(), ttl, kTraceStepTimeout);
    if (result.kind == EchoKind::Reply) break;
    if (result.kind == EchoKind::Lost) continue;
    // A private hop, such as a second router behind the gateway, is passed over.
    if (result.from == gateway || !is_public(result.from)) continue;
    hop = IspHop{result.from, ttl};
    logging::info(kTarget, "ISP hop found", {logging::display("hop", unsigned{ttl})});
    break;
  }
  const DataLock data = diag.lock_data();
  // trace_done is set even when no hop was found, so probe_cycle does not trace again until
  // check_route resets it.
  if (data->route_gateway == gateway) {
    data->isp_hop = hop;
    data->trace_done = true;
  }
}

}  // namespace kc::netdiag
