// The network sample that answers "net_sample": the active connection's facts,
// latency per probed segment, throughput and findings.
//
// Plain values owned by whoever holds them; the diagnostics fill them
// directly, the reply writer and reader take them as they are
// (net_sample_codec.hpp). Members are in wire order; enumerators are numbered
// from 0 in declaration order. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kc::ipc {

enum class ConnectionKind : std::uint8_t { Ethernet = 0, WiFi = 1, Other = 2 };
enum class Band : std::uint8_t { Ghz2_4 = 0, Ghz5 = 1, Ghz6 = 2 };
enum class TargetRole : std::uint8_t { Router = 0, Isp = 1, Internet = 2 };
// Ordered: findings are sorted by it, most severe first.
enum class Severity : std::uint8_t { Info = 0, Warning = 1, Problem = 2 };
enum class FindingKind : std::uint8_t {
  WeakSignal = 0,
  Band24 = 1,
  HomeLinkUnstable = 2,
  LossHome = 3,
  LossIsp = 4,
  LossInternet = 5,
  VpnActive = 6,
  UsbAdapter = 7,
  OldDriver = 8,
};

struct WifiInfo {
  std::uint8_t signal_percent = 0;
  std::optional<std::int32_t> rssi_dbm;
  std::optional<std::uint8_t> generation;
  std::optional<Band> band;
  std::optional<std::uint32_t> channel;
  std::uint32_t rx_mbps = 0;
  std::uint32_t tx_mbps = 0;
  bool supports_5ghz = false;

  friend bool operator==(const WifiInfo&, const WifiInfo&) = default;
};

struct Connection {
  ConnectionKind kind = ConnectionKind::Other;
  std::string adapter;
  std::optional<std::uint64_t> link_mbps;
  std::optional<WifiInfo> wifi;
  std::optional<std::string> ipv4;
  bool has_ipv6 = false;
  std::optional<std::string> gateway;
  std::vector<std::string> dns;
  std::optional<std::string> driver_date;
  std::optional<std::string> driver_provider;
  bool usb = false;
  bool vpn = false;

  friend bool operator==(const Connection&, const Connection&) = default;
};

struct TargetStats {
  TargetRole role = TargetRole::Router;
  std::string address;
  std::optional<float> last_ms;
  std::optional<float> p50_ms;
  std::optional<float> p95_ms;
  std::optional<float> jitter_ms;
  float loss_percent = 0;
  std::uint32_t samples = 0;
  // Oldest first; an absent entry is a probe without reply.
  std::vector<std::optional<float>> history;

  friend bool operator==(const TargetStats&, const TargetStats&) = default;
};

struct Finding {
  FindingKind kind = FindingKind::WeakSignal;
  Severity severity = Severity::Info;

  friend bool operator==(const Finding&, const Finding&) = default;
};

struct Throughput {
  std::uint64_t down_bps = 0;
  std::uint64_t up_bps = 0;

  friend bool operator==(const Throughput&, const Throughput&) = default;
};

struct NetSample {
  std::optional<Connection> connection;
  std::vector<TargetStats> targets;
  std::optional<Throughput> throughput;
  std::vector<Finding> findings;

  friend bool operator==(const NetSample&, const NetSample&) = default;
};

}  // namespace kc::ipc
