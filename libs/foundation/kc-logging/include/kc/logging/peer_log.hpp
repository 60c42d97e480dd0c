// What the peers of a server may make its process log. A client of a pipe
// server makes it log each time it sends a request that fails, as often as it
// likes; the system service's clients are every user of the PC, and a log
// filled by one of them would hold nobody else's events, nor the service's
// own, for the rest of the run (the file's limit, init.hpp, ends it for good).
// So what is emitted on a thread while it serves one connection (a PeerScope
// lives there) is that connection's and its account's:
// - of each message, the connection's first `lines_per_message` events are
//   written and later ones counted; the counts are written when the
//   connection ends and, while it lasts, at most once every `counts_every`:
//   warn "events of a client not written" {account, count, message};
// - the lines of one account's connections, counts included, take at most
//   `account_bytes` of the run's log: the line that would pass it is not
//   written, nor any later one of that account's, and warn "log share of a
//   client account used up; its later events are not written" {account,
//   limit_bytes} says so, once;
// - all accounts' lines together take at most `all_bytes`; past them, warn
//   "log share of the clients used up; their later events are not written"
//   {limit_bytes}, once.
// The rest of the file's limit is left to the events of the program's other
// threads, its own life. A panic is never held back. An event counts as long
// as its line will be, and only when the filter lets it through (a capture,
// CapturedEvents, takes every level).
//
// PeerShares: one per server and run; any thread; one entry per account seen.
// PeerScope: one per connection, made and destroyed on the thread that serves
// it, which it stands for meanwhile; the messages it counts are the code's own
// texts, so it keeps few.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kc/logging/log.hpp"

namespace kc::logging {

struct PeerLogLimits {
  std::size_t lines_per_message = 5;
  std::chrono::milliseconds counts_every{60'000};
  std::uint64_t account_bytes = 256 * 1024;
  std::uint64_t all_bytes = 4 * 1024 * 1024;
};

class PeerShares {
public:
  explicit PeerShares(PeerLogLimits limits = {}) noexcept : limits_(limits) {}
  [[nodiscard]] const PeerLogLimits& limits() const noexcept { return limits_; }

private:
  friend class PeerScope;
  enum class Spent : std::uint8_t { None, Account, All };
  struct Charge {
    bool write = false;
    Spent now_spent = Spent::None;  // the share this line used up, to be said once
  };
  struct Account {
    std::uint64_t written = 0;
    bool spent = false;
  };
  // Takes a line of `bytes` from the account's share and from all peers'.
  Charge charge(const std::string& account, std::uint64_t bytes);

  PeerLogLimits limits_;
  std::mutex mutex_;
  std::map<std::string, Account, std::less<>> accounts_;
  std::uint64_t all_written_ = 0;
  bool all_spent_ = false;
};

class PeerScope {
public:
  // `account` names the connection's account in the log.
  PeerScope(std::shared_ptr<PeerShares> shares, std::string account);
  PeerScope(const PeerScope&) = delete;
  PeerScope& operator=(const PeerScope&) = delete;
  ~PeerScope();

  // An event emitted on this scope's thread that the filter lets through:
  // written, or counted.
  void pass(const Event& event);

private:
  struct Kind {
    std::size_t written = 0;
    std::uint64_t held = 0;
  };
  void write(const Event& event);
  void write_counts();

  std::shared_ptr<PeerShares> shares_;
  std::string account_;
  std::map<std::string, Kind, std::less<>> kinds_;
  std::chrono::steady_clock::time_point counted_;
  PeerScope* outer_;
};

}  // namespace kc::logging
