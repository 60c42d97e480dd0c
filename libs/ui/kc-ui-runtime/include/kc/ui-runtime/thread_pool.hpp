// The production background executor: a fixed set of worker threads.
//
// Jobs run in the order they were spawned, several at a time. Destroying the
// pool drops the jobs that have not started; when no job runs it waits for
// the workers to end, otherwise it lets the running jobs finish on their own
// (a pipe exchange may take a while) and their workers then stay blocked until
// the process ends. What the jobs post back goes to a queue that outlives the
// pool.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  std::vector<std::thread> workers_;
};

}  // namespace kc::ui_runtime
