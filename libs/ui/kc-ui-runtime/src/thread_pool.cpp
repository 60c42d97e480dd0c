#include "kc/ui-runtime/thread_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "kc/logging/log.hpp"

namespace kc::ui_runtime {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

namespace {

void work(const std::shared_ptr<ThreadPool::State>& state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->stopping) return;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    job();
  }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads, std::string name) : state_(std::make_shared<State>()) {
  for (std::size_t i = 0; i < threads; ++i) {
    std::thread([state = state_, name] {
      logging::set_thread_name(name);
      work(state);
    }).detach();
  }
}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->jobs);
  }
  state_->wake.notify_all();
}

void ThreadPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

}  // namespace kc::ui_runtime
