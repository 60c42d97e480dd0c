/*
 * Condenses probe histories into figures per target and derives findings from them. target_stats
 * works on one history; evaluate_findings takes a set of such results together with the connection
 * and the signal windows in NetData. Findings come out in the order of the checks, and ranking
 * them by severity is the separate step sort_findings. The functions only read the NetData and
 * histories they are given, so these must not change during a call.
 */
#include "kc/netdiag/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace kc::netdiag {
namespace {

using ipc::Finding;
using ipc::FindingKind;
using ipc::Severity;
using ipc::TargetRole;

// The deque must not be empty, or zero is divided by zero and the result is NaN; wifi_findings
// checks this first.
float mean(const std::deque<float>& values) {
  float sum = 0.0F;
  for (float v : values) sum += v;
  return sum / static_cast<float>(values.size());
}

// A signed 64-bit decimal field: optional sign, then digits only.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated negatively so that the smallest value parses too.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // The quotient is negative and truncates toward zero, so a value that passes cannot fall below
    // the minimum once the digit is taken off.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The smallest value has no positive counterpart, so 9223372036854775808 parses only with a
    // minus sign.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// A date that does not parse counts as not old.
bool driver_is_old(const std::string& driver_date, std::int64_t year_now, std::int64_t month_now) {
  const auto first_dash = driver_date.find('-');
  if (first_dash == std::string::npos) return false;
  const std::string_view rest = std::string_view(driver_date).substr(first_dash + 1);
  const auto year = parse_i64(std::string_view(driver_date).substr(0, first_dash));
  const auto month = parse_i64(rest.substr(0, rest.find('-')));
  if (!year || !month) return false;
  // 128-bit, as a far-off year read from the registry must not overflow.
  const __int128 months = (static_cast<__int128>(year_now) - *year) * 12 + (static_cast<__int128>(month_now) - *month);
  // Only year and month count. A driver from 2022-01 gives 24 in 2024-01 and is not old yet; in
  // 2024-02 it gives 25 and is.
  return months >= 25;
}

void wifi_findings(const NetData& data, const ipc::Connection& c, std::vector<Finding>& out) {
  // The signal window is consulted only while the rssi window is empty. The limits are exclusive:
  // a mean of exactly -75 is still a Warning.
  if (!data.rssi_window.empty()) {
    const float a = mean(data.rssi_window);
    if (a < -75.0F) {
      out.push_back({FindingKind::WeakSignal, Severity::Problem});
    } else if (a < -67.0F) {
      out.push_back({FindingKind::WeakSignal, Severity::Warning});
    }
  } else if (!data.signal_window.empty() && mean(data.signal_window) < 50.0F) {
    out.push_back({FindingKind::WeakSignal, Severity::Warning});
  }
  if (c.wifi && c.wifi->band == ipc::Band::Ghz2_4 && c.wifi->supports_5ghz) {
    out.push_back({FindingKind::Band24, Severity::Warning});
  }
  if (c.usb) out.push_back({FindingKind::UsbAdapter, Severity::Info});
}

FindingKind loss_kind(TargetRole role) {
  switch (role) {
    case TargetRole::Router: return FindingKind::LossHome;
    case TargetRole::Isp: return FindingKind::LossIsp;
    case TargetRole::Internet: break;
  }
  return FindingKind::LossInternet;
}

}  // namespace

ipc::TargetStats target_stats(TargetRole role, const Ipv4& address, const History& history) {
  ipc::TargetStats s;
  s.role = role;
  s.address = to_text(address);

  std::vector<float> answered;
  answered.reserve(history.size());
  for (const auto& p : history) {
    if (p) answered.push_back(*p);
  }
  const std::size_t n = history.size();
  const std::size_t k = answered.size();
  s.samples = static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
  // Lost probes are the empty entries: 3 lost of 200 give 300 / 200 = 1.5 percent.
  s.loss_percent = n == 0 ? 0.0F : static_cast<float>((n - k) * 100) / static_cast<float>(n);
  // Stays empty when the newest probe was lost, even if earlier ones were answered.
  if (n > 0) s.last_ms = history.back();

  if (k >= 1) {
    std::vector<float> sorted = answered;
    sort_latencies(sorted);
    // The rank is k * p / 100 rounded up, less one for the index. Ten answers give index 4 for p50
    // and index 9 for p95.
    const auto nearest_rank = [&](std::size_t p) { return sorted[(k * p + 99) / 100 - 1]; };
    s.p50_ms = nearest_rank(50);
    s.p95_ms = nearest_rank(95);
  }
  if (k >= 2) {
    float sum = 0.0F;
    // Uses the order of arrival, not the sorted copy. Losses are skipped, so the answers on either
    // side of one count as neighbours: 10, 14 and 11 ms give (4 + 3) / 2 = 3.5.
    for (std::size_t i = 1; i < k; ++i) sum += std::fabs(answered[i] - answered[i - 1]);
    s.jitter_ms = sum / static_cast<float>(k - 1);
  }

  // The figures above cover the whole history; only its newest entries are copied, oldest first.
  const std::size_t shown = std::min(n, kSampleHistoryLength);
  s.history.assign(history.end() - static_cast<std::ptrdiff_t>(shown), history.end());
  return s;
}

void sort_latencies(std::vector<float>& values) {
  // Histories hold finite times only; a NaN would still not break the ordering.
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return a < b; });
}

void sort_findings(std::vector<Finding>& findings) {
  // Stable, so findings of equal severity keep the order in which they were evaluated.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity > b.severity; });
}

std::vector<Finding> evaluate_findings(const NetData& data, std::span<const ipc::TargetStats> targets,
                                       std::int64_t current_year, std::int64_t current_month) {
  std::vector<Finding> out;
  if (data.connection) {
    const ipc::Connection& c = *data.connection;
    if (c.kind == ipc::ConnectionKind::WiFi) wifi_findings(data, c, out);
    if (c.vpn) out.push_back({FindingKind::VpnActive, Severity::Info});
    if (c.driver_date && driver_is_old(*c.driver_date, current_year, current_month)) {
      out.push_back({FindingKind::OldDriver, Severity::Info});
    }
  }
  for (const auto& t : targets) {
    // With few samples a single loss would weigh too much: one in five is already 20 percent.
    if (t.samples < kMinSamplesForFindings) continue;
    if (t.role == TargetRole::Router && t.p95_ms) {
      const float p95 = *t.p95_ms;
      // Exactly 50 ms is still a Warning. Jitter above 5 ms is enough for a Warning even when p95
      // is low.
      if (p95 > 50.0F) {
        out.push_back({FindingKind::HomeLinkUnstable, Severity::Problem});
      } else if (p95 > 20.0F || (t.jitter_ms && *t.jitter_ms > 5.0F)) {
        out.push_back({FindingKind::HomeLinkUnstable, Severity::Warning});
      }
    }
    if (t.loss_percent >= 1.0F) {
      out.push_back({loss_kind(t.role), t.loss_percent >= 3.0F ? Severity::Problem : Severity::Warning});
    }
  }
  return out;
}

}  // namespace kc::netdiag
