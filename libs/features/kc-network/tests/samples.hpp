// Network samples as the agent sends them, for the page's tests and goldens.
#pragma once

#include <cmath>
#include <optional>
#include <vector>

#include "kc/ipc/net_sample.hpp"

namespace kc::network::testing {

// A minute of round trips around `base` ms, with the probes at the given
// seconds lost.
inline std::vector<std::optional<float>> history(float base, std::vector<int> lost = {}, int n = 60) {
  std::vector<std::optional<float>> out;
  // A fixed sine wave instead of random values keeps the goldens repeatable. It stays within 30 %
  // of the base: 10 ms gives values between 7 and 13.
  for (int i = 0; i < n; ++i) out.push_back(base + base * 0.3f * std::sin(static_cast<float>(i) * 0.7f));
  // The indexes are not checked, so each must lie from 0 to n - 1; a repeated one does no harm.
  for (int i : lost) out[static_cast<std::size_t>(i)] = std::nullopt;
  return out;
}

// Derives the figures from one base: 10 ms gives 11 now, 10 typical, 18 worst and 2 jitter. The
// loss is left at its default, and the history has 60 entries whatever the sample count says.
inline ipc::TargetStats target(ipc::TargetRole role, const char* address, float base, std::uint32_t samples = 60) {
  ipc::TargetStats t;
  t.role = role;
  t.address = address;
  t.last_ms = base * 1.1f;
  t.p50_ms = base;
  t.p95_ms = base * 1.8f;
  t.jitter_ms = base * 0.2f;
  t.samples = samples;
  t.history = history(base);
  return t;
}

inline ipc::NetSample wifi_sample() {
  ipc::NetSample s;
  s.connection = ipc::Connection{
      .kind = ipc::ConnectionKind::WiFi,
      .adapter = "Intel(R) Wi-Fi 6 AX201 160MHz",
      .link_mbps = 1201,
      .wifi = ipc::WifiInfo{.signal_percent = 78,
                            .rssi_dbm = -52,
                            .generation = 6,
                            .band = ipc::Band::Ghz5,
                            .channel = 36,
                            .rx_mbps = 1201,
                            .tx_mbps = 866,
                            .supports_5ghz = true},
      .ipv4 = "192.168.1.23",
      .has_ipv6 = true,
      .gateway = "192.168.1.1",
      .dns = {"192.168.1.1"},
      .driver_date = "2023-05-10",
      .driver_provider = "Intel",
  };
  s.targets = {target(ipc::TargetRole::Router, "192.168.1.1", 2.4f),
               target(ipc::TargetRole::Isp, "198.51.100.1", 9.96f),
               target(ipc::TargetRole::Internet, "203.0.113.10", 18.0f)};
  s.targets[0].loss_percent = 0.4f;
  s.targets[2].loss_percent = 2.6f;
  // Replaces the maker's history with one that has two adjacent gaps and a single one. The loss
  // above is set separately and is not computed from these gaps.
  s.targets[2].history = history(18.0f, {20, 21, 45});
  // The upload lies just below one million, to exercise the rounding at the change of unit.
  s.throughput = ipc::Throughput{.down_bps = 48'200'000, .up_bps = 999'999};
  s.findings = {{ipc::FindingKind::Band24, ipc::Severity::Info},
                {ipc::FindingKind::LossInternet, ipc::Severity::Warning}};
  return s;
}

// Has no Wi-Fi details, throughput or findings, so tests can add just what they need. Its targets
// have 60 samples each, enough to count as measured.
inline ipc::NetSample ethernet_sample() {
  ipc::NetSample s;
  ipc::Connection c;
  c.kind = ipc::ConnectionKind::Ethernet;
  c.adapter = "Realtek PCIe 2.5GbE Family Controller";
  c.link_mbps = 1000;
  c.ipv4 = "10.0.0.5";
  c.gateway = "10.0.0.1";
  c.driver_date = "2019-01-20";
  s.connection = std::move(c);
  s.targets = {target(ipc::TargetRole::Router, "10.0.0.1", 0.6f), target(ipc::TargetRole::Isp, "198.51.100.1", 6.5f),
               target(ipc::TargetRole::Internet, "203.0.113.10", 12.0f)};
  return s;
}

// A default sample reads as offline, unlike an absent one, which reads as starting.
inline ipc::NetSample offline_sample() { return {}; }

}  // namespace kc::network::testing
