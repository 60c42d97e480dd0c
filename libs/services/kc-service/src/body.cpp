#include "kc/service/body.hpp"

#include <memory>

#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/service/folders.hpp"

namespace kc::service {
namespace {

using kc::logging::display;

constexpr std::string_view kBodyTarget = "kestal_core_service";

// What the pipe thread owns.
struct PipeThread {
  std::string pipe_name;
  kc::ipc::PipeSecurity security;
  std::shared_ptr<const kc::ipc::RequestHandler> handler;
};

DWORD WINAPI service_pipe_thread_main(void* closure) {
  std::unique_ptr<PipeThread> owned(static_cast<PipeThread*>(closure));
  kc::logging::set_thread_name("service-ipc");
  const kc::ipc::IpcError failed = kc::ipc::serve_pipe(owned->pipe_name, owned->security, owned->handler);
  // No new client can connect; the service runs on until it is stopped or idle.
  kc::logging::error(kBodyTarget, "service pipe failed", {display("error", failed.text())});
  return 0;
}

}  // namespace

BodyConfig windows_body() {
  return BodyConfig{.data_folder = machine_data_dir().data_dir,
                    .modules = [] { return kc::modules::modules_for_scope(kc::module_api::Scope::System); },
                    .clock = system_clock()};
}

RequestLock run_service(const StopSignal& stop, const BodyConfig& config) {
  kc::logging::init_logging("service", config.data_folder);
  kc::logging::info(kBodyTarget, "service starting", {display("version", kc::ipc::AGENT_VERSION)});

  auto engine = std::make_shared<SharedEngine>(kc::engine::open_engine(config.data_folder, config.modules()));
  RequestLock requests(engine, &engine->mutex);
  // A service that never gets a request stops one idle limit after its start.
  auto last_request = std::make_shared<LastRequest>(config.clock.unix_seconds());
  auto handler = std::make_shared<const ServiceHandler>(engine, last_request, config.clock);

  auto security = kc::ipc::PipeSecurity::from_sddl(config.pipe_sddl);
  if (!security) {
    kc::logging::error(kBodyTarget, "cannot create the service pipe", {display("error", security.error().text())});
    return requests;
  }
  auto closure = std::make_unique<PipeThread>(PipeThread{config.pipe_name, std::move(*security), handler});
  kc::sys::Handle thread(::CreateThread(/* security */ nullptr, /* default stack */ 0, service_pipe_thread_main,
                                        closure.get(), 0, /* id */ nullptr));
  if (!thread) {
    const auto failed = kc::sys::SysError::last("CreateThread");
    kc::logging::error(kBodyTarget, "cannot start the pipe thread",
                       {display("error", kc::sys::format_sys_error(failed))});
    return requests;
  }
  // The thread owns it now; its handle is closed with `thread`, and nobody waits for it.
  (void)closure.release();

  for (;;) {
    // A wake-up that is not the stop waits on for the rest of the period.
    if (stop.wait_until(std::chrono::steady_clock::now() + config.period)) {
      kc::logging::info(kBodyTarget, "stop requested");
      break;
    }
    const std::uint64_t idle = idle_seconds(config.clock.unix_seconds(), last_request->load(std::memory_order_relaxed));
    if (idle >= config.idle_limit_secs) {
      kc::logging::info(kBodyTarget, "idle, stopping", {display("idle_secs", idle)});
      break;
    }
  }
  return requests;
}

}  // namespace kc::service
