// Tokens that keep something registered for as long as they live.
//
// A Subscription keeps an observer; a Task keeps a piece of work (background
// job, timer) whose result would come back to the UI thread. Dropping either
// one withdraws it: an observer is not called again, a result that arrives
// later is thrown away. Both are move-only values of the UI thread; they may
// outlive the application that made them.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace kc::ui_runtime {

// Shared between a token and the registration it guards.
struct LiveFlag {
  std::atomic<bool> live{true};
};

class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<LiveFlag> flag) : flag_(std::move(flag)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      flag_ = std::move(other.flag_);
    }
    return *this;
  }
  ~Subscription() { cancel(); }

  // Leaves the registration in place for the rest of the application's run.
  void detach() { flag_.reset(); }
  void cancel() {
    if (flag_) flag_->live = false;
    flag_.reset();
  }
  [[nodiscard]] bool active() const { return flag_ && flag_->live; }

private:
  std::shared_ptr<LiveFlag> flag_;
};

// A background job or a timer; the same token, under the name its users know.
using Task = Subscription;

}  // namespace kc::ui_runtime
