// The one seam between the diagnostics and the system: route lookup, adapter
// table, interface counters, the WLAN service, the driver registry, ICMP,
// clocks and threads.
//
// Production wiring uses make_windows_net_system() (windows_net_system.hpp);
// tests hand in fakes. One NetSystem is shared by the four diagnostics threads
// and the request handlers, so every method may be called from several threads
// at once. Objects that it opens (a WLAN session, an ICMP channel) belong to the
// thread that opened them and are closed when dropped.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/netdiag/address.hpp"

namespace kc::netdiag {

// Interface types of the adapter table that the diagnostics tell apart.
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypePropVirtual = 53;
inline constexpr std::uint32_t kIfTypeWifi = 71;
inline constexpr std::uint32_t kIfTypeTunnel = 131;

// One entry of the adapter table, as far as the diagnostics read it.
struct AdapterFacts {
  std::string name;         // a GUID in braces; empty when it was not valid UTF-8
  std::string description;  // empty when it did not convert
  std::vector<Ipv4> ipv4;
  std::vector<IpAddress> gateways;
  std::vector<IpAddress> dns;
  std::uint64_t receive_link_speed = 0;  // bits per second
  std::uint32_t if_index = 0;
  std::uint32_t if_type = 0;
  bool has_global_ipv6 = false;
};

struct InterfaceCounters {
  std::uint64_t in_octets = 0;
  std::uint64_t out_octets = 0;
};

enum class EchoKind : std::uint8_t { Reply, TtlExpired, Lost };

struct EchoResult {
  EchoKind kind = EchoKind::Lost;
  float rtt_ms = 0.0F;  // only for Reply and TtlExpired
  Ipv4 from;            // likewise
};

// An open ICMP handle; closed when dropped.
class IcmpChannel {
public:
  virtual ~IcmpChannel() = default;
  // One echo request with the probe payload; never fails, a failure is Lost.
  virtual EchoResult echo(Ipv4 destination, std::uint8_t ttl, std::chrono::nanoseconds timeout) = 0;
};

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
};

struct WlanInterface {
  Guid guid;
  bool connected = false;
};

// The parts of the current association that the diagnostics use.
struct WlanAssociation {
  std::vector<std::uint8_t> ssid;
  std::uint32_t bss_type = 0;
  std::array<std::uint8_t, 6> bssid{};
  std::uint32_t phy_type = 0;
  std::uint32_t signal_quality = 0;
  std::uint32_t rx_rate_kbps = 0;
  std::uint32_t tx_rate_kbps = 0;
  bool security_enabled = false;
};

struct BssEntry {
  std::array<std::uint8_t, 6> bssid{};
  std::uint32_t center_frequency_khz = 0;
};

// An open WLAN client handle; closed when dropped. Each query answers nothing
// when the call fails or returns too little.
class WlanSession {
public:
  virtual ~WlanSession() = default;
  virtual std::optional<std::vector<WlanInterface>> interfaces() = 0;
  virtual std::optional<WlanAssociation> current_connection(const Guid& iface) = 0;
  virtual std::optional<std::int32_t> rssi(const Guid& iface) = 0;
  virtual std::optional<std::uint32_t> channel(const Guid& iface) = 0;
  // Only ever asked for an interface that the session reported connected:
  // some WLAN services end the calling process when asked about another.
  virtual std::optional<std::vector<BssEntry>> bss_list(const Guid& iface, const WlanAssociation& association) = 0;
  // The first supported PHY types of the interface's capability (at most 64).
  virtual std::optional<std::vector<std::uint32_t>> phy_types(const Guid& iface) = 0;
};

// The network adapters' class key: its subkeys are the adapters' driver keys.
class DriverRegistry {
public:
  virtual ~DriverRegistry() = default;
  // Subkey names in enumeration order; empty when the key is missing or unreadable.
  virtual std::vector<std::string> subkeys() = 0;
  // A string value of one subkey; nothing when missing or unreadable.
  virtual std::optional<std::string> read_string(std::string_view subkey, std::string_view value) = 0;
};

class NetSystem {
public:
  using MonoTime = std::chrono::steady_clock::time_point;

  virtual ~NetSystem() = default;

  // The interface index of the route to an address; nothing when there is none.
  virtual std::optional<std::uint32_t> best_interface(Ipv4 destination) = 0;
  // The adapter table in the system's order; empty when it cannot be read.
  virtual std::vector<AdapterFacts> adapters() = 0;
  virtual std::optional<InterfaceCounters> interface_counters(std::uint32_t if_index) = 0;
  // Nothing when the WLAN service cannot be opened.
  virtual std::unique_ptr<WlanSession> open_wlan() = 0;
  virtual DriverRegistry& driver_registry() = 0;
  // Nothing when no ICMP handle can be opened.
  virtual std::unique_ptr<IcmpChannel> open_icmp() = 0;

  virtual MonoTime monotonic_now() = 0;
  virtual void sleep_until(MonoTime when) = 0;
  // Whole seconds since 1970 (negative before).
  virtual std::int64_t unix_seconds() = 0;

  // Starts a detached thread with this name running the body. Nothing on
  // success, else the system's error text. (An optional rather than
  // std::expected: the portable part also builds where the latter is missing.)
  virtual std::optional<std::string> start_thread(std::string_view name, std::function<void()> body);
};

}  // namespace kc::netdiag
