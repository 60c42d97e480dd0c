/*
 * Runs the blocking server again and again on the caller's thread. The reason for the last stop
 * and the current pause, both local to the loop, decide how the next stop is logged and how long
 * to wait.
 */
#include "kc/agent/pipe_server.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "kc/logging/log.hpp"

namespace kc::agent {

namespace {

constexpr std::string_view kServerTarget = "kestal_core";

}  // namespace

void keep_serving(const std::function<ipc::IpcError()>& serve, Clock& clock, std::stop_token stop, ServePauses pauses) {
  std::optional<std::string> last;
  std::chrono::milliseconds pause = pauses.first;
  for (;;) {
    const Clock::time_point started = clock.now();
    const std::string why = serve().text();
    // Tested only when the server returns: a stop request made during the pause takes effect after
    // one more run.
    if (stop.stop_requested()) return;
    // One that served for a while has stopped afresh: said again, tried again soon.
    if (clock.now() - started > pauses.longest) {
      pause = pauses.first;
      last.reset();
    }
    const bool again = last == why;
    kc::logging::emit(again ? kc::logging::Level::Debug : kc::logging::Level::Error, kServerTarget,
                      "IPC server stopped", {kc::logging::display("error", why)});
    last = why;
    clock.sleep_for(pause);
    // With the default pauses the waits are 1, 2, 4, 8, 16 and then 30 seconds, since 32 is
    // capped.
    pause = std::min(pause * 2, pauses.longest);
  }
}

}  // namespace kc::agent
