// The production background executor: a fixed set of worker threads.
//
// Jobs run in the order they were spawned, several at a time. Destroying the
// pool drops the jobs that have not started and lets the running ones finish
// on their own (a pipe exchange may take a while); what they post back goes
// to a queue that outlives the pool.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "kc/ui-runtime/platform.hpp"

namespace kc::ui_runtime {

class ThreadPool final : public BackgroundExecutor {
public:
  // `name` names the threads for panic events.
  ThreadPool(std::size_t threads, std::string name);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool() override;

  void spawn(std::function<void()> job) override;

  struct State;  // shared with the workers, which may outlive the pool

private:
  std::shared_ptr<State> state_;
};

}  // namespace kc::ui_runtime
