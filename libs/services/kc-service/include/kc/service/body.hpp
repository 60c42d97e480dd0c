// The service's body: its machine data folder made its own and held
// (data_folder.hpp), logging into it through that hold, the machine-wide
// engine, the pipe thread "service-ipc", then waiting in fixed periods until
// a stop control or until no request has come for the idle limit (connections
// held open without requests do not count: a hello is answered by the server
// itself, and only requests reach the handler). When the folder cannot be
// made its own, it writes nothing there, serves nothing, says which folder and
// why in Windows' Application event log and ends at once with exit code 10.
// When the pipe can be served no more (its name is someone else's, or an
// instance or a client's thread cannot be made), it ends at its next period
// with exit code 11 after "service pipe failed", and at once with the same
// code when it cannot be served at all (its descriptor not made, or its
// thread not started); the agent starts it again at its next request. While
// a folder that any run set aside with a store, as the folder's record names
// it, is still there (`stores_set_aside`), the engine is told so: a setting
// that reads optimized is neither recorded as an original nor reported
// restored without a record ("recorded originals may be only in a folder set
// aside").
//
// Runs on the service main's thread and returns when the service is to stop,
// handing back the lock every request holds (see service_main.hpp). The pipe
// thread and its client threads are let go, not joined: they end with the
// process. Events: target "kestal_core_service".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "kc/ipc/server.hpp"
#include "kc/modules/modules.hpp"
#include "kc/service/event_log.hpp"
#include "kc/service/folder_security.hpp"
#include "kc/service/handler.hpp"
#include "kc/service/service_main.hpp"
#include "kc/sys/handle.hpp"

namespace kc::service {

// The service-specific exit code of a service whose pipe could be served no more.
inline constexpr std::uint32_t EXIT_PIPE_FAILED = 11;

// A thread of the default stack size, started at once (CreateThread).
kc::sys::Handle start_windows_thread(LPTHREAD_START_ROUTINE entry, void* closure);

struct BodyConfig {
  std::filesystem::path data_folder;
  std::function<kc::modules::ModuleList()> modules;
  const Clock& clock;
  std::chrono::milliseconds period{5000};
  std::uint64_t idle_limit_secs = 60;
  std::string pipe_name = std::string(kc::ipc::SERVICE_PIPE_NAME);
  std::string pipe_sddl = std::string(kc::ipc::SERVICE_PIPE_SDDL);
  // Its clients are every interactive user's: each account has its share.
  kc::ipc::ClientLimits client_limits{.shares = kc::ipc::AccountShares{}};
  FolderSecurity& security = windows_folder_security();
  EventLog& event_log = windows_event_log();
  // Starts the pipe thread at `entry` with `closure`: its handle, or an
  // invalid one with the thread's last error. The real one is CreateThread.
  std::function<kc::sys::Handle(LPTHREAD_START_ROUTINE entry, void* closure)> start_thread = start_windows_thread;
};

// The machine data folder, the machine-wide modules and the system clock.
BodyConfig windows_body();

// Seconds since the last request; 0 while the clock reads earlier than it.
constexpr std::uint64_t idle_seconds(std::uint64_t now, std::uint64_t last_request) noexcept {
  return now > last_request ? now - last_request : 0;
}

BodyEnd run_service(const StopSignal& stop, const BodyConfig& config);

}  // namespace kc::service
