// How long the agent may take to reach the system service before it can hand
// it a request: the wait for a service that it has just started, then the
// tries of the service's pipe. The agent's link runs by these; the interface
// bounds its wait for a forwarded action by them.
#pragma once

#include <chrono>

namespace kc::ipc {

// A service started on demand is polled until it runs, for at most the wait.
inline constexpr std::chrono::milliseconds kServiceStartWait{5000};
inline constexpr std::chrono::milliseconds kServiceStartPoll{50};
// Then its pipe is tried up to this many times, with a pause after each failed try.
inline constexpr int kServicePipeAttempts = 30;
inline constexpr std::chrono::milliseconds kServicePipePause{100};

// The wait and the pauses together; each poll and each try costs time of its own besides.
inline constexpr std::chrono::milliseconds kServiceReachTime =
    kServiceStartWait + kServicePipeAttempts * kServicePipePause;

}  // namespace kc::ipc
