// The network diagnostics: shared state, start, the four thread loops and the
// sample.
//
// One NetDiag lives as long as the agent: made once at start-up, held by the
// request handler and, through counted references, by every diagnostics
// thread. start_diagnostics and build_sample are called by the request
// handler's threads for every `net_sample` request; the first call starts one
// "net-info" thread (the collector) and three "net-probe" threads (router, isp,
// internet), which stop on their own once no request has come for more than
// 10 seconds. The cycle functions are the loops' bodies, exposed so that they
// can be driven one cycle at a time.
//
// Locking: `data` is guarded by one mutex, taken through lock_data(). It is
// held only to read or write measurements, never across a network, WLAN or
// ICMP call; the driver lookup in the registry is the one call made under it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kc/ipc/net_sample.hpp"
#include "kc/netdiag/address.hpp"
#include "kc/netdiag/net_system.hpp"

namespace kc::netdiag {

inline constexpr std::size_t kHistoryCapacity = 120;
inline constexpr std::size_t kWindowCapacity = 15;

struct IspHop {
  Ipv4 address;
  std::uint8_t ttl = 0;  // 1 to 8
  friend bool operator==(const IspHop&, const IspHop&) = default;
};

struct DriverDate {
  std::uint32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  friend bool operator==(const DriverDate&, const DriverDate&) = default;
};

struct DriverInfo {
  std::optional<std::string> provider;
  std::optional<DriverDate> date;
  bool usb = false;
  friend bool operator==(const DriverInfo&, const DriverInfo&) = default;
};

// One probe: its round-trip time in milliseconds, or nothing when unanswered.
using Probe = std::optional<float>;
using History = std::deque<Probe>;

struct NetData {
  std::optional<ipc::Throughput> throughput;
  std::optional<ipc::Connection> connection;
  std::array<History, 3> histories;  // indexed by TargetRole
  std::deque<float> rssi_window;
  std::deque<float> signal_window;
  std::optional<std::uint32_t> route_interface;
  std::optional<Ipv4> route_gateway;
  // Absent value: the adapter's driver key was looked for and not found.
  std::map<std::string, std::optional<DriverInfo>> driver_cache;
  std::optional<IspHop> isp_hop;
  bool trace_done = false;

  [[nodiscard]] History& history(ipc::TargetRole role) { return histories[static_cast<std::size_t>(role)]; }
  [[nodiscard]] const History& history(ipc::TargetRole role) const { return histories[static_cast<std::size_t>(role)]; }
};

// Appends with the capacities above, dropping the oldest entry first.
void push_history(History& history, Probe probe);
void push_window(std::deque<float>& window, float value);

class NetDiag;

// Holds the data mutex; the data is reachable only through it.
class DataLock {
public:
  explicit DataLock(NetDiag& diag);
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;
  ~DataLock();

  NetData& operator*() const noexcept { return *data_; }
  NetData* operator->() const noexcept { return data_; }

private:
  std::unique_lock<std::mutex> lock_;
  NetData* data_;
};

// Whether the calling thread holds the data lock of any NetDiag. Lets a test
// system check that no network, WLAN or ICMP call is made under it.
bool data_lock_held_by_this_thread() noexcept;

class NetDiag {
public:
  // internet_target: the address probed as the internet and whose route selects
  // the adapter (INTERNET_TARGET in production).
  NetDiag(std::shared_ptr<NetSystem> system, Ipv4 internet_target);
  NetDiag(const NetDiag&) = delete;
  NetDiag& operator=(const NetDiag&) = delete;

  [[nodiscard]] DataLock lock_data() { return DataLock(*this); }
  [[nodiscard]] NetSystem& system() const noexcept { return *system_; }
  [[nodiscard]] Ipv4 internet_target() const noexcept { return internet_target_; }

  std::atomic<std::uint64_t> last_request{0};  // UNIX seconds of the latest request
  std::atomic<std::uint64_t> generation{0};    // starts so far
  std::atomic<bool> running{false};            // from a start until its "net-info" thread ends

private:
  friend class DataLock;
  std::shared_ptr<NetSystem> system_;
  Ipv4 internet_target_;
  std::mutex mutex_;
  NetData data_;
};

// Refreshes the request time and, unless they run, starts the four threads.
void start_diagnostics(const std::shared_ptr<NetDiag>& diag);
// The current picture; holds the data lock throughout, makes no system call
// but the clock.
ipc::NetSample build_sample(NetDiag& diag);

// Whether a loop must stop: more than 10 whole seconds since the latest
// request by a clock that reads 1970 or later (a clock set back counts as 0).
bool idle_expired(std::uint64_t last_request, std::int64_t now_unix_seconds) noexcept;

// The collector's counter reading from its previous cycle; the thread's own.
struct CounterSample {
  NetSystem::MonoTime taken_at;
  std::uint32_t if_index = 0;
  std::uint64_t in_octets = 0;
  std::uint64_t out_octets = 0;
};

// One collector cycle.
void info_cycle(NetDiag& diag, std::optional<CounterSample>& counters);

// One probe cycle for a role; false when the next cycle must follow at once
// (after the isp thread's trace).
bool probe_cycle(NetDiag& diag, ipc::TargetRole role, IcmpChannel& icmp);
// The isp thread's search for the provider's first public router towards the
// internet target, behind the gateway gw; stores the outcome when the route
// still has that gateway.
void trace_isp_hop(NetDiag& diag, IcmpChannel& icmp, Ipv4 gateway);

// The loops in their common frame, for generation g. The collector's loop
// clears `running` when it ends, whatever the reason.
void info_loop(const std::shared_ptr<NetDiag>& diag, std::uint64_t generation);
void probe_loop(const std::shared_ptr<NetDiag>& diag, std::uint64_t generation, ipc::TargetRole role);
// The thread entries: each holds its own counted reference for as long as it runs.
void info_thread_main(std::shared_ptr<NetDiag> diag, std::uint64_t generation);
void probe_thread_main(std::shared_ptr<NetDiag> diag, std::uint64_t generation, ipc::TargetRole role);

// What the collector asks of the WLAN service and of the driver registry.
std::optional<ipc::WifiInfo> wifi_facts(NetSystem& system, std::string_view adapter_name);
// Consults and fills the cache; the caller holds the data lock.
std::optional<DriverInfo> driver_facts(NetData& data, DriverRegistry& registry, const std::string& adapter_name);

}  // namespace kc::netdiag
