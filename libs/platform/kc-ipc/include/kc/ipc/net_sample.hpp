// The network sample that the agent hands out for a `net_sample` request, and
// its parts: the connection facts, the three latency targets, the throughput
// and the findings.
//
// Plain values without behaviour: each record owns its texts and lists, is
// copied by value and shared with nothing. Field order is the wire order; an
// empty std::optional is an absent value (null on the wire). The words of the
// enumerations are given by the *_word functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kc::ipc {

enum class ConnectionKind : std::uint8_t { Ethernet, WiFi, Other };
enum class Band : std::uint8_t { Ghz2_4, Ghz5, Ghz6 };
enum class TargetRole : std::uint8_t { Router = 0, Isp = 1, Internet = 2 };
// Ranked by value: Problem is the most severe.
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
  TargetRole role = TargetRole::Internet;
  std::string address;
  std::optional<float> last_ms;
  std::optional<float> p50_ms;
  std::optional<float> p95_ms;
  std::optional<float> jitter_ms;
  float loss_percent = 0.0F;
  std::uint32_t samples = 0;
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

constexpr std::string_view connection_kind_word(ConnectionKind kind) noexcept {
  switch (kind) {
    case ConnectionKind::Ethernet: return "ethernet";
    case ConnectionKind::WiFi: return "wi_fi";
    case ConnectionKind::Other: return "other";
  }
  return "other";
}

constexpr std::string_view band_word(Band band) noexcept {
  switch (band) {
    case Band::Ghz2_4: return "2.4";
    case Band::Ghz5: return "5";
    case Band::Ghz6: return "6";
  }
  return "";
}

constexpr std::string_view target_role_word(TargetRole role) noexcept {
  switch (role) {
    case TargetRole::Router: return "router";
    case TargetRole::Isp: return "isp";
    case TargetRole::Internet: return "internet";
  }
  return "";
}

constexpr std::string_view severity_word(Severity severity) noexcept {
  switch (severity) {
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    case Severity::Problem: return "problem";
  }
  return "";
}

constexpr std::string_view finding_kind_word(FindingKind kind) noexcept {
  switch (kind) {
    case FindingKind::WeakSignal: return "weak_signal";
    case FindingKind::Band24: return "band24";
    case FindingKind::HomeLinkUnstable: return "home_link_unstable";
    case FindingKind::LossHome: return "loss_home";
    case FindingKind::LossIsp: return "loss_isp";
    case FindingKind::LossInternet: return "loss_internet";
    case FindingKind::VpnActive: return "vpn_active";
    case FindingKind::UsbAdapter: return "usb_adapter";
    case FindingKind::OldDriver: return "old_driver";
  }
  return "";
}

}  // namespace kc::ipc
