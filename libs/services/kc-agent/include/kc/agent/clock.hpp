// The monotonic clock and the sleeps of the service link and the module
// cache, as a seam: tests run them on a virtual clock. Any thread.
#pragma once

#include <chrono>

namespace kc::agent {

class Clock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

Clock& steady_clock();

}  // namespace kc::agent
