/*
 * Limits how much of the log the clients of a server can use. While a scope is alive, the events
 * its thread emits go through it: the first few of each message text are written, the rest only
 * counted and reported from time to time. Each line to be written is charged first to byte budgets
 * that all scopes with the same shares draw on, one per account and one for all accounts.
 */
#include "kc/logging/peer_log.hpp"

#include <vector>

#include "dispatch.hpp"
#include "kc/logging/init.hpp"

namespace kc::logging {
namespace {

constexpr std::string_view kTarget = "kc_logging";
// What a line holds beside its message: the time, the level, two spaces and the line feed.
constexpr std::uint64_t kLineFrameBytes = 35;

// Goes past the thread's scope: through emit() the notice would be charged to the very share it
// reports as used up.
void say(Level level, std::string_view message, const std::vector<Field>& fields) {
  if (enabled(level, kTarget)) detail::emit_unscoped(Event{level, kTarget, message, fields});
}

}  // namespace

// The flag is set under the same lock as the check, so just one caller is told that a share ran
// out; later charges get an empty answer. A refused charge adds nothing to the totals.
PeerShares::Charge PeerShares::charge(const std::string& account, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  auto found = accounts_.find(account);
  if (found == accounts_.end()) found = accounts_.emplace(account, Account{}).first;
  Account& own = found->second;
  if (own.spent || all_spent_) return {};
  if (own.written + bytes > limits_.account_bytes) {
    own.spent = true;
    return {.now_spent = Spent::Account};
  }
  if (all_written_ + bytes > limits_.all_bytes) {
    all_spent_ = true;
    return {.now_spent = Spent::All};
  }
  own.written += bytes;
  all_written_ += bytes;
  return {.write = true};
}

// Scopes nest on a thread through outer_. The scope is kept per thread, so it must be destroyed on
// the thread that made it, the innermost first.
PeerScope::PeerScope(std::shared_ptr<PeerShares> shares, std::string account)
    : shares_(std::move(shares)),
      account_(std::move(account)),
      counted_(std::chrono::steady_clock::now()),
      outer_(detail::peer_scope()) {
  detail::set_peer_scope(this);
}

PeerScope::~PeerScope() {
  // The counts are this scope's own lines: written past it.
  detail::set_peer_scope(outer_);
  write_counts();
}

void PeerScope::pass(const Event& event) {
  auto kind = kinds_.find(event.message);
  if (kind == kinds_.end()) kind = kinds_.emplace(std::string(event.message), Kind{}).first;
  if (kind->second.written < shares_->limits().lines_per_message) {
    ++kind->second.written;
    write(event);
    return;
  }
  ++kind->second.held;
  // No timer runs: the counts are looked at only when another event is held back, or when the
  // scope ends.
  if (std::chrono::steady_clock::now() - counted_ >= shares_->limits().counts_every) write_counts();
}

void PeerScope::write(const Event& event) {
  // The time takes 27 characters, the level 5, the spaces 2 and the line feed 1, so a text of 100
  // bytes is charged as 135.
  const std::uint64_t bytes = kLineFrameBytes + format_message(event.message, event.fields).size();
  const PeerShares::Charge charge = shares_->charge(account_, bytes);
  if (charge.write) detail::emit_unscoped(event);
  switch (charge.now_spent) {
    case PeerShares::Spent::None: break;
    case PeerShares::Spent::Account:
      say(Level::Warn, "log share of a client account used up; its later events are not written",
          {display("account", account_), display("limit_bytes", shares_->limits().account_bytes)});
      break;
    case PeerShares::Spent::All:
      say(Level::Warn, "log share of the clients used up; their later events are not written",
          {display("limit_bytes", shares_->limits().all_bytes)});
      break;
  }
}

void PeerScope::write_counts() {
  counted_ = std::chrono::steady_clock::now();
  for (auto& [message, kind] : kinds_) {
    if (kind.held == 0) continue;
    const std::vector<Field> fields{display("account", account_), display("count", kind.held),
                                    display("message", message)};
    // The fields already hold the count, so clearing it here loses nothing from this report. If
    // the share is used up the report is dropped and not tried again.
    kind.held = 0;
    if (enabled(Level::Warn, kTarget)) write(Event{Level::Warn, kTarget, "events of a client not written", fields});
  }
}

}  // namespace kc::logging
