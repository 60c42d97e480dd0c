#include "kc/service/body.hpp"

#include <atomic>
#include <memory>

#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/service/data_folder.hpp"
#include "kc/service/folders.hpp"
#include "kc/service/set_aside.hpp"
#include "kc/service/setup.hpp"
#include "kc/sys/text.hpp"

namespace kc::service {
namespace {

using kc::logging::display;

constexpr std::string_view kBodyTarget = "kestal_core_service";

// What the pipe thread owns, and the flag it raises when it can serve no more.
struct PipeThread {
  std::string pipe_name;
  kc::ipc::PipeSecurity security;
  std::shared_ptr<const kc::ipc::RequestHandler> handler;
  kc::ipc::ClientLimits limits;
  std::shared_ptr<std::atomic<bool>> failed;
};

// The log file opened through the checked folder.
class HeldLogFile final : public kc::logging::LogSink {
public:
  explicit HeldLogFile(kc::sys::Handle file) noexcept : file_(std::move(file)) {}
  void write(std::string_view line) override {
    // A log write that fails has nowhere to report to.
    DWORD written = 0;
    ::WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, /* overlapped */ nullptr);
  }

private:
  kc::sys::Handle file_;
};

DWORD WINAPI service_pipe_thread_main(void* closure) {
  std::unique_ptr<PipeThread> owned(static_cast<PipeThread*>(closure));
  kc::logging::set_thread_name("service-ipc");
  const kc::ipc::IpcError failed =
      kc::ipc::serve_pipe(owned->pipe_name, owned->security, owned->handler,
                          /* client check */ nullptr, kc::ipc::windows_pipe_instances(), owned->limits);
  kc::logging::error(kBodyTarget, "service pipe failed", {display("error", failed.text())});
  // No new client can connect: a service that ran on would serve nobody while
  // the connections it still has could keep asking, so it stops, and says so.
  owned->failed->store(true);
  return 0;
}

}  // namespace

kc::sys::Handle start_windows_thread(LPTHREAD_START_ROUTINE entry, void* closure) {
  return kc::sys::Handle(
      ::CreateThread(/* security */ nullptr, /* default stack */ 0, entry, closure, 0, /* id */ nullptr));
}

BodyConfig windows_body() {
  return BodyConfig{.data_folder = machine_data_dir().data_dir,
                    .modules = [] { return kc::modules::modules_for_scope(kc::module_api::Scope::System); },
                    .clock = system_clock()};
}

BodyEnd run_service(const StopSignal& stop, const BodyConfig& config) {
  // Before anything is written there, the folder must be the service's own:
  // anyone may have made it, with links inside, while the service stayed
  // registered. Held from here on, its path leads to the folder checked.
  auto folder = hold_data_folder(config.data_folder, config.security);
  if (!folder) {
    report_folder_failure(config.event_log, "service", config.data_folder, folder.error());
    return BodyEnd{.exit_code = EXIT_DATA_FOLDER};
  }
  // Without a log when it cannot be opened, as with any logging set-up.
  auto log = open_log_file(folder->handle.get(), L"service.log", config.data_folder, config.security);
  if (log) kc::logging::init_logging_to(std::make_unique<HeldLogFile>(std::move(log->file)));
  kc::logging::info(kBodyTarget, "service starting", {display("version", kc::ipc::AGENT_VERSION)});
  if (log && log->previous_lost) {
    kc::logging::warn(kBodyTarget, "the log of the start before could not be kept",
                      {display("error", kc::sys::format_sys_error(*log->previous_lost))});
  }
  if (folder->set_aside) {
    kc::logging::warn(kBodyTarget, "machine data folder set aside",
                      {display("aside", kc::sys::to_utf8(folder->set_aside->path.native())),
                       display("store", folder->set_aside->with_store ? "true" : "false")});
  }

  // Whichever run set them aside, the originals in these may be the only ones
  // left: nothing optimized is taken for an original, nor reported restored
  // without a record, while they are there.
  std::vector<std::filesystem::path> stores_aside =
      stores_set_aside(folder->handle.get(), config.data_folder, config.security);
  if (!stores_aside.empty()) {
    kc::logging::warn(kBodyTarget, "recorded originals may be only in a folder set aside",
                      {display("aside", paths_text(stores_aside))});
  }

  // The store in the folder held, which its path names while the hold lasts.
  auto engine = std::make_shared<SharedEngine>(
      kc::engine::open_engine(config.data_folder, config.modules(), std::move(stores_aside)));
  BodyEnd end{.requests = RequestLock(engine, &engine->mutex), .folder = std::move(folder->handle)};
  // A service that never gets a request stops one idle limit after its start.
  auto last_request = std::make_shared<LastRequest>(config.clock.unix_seconds());
  auto handler = std::make_shared<const ServiceHandler>(engine, last_request, config.clock);

  // A service that cannot serve its pipe at all stops at once, as one whose
  // pipe can be served no more, and says so to the service manager.
  auto security = kc::ipc::PipeSecurity::from_sddl(config.pipe_sddl);
  if (!security) {
    kc::logging::error(kBodyTarget, "cannot create the service pipe", {display("error", security.error().text())});
    end.exit_code = EXIT_PIPE_FAILED;
    return end;
  }
  auto pipe_failed = std::make_shared<std::atomic<bool>>(false);
  auto closure = std::make_unique<PipeThread>(
      PipeThread{config.pipe_name, std::move(*security), handler, config.client_limits, pipe_failed});
  kc::sys::Handle thread = config.start_thread(service_pipe_thread_main, closure.get());
  if (!thread) {
    const auto failed = kc::sys::SysError::last("CreateThread");
    kc::logging::error(kBodyTarget, "cannot start the pipe thread",
                       {display("error", kc::sys::format_sys_error(failed))});
    end.exit_code = EXIT_PIPE_FAILED;
    return end;
  }
  // The thread owns it now; its handle is closed with `thread`, and nobody waits for it.
  (void)closure.release();

  for (;;) {
    // A wake-up that is not the stop waits on for the rest of the period.
    if (stop.wait_until(std::chrono::steady_clock::now() + config.period)) {
      kc::logging::info(kBodyTarget, "stop requested");
      break;
    }
    if (pipe_failed->load()) {
      end.exit_code = EXIT_PIPE_FAILED;
      break;
    }
    const std::uint64_t idle = idle_seconds(config.clock.unix_seconds(), last_request->load(std::memory_order_relaxed));
    if (idle >= config.idle_limit_secs) {
      kc::logging::info(kBodyTarget, "idle, stopping", {display("idle_secs", idle)});
      break;
    }
  }
  return end;
}

}  // namespace kc::service
