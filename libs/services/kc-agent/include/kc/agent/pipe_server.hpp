// The agent's pipe, served for as long as the agent runs. A server stops when
// its name is served by someone else (a squatter that came first, an instance
// that carries another descriptor) or when an instance or a client's thread
// cannot be had. The agent keeps its single-instance mutex all the same, so
// no other agent could take over, and the window, which starts an agent only
// once, would say in vain that it reconnects. So the server is started again
// after a pause: 1 s, doubling up to 30 s while it keeps stopping, and 1 s
// again after a server that ran for longer than the longest pause. The first
// stop, and a stop for another reason than the one before, is the error
// "IPC server stopped" {error}; the same reason again is a debug event.
// Events: target "kestal_core".
//
// Runs on the thread that serves the pipe ("ipc-accept"), and returns only
// once `stop` has been requested (never, in the agent).
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "kc/agent/clock.hpp"
#include "kc/ipc/ipc_error.hpp"

namespace kc::agent {

struct ServePauses {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{30000};
};

// `serve` runs the server until it stops, and returns why.
void keep_serving(const std::function<ipc::IpcError()>& serve, Clock& clock, std::stop_token stop = {},
                  ServePauses pauses = {});

}  // namespace kc::agent
