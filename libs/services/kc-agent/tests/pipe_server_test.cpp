#include "kc/agent/pipe_server.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fakes.hpp"
#include "kc/logging/init.hpp"

namespace kc::agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// A server that stops as the script says, each run after serving for its time;
// after the script the test asks to stop.
struct ScriptedRuns {
  struct Run {
    std::chrono::milliseconds served;
    DWORD error;
  };
  std::vector<Run> runs;
  FakeClock& clock;
  std::stop_source& stop;
  std::size_t next = 0;

  ipc::IpcError operator()() {
    const Run run = runs[next++];
    clock.advance(run.served);
    if (next == runs.size()) stop.request_stop();
    return ipc::IpcError::pipe_win32(run.error);
  }
};

// A server that stops is started again, after pauses that double while it
// keeps stopping at once and start short again after one that served; a
// reason said once is not said at error level again until it changes or the
// server has served meanwhile.
TEST(KeepServing, StartsTheServerAgainAfterGrowingPauses) {
  logging::CapturedEvents events;
  FakeClock clock;
  std::stop_source stop;
  ScriptedRuns script{{{0ms, ERROR_ACCESS_DENIED},
                       {0ms, ERROR_ACCESS_DENIED},
                       {0ms, ERROR_ACCESS_DENIED},
                       {0ms, ERROR_NO_SYSTEM_RESOURCES},
                       {0ms, ERROR_ACCESS_DENIED},
                       {0ms, ERROR_ACCESS_DENIED},
                       {0ms, ERROR_ACCESS_DENIED},
                       {0ms, ERROR_ACCESS_DENIED},
                       {10min, ERROR_ACCESS_DENIED},
                       {0ms, ERROR_ACCESS_DENIED},
                       {0ms, ERROR_ACCESS_DENIED}},
                      clock,
                      stop};
  keep_serving([&] { return script(); }, clock, stop.get_token());

  EXPECT_EQ(script.next, script.runs.size());
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s, 1s, 2s}));
  const auto said = events.with_message("IPC server stopped");
  ASSERT_EQ(said.size(), 10u);
  using logging::Level;
  const std::vector<Level> levels = {Level::Error, Level::Debug, Level::Debug, Level::Error, Level::Error,
                                     Level::Debug, Level::Debug, Level::Debug, Level::Error, Level::Debug};
  for (std::size_t k = 0; k < said.size(); ++k) {
    EXPECT_EQ(said[k].level, levels[k]) << k;
    EXPECT_EQ(said[k].target, "kestal_core");
  }
  EXPECT_EQ(*said[0].field("error"), ipc::IpcError::pipe_win32(ERROR_ACCESS_DENIED).text());
  EXPECT_EQ(*said[3].field("error"), ipc::IpcError::pipe_win32(ERROR_NO_SYSTEM_RESOURCES).text());
}

}  // namespace
}  // namespace kc::agent
