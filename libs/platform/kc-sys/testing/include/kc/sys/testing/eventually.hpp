// Waiting in a test that drives real processes: a condition polled until it
// holds. The deadline, on the steady clock, only bounds a hang; it is generous
// because the suite runs beside other Wine tests on loaded two-core machines,
// where a process start alone can take many seconds. Wait for what the test
// means (a process started, a file complete, a window shown), never for a time.
#pragma once

#include <chrono>
#include <thread>

namespace kc::sys::testing {

inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(120);

// True once `done()` holds, asked every 50 ms; false when it still does not at
// the deadline.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace kc::sys::testing
