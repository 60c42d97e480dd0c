/*
 * Implements the clock with the standard steady clock and a real thread sleep, through one
 * stateless object made on first use.
 */
#include "kc/agent/clock.hpp"

#include <thread>

namespace kc::agent {
namespace {

class SteadyClock final : public Clock {
public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace kc::agent
