#include "kc/ui-runtime/thread_pool.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "kc/logging/log.hpp"

namespace kc::ui_runtime {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::vector<bool> in_job;  // by worker
  bool stopping = false;
};

namespace {

// Never returns after a stop that found it inside a job: see ~ThreadPool.
void park_for_ever(std::unique_lock<std::mutex>& lock, std::condition_variable& never) {
  for (;;) never.wait(lock);
}

void work(const std::shared_ptr<ThreadPool::State>& state, std::size_t index) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->stopping) return;
    std::function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    state->in_job[index] = true;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    state->in_job[index] = false;
    if (state->stopping) {
      std::condition_variable never;
      park_for_ever(lock, never);
    }
  }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads, std::string name) : state_(std::make_shared<State>()) {
  // Wait until each worker has passed its start-up: a thread ended while the
  // loader still attaches it keeps the loader lock, and the process exit then
  // waits for it for ever (seen under Wine). The count is a plain mutex and
  // condition variable, shared with the workers so that none touches it after
  // it is gone: GCC 12's std::latch (an atomic wait) can miss its last wake-up
  // on Windows, which hung the interface at start-up now and then.
  struct Started {
    std::mutex mutex;
    std::condition_variable all;
    std::size_t waiting = 0;
  };
  auto started = std::make_shared<Started>();
  started->waiting = threads;
  state_->in_job.assign(threads, false);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([state = state_, name, started, i] {
      logging::set_thread_name(name);
      {
        std::lock_guard lock(started->mutex);
        if (--started->waiting == 0) started->all.notify_one();
      }
      work(state, i);
    });
  }
  std::unique_lock lock(started->mutex);
  started->all.wait(lock, [&] { return started->waiting == 0; });
}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void()>> dropped;
  std::vector<bool> in_job;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->jobs);
    in_job = state_->in_job;
  }
  state_->wake.notify_all();
  // The idle workers end now and are waited for to the end. A thread must not
  // be ending while the process runs its exit handlers: the threads library
  // then deadlocks (its key clean-up against the ending thread's). A worker
  // still inside a job (a pipe exchange may take a while) is let go instead,
  // and once its job is done it waits for ever, so that it never ends on its
  // own; the process's end stops it where it waits.
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    if (in_job[i]) {
      workers_[i].detach();
    } else {
      workers_[i].join();
    }
  }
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
