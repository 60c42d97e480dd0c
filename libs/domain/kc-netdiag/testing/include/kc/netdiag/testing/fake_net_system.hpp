// A NetSystem for tests: a scripted route, adapter table, counters, WLAN
// session, driver registry and ICMP, a virtual clock, and threads that can be
// refused by name. Every call that would reach the network, the WLAN service
// or ICMP counts a lock violation when the caller holds the data lock.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kc/logging/log.hpp"
#include "kc/netdiag/net_diag.hpp"
#include "kc/netdiag/net_system.hpp"

namespace kc::netdiag::testing {

using namespace std::chrono_literals;

inline Ipv4 ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Ipv4{{a, b, c, d}}; }

// A wired adapter that carries the route: index 4 unless told otherwise.
inline AdapterFacts ethernet_adapter(Ipv4 gateway, std::uint32_t if_index = 4) {
  AdapterFacts a;
  a.name = "{AAAAAAAA-0000-0000-0000-000000000004}";
  a.description = "Contoso Gigabit Ethernet";
  a.if_type = kIfTypeEthernet;
  a.if_index = if_index;
  // In bits per second, so this is a link of 1000 Mbps.
  a.receive_link_speed = 1'000'000'000;
  a.ipv4 = {ip(192, 168, 1, 20)};
  a.gateways = {gateway};
  a.dns = {gateway};
  return a;
}

// What one echo asked for. A responder gets it whole, so a script can answer by destination or by
// TTL, as a trace needs.
struct EchoCall {
  Ipv4 destination;
  std::uint8_t ttl = 0;
  std::chrono::nanoseconds timeout{};
};

using Responder = std::function<EchoResult(const EchoCall&)>;

inline EchoResult reply(float ms, Ipv4 from) { return {EchoKind::Reply, ms, from}; }
// Here the address is the hop at which the TTL ran out, not the destination that was asked for.
inline EchoResult expired(float ms, Ipv4 from) { return {EchoKind::TtlExpired, ms, from}; }
inline EchoResult lost() { return {EchoKind::Lost, 0.0F, {}}; }

// Counts instead of failing at once, so a test can look at the total when it ends. The count is
// atomic because several threads may make calls, and it never goes down: a fresh count needs a new
// system.
class LockCheck {
public:
  void check() {
    if (data_lock_held_by_this_thread()) ++violations_;
  }
  [[nodiscard]] int violations() const { return violations_.load(); }

private:
  std::atomic<int> violations_{0};
};

// An empty optional stands for a query that failed, which differs from a query that succeeded with
// an empty list.
struct WlanScript {
  std::optional<std::vector<WlanInterface>> interfaces;
  std::optional<WlanAssociation> association;
  std::optional<std::int32_t> rssi;
  std::optional<std::uint32_t> channel;
  std::optional<std::vector<BssEntry>> bss;
  std::optional<std::vector<std::uint32_t>> phy_types;
};

// Kept outside the session, which is gone by the time a test compares opened with closed.
struct WlanCalls {
  int opened = 0;
  int closed = 0;
  int bss_list = 0;
  int phy_types = 0;
};

class FakeWlanSession final : public WlanSession {
public:
  // The script is held by value, so a later set_wlan() affects only sessions opened after it. The
  // counters and the lock check are references and have to outlive the session.
  FakeWlanSession(WlanScript script, WlanCalls& calls, LockCheck& lock)
      : script_(std::move(script)), calls_(calls), lock_(lock) {
    ++calls_.opened;
  }
  ~FakeWlanSession() override { ++calls_.closed; }

  std::optional<std::vector<WlanInterface>> interfaces() override {
    lock_.check();
    return script_.interfaces;
  }
  // The answer is the same for whichever interface is asked about; choosing the right one is left
  // to the code under test.
  std::optional<WlanAssociation> current_connection(const Guid&) override {
    lock_.check();
    return script_.association;
  }
  std::optional<std::int32_t> rssi(const Guid&) override {
    lock_.check();
    return script_.rssi;
  }
  std::optional<std::uint32_t> channel(const Guid&) override {
    lock_.check();
    return script_.channel;
  }
  std::optional<std::vector<BssEntry>> bss_list(const Guid&, const WlanAssociation&) override {
    lock_.check();
    ++calls_.bss_list;
    return script_.bss;
  }
  std::optional<std::vector<std::uint32_t>> phy_types(const Guid&) override {
    lock_.check();
    ++calls_.phy_types;
    return script_.phy_types;
  }

private:
  WlanScript script_;
  WlanCalls& calls_;
  LockCheck& lock_;
};

// Subkeys are listed in the order they were added, which the map alone would lose by sorting. That
// lets a test decide which of two matching subkeys is met first.
class FakeDriverRegistry final : public DriverRegistry {
public:
  void add(std::string subkey, std::map<std::string, std::string> values) {
    // The name is copied here before the next line moves it away. Adding a subkey twice lists it
    // twice, with the later values under both.
    order_.push_back(subkey);
    keys_[std::move(subkey)] = std::move(values);
  }
  std::vector<std::string> subkeys() override {
    // Lets a test tell a cached answer from a new search.
    ++enumerations;
    return order_;
  }
  // Names are matched exactly, case included. A missing subkey and a missing value give the same
  // nullopt.
  std::optional<std::string> read_string(std::string_view subkey, std::string_view value) override {
    const auto key = keys_.find(std::string(subkey));
    if (key == keys_.end()) return std::nullopt;
    const auto v = key->second.find(std::string(value));
    if (v == key->second.end()) return std::nullopt;
    return v->second;
  }
  int enumerations = 0;

private:
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, std::string>> keys_;
};

class FakeIcmpChannel final : public IcmpChannel {
public:
  FakeIcmpChannel(std::function<EchoResult(const EchoCall&)> respond, LockCheck& lock)
      : respond_(std::move(respond)), lock_(lock) {}
  EchoResult echo(Ipv4 destination, std::uint8_t ttl, std::chrono::nanoseconds timeout) override {
    lock_.check();
    const EchoCall call{destination, ttl, timeout};
    // Recorded before the responder is asked, so its answer cannot affect the record. The vector
    // has no lock, so a channel is for one thread at a time.
    calls.push_back(call);
    return respond_ ? respond_(call) : lost();
  }
  std::vector<EchoCall> calls;

private:
  std::function<EchoResult(const EchoCall&)> respond_;
  LockCheck& lock_;
};

// The setters change the script under m_ while other threads read it through the NetSystem calls.
// Both clocks are atomics outside that lock and move separately: advance() and sleep_until() leave
// the Unix time alone.
class FakeNetSystem : public NetSystem {
public:
  // The scripted system; guarded, as the lifecycle tests run real threads.
  void set_route(std::optional<std::uint32_t> index) {
    std::lock_guard g(m_);
    route_ = index;
  }
  void set_adapters(std::vector<AdapterFacts> adapters) {
    std::lock_guard g(m_);
    adapters_ = std::move(adapters);
  }
  void set_counters(std::uint32_t if_index, std::optional<InterfaceCounters> counters) {
    std::lock_guard g(m_);
    if (counters) {
      counters_[if_index] = *counters;
    } else {
      // With no entry, interface_counters() reports a failed reading.
      counters_.erase(if_index);
    }
  }
  void set_wlan(std::optional<WlanScript> script) {
    std::lock_guard g(m_);
    // Without a script, open_wlan() returns null, as on a machine that has no WLAN service.
    wlan_ = std::move(script);
  }
  void set_responder(Responder respond) {
    std::lock_guard g(m_);
    respond_ = std::move(respond);
  }
  void set_icmp_available(bool available) {
    std::lock_guard g(m_);
    icmp_available_ = available;
  }
  void refuse_thread(std::string name) {
    std::lock_guard g(m_);
    refused_.insert(std::move(name));
  }
  void allow_thread(const std::string& name) {
    std::lock_guard g(m_);
    refused_.erase(name);
  }
  void set_unix_seconds(std::int64_t seconds) { unix_.store(seconds); }
  void advance(std::chrono::nanoseconds by) { mono_ns_ += by.count(); }

  std::optional<std::uint32_t> best_interface(Ipv4 destination) override {
    // This concerns the diagnostics' data lock, not m_, which is taken afterwards.
    lock.check();
    std::lock_guard g(m_);
    route_asked_for.push_back(destination);
    return route_;
  }
  std::vector<AdapterFacts> adapters() override {
    lock.check();
    std::lock_guard g(m_);
    return adapters_;
  }
  std::optional<InterfaceCounters> interface_counters(std::uint32_t if_index) override {
    lock.check();
    std::lock_guard g(m_);
    const auto c = counters_.find(if_index);
    if (c == counters_.end()) return std::nullopt;
    return c->second;
  }
  std::unique_ptr<WlanSession> open_wlan() override {
    lock.check();
    std::lock_guard g(m_);
    if (!wlan_) return nullptr;
    // The session gets a copy of the script, so it does not need m_ later.
    return std::make_unique<FakeWlanSession>(*wlan_, wlan_calls, lock);
  }
  DriverRegistry& driver_registry() override { return registry; }
  std::unique_ptr<IcmpChannel> open_icmp() override {
    lock.check();
    std::lock_guard g(m_);
    if (!icmp_available_) return nullptr;
    // Each channel asks the current responder, so a test can change it while threads run.
    return std::make_unique<FakeIcmpChannel>(
        [this](const EchoCall& call) {
          // The responder is copied under m_ but called without it. It may therefore use the
          // setters of this system, which would deadlock on the held mutex, and a slow one does
          // not block other threads. The lambda captures this, so the system has to outlive its
          // channels.
          Responder respond;
          {
            std::lock_guard g(m_);
            respond = respond_;
          }
          return respond ? respond(call) : lost();
        },
        lock);
  }

  MonoTime monotonic_now() override { return MonoTime(std::chrono::nanoseconds(mono_ns_.load())); }
  void sleep_until(MonoTime when) override {
    // Virtual time: the sleeper jumps ahead; a short real pause keeps the
    // threads from spinning.
    std::int64_t now = mono_ns_.load();
    const std::int64_t target = when.time_since_epoch().count();
    // The clock only moves forward. A failed exchange reloads now, and the loop ends once another
    // thread has passed the target: with sleepers due at 1003 s and 1005 s, if the later one moves
    // the clock first, the other finds 1005 s and leaves it there.
    while (now < target && !mono_ns_.compare_exchange_weak(now, target)) {
    }
    std::this_thread::sleep_for(1ms);
  }
  std::int64_t unix_seconds() override { return unix_.load(); }

  // Unlike the system's detached threads, these are kept so that a test can
  // join them all before it ends.
  std::optional<std::string> start_thread(std::string_view name, std::function<void()> body) override {
    std::lock_guard g(m_);
    // A refusal returns the error text and records nothing; nullopt means that the thread was
    // started.
    if (refused_.contains(std::string(name))) return std::string("resource temporarily unavailable");
    thread_names.emplace_back(name);
    // Raised before the thread exists, so wait_for_threads() cannot see zero between the start and
    // the thread's first step.
    ++live_threads_;
    threads_.emplace_back([this, name = std::string(name), body = std::move(body)]() mutable {
      logging::set_thread_name(name);
      body();
      body = nullptr;  // drops the thread's share of the diagnostics first
      // Lowered last, so a count of zero means that every body has returned and been released.
      --live_threads_;
    });
    return std::nullopt;
  }

  [[nodiscard]] std::vector<std::string> started_threads() {
    std::lock_guard g(m_);
    return thread_names;
  }
  [[nodiscard]] int live_threads() const { return live_threads_.load(); }
  // Waits (in real time) until every started thread has ended, then joins them.
  bool wait_for_threads(std::chrono::milliseconds limit = 10s) {
    // Real time, because the virtual clock jumps ahead with each sleeper.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (live_threads_.load() > 0) {
      // The threads stay in threads_ after a timeout, and the destructor deals with them.
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    std::vector<std::thread> ended;
    {
      std::lock_guard g(m_);
      // Taken out under the lock and joined outside it, so m_ is not held while waiting. The
      // emptied list also lets this be called again and leaves the destructor nothing to detach.
      ended.swap(threads_);
    }
    for (auto& t : ended) t.join();
    return true;
  }

  ~FakeNetSystem() override {
    for (auto& t : threads_) {
      // Destroying a std::thread that is still joinable would end the whole test program.
      if (t.joinable()) t.detach();  // only after a failed wait; the test has failed already
    }
  }

  LockCheck lock;
  FakeDriverRegistry registry;
  WlanCalls wlan_calls;
  std::vector<Ipv4> route_asked_for;

private:
  std::mutex m_;
  std::optional<std::uint32_t> route_;
  std::vector<AdapterFacts> adapters_;
  std::map<std::uint32_t, InterfaceCounters> counters_;
  std::optional<WlanScript> wlan_;
  Responder respond_;
  bool icmp_available_ = true;
  std::set<std::string> refused_;
  std::vector<std::string> thread_names;
  std::vector<std::thread> threads_;
  // Nanoseconds: the virtual clock starts at 1000 s.
  std::atomic<std::int64_t> mono_ns_{1'000'000'000'000};
  std::atomic<std::int64_t> unix_{1'800'000'000};
  std::atomic<int> live_threads_{0};
};

}  // namespace kc::netdiag::testing
