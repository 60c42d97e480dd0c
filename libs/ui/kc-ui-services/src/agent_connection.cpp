#include "kc/ui-services/agent_connection.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "kc/logging/log.hpp"
#include "kc/sys/process.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-runtime/thread_pool.hpp"

namespace kc::ui_services {

namespace {

using module_api::Effect;
using module_api::ModuleState;
using module_api::Tier;

constexpr std::string_view kTarget = "kc_ui_services::agent";
constexpr std::chrono::seconds kRefreshPeriod{1};
constexpr std::wstring_view kAgentProgram = L"kestal-core.exe";
constexpr std::wstring_view kAgentArguments = L"--background";
constexpr std::wstring_view kServiceProgram = L"kestal-core-service.exe";

class WindowsLauncher final : public ProcessLauncher {
public:
  std::expected<void, sys::SysError> start(const std::filesystem::path& program, std::wstring_view arguments) override {
    return sys::start_program(program, arguments);
  }
};

// A failed revert may have put the setting back before its record could be
// removed, so the failure cannot claim that nothing changed.
FailedAction action_of(const ipc::Request& request) {
  const bool restores =
      std::holds_alternative<ipc::Request::Revert>(request) || std::holds_alternative<ipc::Request::RevertAll>(request);
  return restores ? FailedAction::Restore : FailedAction::Change;
}

// Sends the requests in order; after the first failed exchange or error reply,
// what that request was doing.
std::optional<FailedAction> send_actions(AgentCaller& client, const std::vector<ipc::Request>& requests) {
  for (const ipc::Request& request : requests) {
    auto reply = call_agent(client, request);
    // The refresh that follows shows and logs the state of the connection.
    if (!reply) return action_of(request);
    if (const auto* refused = std::get_if<ipc::Response::Error>(&*reply)) {
      logging::error(kTarget, "agent rejected request", {logging::debug_form("e", ipc::debug_text(refused->error))});
      const auto* failed = std::get_if<ipc::ProtocolError::Failed>(&refused->error);
      if (failed != nullptr && failed->detail.starts_with(ipc::ORIGINAL_IN_COPY)) return FailedAction::OriginalInCopy;
      return action_of(request);
    }
  }
  return std::nullopt;
}

bool joins_performance_mode(const ipc::ModuleInfo& row) {
  return row.state == ModuleState::Inactive && row.descriptor.tier == Tier::Recommended &&
         (row.descriptor.effect == Effect::Immediate || row.descriptor.effect == Effect::RestartGame);
}

}  // namespace

std::string_view failure_text_key(FailedAction action) noexcept {
  switch (action) {
    case FailedAction::Change: break;
    case FailedAction::Restore: return "errors.restore_failed";
    case FailedAction::OriginalInCopy: return "errors.original_in_copy";
  }
  return "errors.action_failed";
}

// What one cycle brought: each item absent when it was not asked for or was
// answered with a reply of another kind.
struct AgentConnection::Polled {
  std::optional<ipc::SystemSnapshot> snapshot;
  std::optional<std::vector<ipc::ModuleInfo>> modules;
  std::optional<ipc::ServiceStatus> service;
  std::optional<ipc::NetSample> net_sample;
};

// One cycle's exchanges, on a background thread; the first failed one ends it.
AgentConnection::PollResult AgentConnection::poll(AgentCaller& client, bool with_net_sample) {
  Polled polled;
  auto reply = call_agent(client, ipc::Request::Snapshot{});
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* r = std::get_if<ipc::Response::Snapshot>(&*reply)) polled.snapshot = r->snapshot;

  reply = call_agent(client, ipc::Request::ListModules{});
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* r = std::get_if<ipc::Response::Modules>(&*reply)) polled.modules = std::move(r->modules);

  reply = call_agent(client, ipc::Request::ServiceStatus{});
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (auto* r = std::get_if<ipc::Response::Service>(&*reply)) polled.service = std::move(r->status);

  if (with_net_sample) {
    reply = call_agent(client, ipc::Request::NetSample{});
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (auto* r = std::get_if<ipc::Response::Net>(&*reply)) polled.net_sample = std::move(r->sample);
  }
  return polled;
}

namespace {

// The elevated run, on the set-up's own thread: its outcome, or the failure text.
std::expected<sys::ElevatedOutcome, std::string> elevated_service_setup(
    const std::optional<std::filesystem::path>& folder, sys::ElevatedRunner& elevated, std::string_view argument) {
  if (!folder) return std::unexpected(std::string("cannot locate the service executable"));
  // Not tested for beforehand: a missing program is the shell's error.
  auto outcome = elevated.run(*folder / kServiceProgram, sys::to_wide(argument));
  if (!outcome) return std::unexpected(sys::format_sys_error(outcome.error()));
  return *outcome;
}

// The set-up's worker starts with its first job: most runs never set the
// service up, and a thread that waits all the run for it still costs its
// memory (about 1 MB under Wine). Spawned from the UI thread only.
class SetupExecutor final : public ui_runtime::BackgroundExecutor {
public:
  void spawn(std::function<void()> job) override {
    if (!pool_) pool_.emplace(1, "service-setup");
    pool_->spawn(std::move(job));
  }

private:
  std::optional<ui_runtime::ThreadPool> pool_;
};

}  // namespace

AgentConnection::Edges AgentConnection::windows_edges() {
  return Edges{
      .client = AgentClient::for_this_session(),
      .program_folder = sys::own_program_folder(),
      .launcher = std::make_shared<WindowsLauncher>(),
      // The runner is a stateless static; the handle only borrows it.
      .elevated = std::shared_ptr<sys::ElevatedRunner>(std::shared_ptr<void>(), &sys::windows_elevated_runner()),
      .setup_executor = std::make_shared<SetupExecutor>(),
  };
}

AgentConnection::AgentConnection(Context& cx, Edges edges) : edges_(std::move(edges)) { start_cycle(true, cx); }

void AgentConnection::start_cycle(bool loop, Context& cx) {
  const std::uint64_t cycle = ++cycles_started_;
  ui_runtime::Task task = cx.spawn(
      [client = edges_.client, with_net_sample = network_page_visible_] { return poll(*client, with_net_sample); },
      [cycle, loop](AgentConnection& self, Context& cx2, PollResult result) {
        self.store(cycle, std::move(result), cx2);
        if (loop) {
          self.refresh_task_ =
              cx2.after(kRefreshPeriod, [](AgentConnection& again, Context& cx3) { again.start_cycle(true, cx3); });
        }
      });
  if (loop) {
    refresh_task_ = std::move(task);
  } else {
    // Runs to its end on its own; its result still needs the entity.
    task.detach();
  }
}

void AgentConnection::store(std::uint64_t cycle, PollResult result, Context& cx) {
  if (cycle <= newest_known_) return;
  newest_known_ = cycle;
  const auto* foreign = result ? nullptr : std::get_if<ipc::IpcError::ForeignServer>(&result.error().payload());
  if (foreign == nullptr) refused_server_.reset();
  if (result) {
    state_ = ConnectionState::Connected;
    if (result->snapshot) snapshot_ = std::move(result->snapshot);
    if (result->modules) modules_ = std::move(*result->modules);
    if (result->service) service_ = std::move(result->service);
    // The page may have been left while the sample was on its way.
    if (result->net_sample && network_page_visible_) net_sample_ = std::move(result->net_sample);
  } else {
    state_ = ConnectionState::Disconnected;
    if (result.error().kind() == ipc::IpcError::Kind::NotRunning) {
      if (!agent_start_attempted_) {
        agent_start_attempted_ = true;
        start_agent(cx);
      }
    } else if (foreign != nullptr) {
      // Someone holds the agent's name: it was sent nothing, and the one start
      // stays for a pipe that is missing (the agent could not make this one).
      // Said once for as long as the same process holds it.
      if (refused_server_ != foreign->server_process) {
        refused_server_ = foreign->server_process;
        logging::warn(kTarget, "agent pipe is not served by this user's agent",
                      {logging::display("server_process", foreign->server_process)});
      }
    } else {
      logging::warn(kTarget, "agent request failed", {logging::display("error", result.error().text())});
    }
  }
  cx.notify();
}

void AgentConnection::start_agent(Context& cx) {
  // Without a folder of its own nothing is started, and the one attempt is used up all the same.
  if (!edges_.program_folder) return;
  ui_runtime::Task task = cx.app().spawn(
      [program = *edges_.program_folder / kAgentProgram, launcher = edges_.launcher] {
        // The next cycle connects once the agent serves its pipe.
        if (auto started = launcher->start(program, kAgentArguments); !started) {
          logging::error(kTarget, "failed to start the agent",
                         {logging::display("error", sys::format_sys_error(started.error()))});
        }
      },
      [](ui_runtime::App&) {});
  task.detach();
}

void AgentConnection::set_network_page_visible(bool visible, Context& cx) {
  if (visible == network_page_visible_) return;
  network_page_visible_ = visible;
  if (!visible) net_sample_.reset();
  cx.notify();
}

void AgentConnection::set_performance_mode(bool on, Context& cx) {
  std::vector<ipc::Request> requests;
  if (on) {
    for (const ipc::ModuleInfo& row : modules_) {
      if (joins_performance_mode(row)) requests.emplace_back(ipc::Request::Apply{row.id});
    }
  } else {
    requests.emplace_back(ipc::Request::RevertAll{});
  }
  spawn_actions(PendingOperation::all_modules(), std::move(requests), cx);
}

void AgentConnection::spawn_actions(PendingOperation operation, std::vector<ipc::Request> requests, Context& cx) {
  if (pending_) return;
  pending_ = std::move(operation);
  outcome_ = OperationOutcome::Succeeded;
  failed_action_ = FailedAction::Change;
  cx.notify();
  ui_runtime::Task task =
      cx.spawn([client = edges_.client, requests = std::move(requests)] { return send_actions(*client, requests); },
               [](AgentConnection& self, Context& cx2, std::optional<FailedAction> failed) {
                 self.outcome_ = failed ? OperationOutcome::Failed : OperationOutcome::Succeeded;
                 self.failed_action_ = failed.value_or(FailedAction::Change);
                 self.finish_operation(cx2);
               });
  task.detach();
}

void AgentConnection::run_service_setup(std::string_view argument, PendingOperation operation, Context& cx) {
  if (pending_) return;
  pending_ = std::move(operation);
  outcome_ = OperationOutcome::Succeeded;
  failed_action_ = FailedAction::Change;
  cx.notify();
  ui_runtime::Task task = cx.spawn_on(
      *edges_.setup_executor,
      [folder = edges_.program_folder, elevated = edges_.elevated, argument = std::string(argument)] {
        return elevated_service_setup(folder, *elevated, argument);
      },
      [argument = std::string(argument)](AgentConnection& self, Context& cx2, SetupResult result) {
        self.finish_service_setup(argument, result, cx2);
      });
  task.detach();
}

void AgentConnection::finish_service_setup(const std::string& argument, const SetupResult& result, Context& cx) {
  if (!result) {
    logging::error(kTarget, "could not run the service setup", {logging::display("error", result.error())});
    outcome_ = OperationOutcome::Failed;
  } else if (result->kind() == sys::ElevatedOutcome::Kind::Declined) {
    outcome_ = OperationOutcome::Declined;
  } else if (result->exit_code() != 0) {
    logging::error(kTarget, "service setup failed",
                   {logging::display("code", result->exit_code()), logging::display("arguments", argument)});
    outcome_ = OperationOutcome::Failed;
  } else {
    outcome_ = OperationOutcome::Succeeded;
  }
  finish_operation(cx);
}

void AgentConnection::finish_operation(Context& cx) {
  pending_.reset();
  cx.notify();
  // Cycles that started before this point may have read the state from before
  // the operation's change; only the refresh that follows counts from now on.
  newest_known_ = cycles_started_;
  start_cycle(false, cx);
}

ui_runtime::Entity<AgentConnection> new_agent_connection(ui_runtime::App& app, AgentConnection::Edges edges) {
  return app.new_entity<AgentConnection>(
      [&](AgentConnection::Context& cx) { return AgentConnection(cx, std::move(edges)); });
}

}  // namespace kc::ui_services
