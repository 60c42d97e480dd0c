// The interface's one link to the agent: the agent's latest state for the
// views, refreshed once a second over its pipe, whether the agent can be
// reached, the actions that change the system, and the elevated set-up of the
// system service.
//
// Lifecycle: one entity per interface run, made by the launch step with
// `new_agent_connection` and handed by the shell to the pages. Its refresh
// loop starts at once and lives as long as the entity: each cycle asks for the
// snapshot, the module list, the service status and, while the network page is
// shown, a network sample; the next cycle starts one second after a cycle's
// result was stored. The first cycle that finds no agent listening starts
// kestal-core.exe --background from the interface's folder, once per run.
// Dropping the entity ends the loop; exchanges already on the pipe finish and
// their results are thrown away.
//
// Threads: everything here belongs to the UI thread. Operations run inside an
// update of the entity and take its context:
//     agent.update(app, [](AgentConnection& c, auto& cx) { c.set_performance_mode(true, cx); });
// Pipe exchanges run on the application's background executor, the service
// set-up's wait (which has no time limit) on a thread of its own; results come
// back to the UI thread and are stored there.
//
// Notification: the entity notifies after every stored refresh (success or
// failure), when an operation starts and when it ends, and when the network
// page flag changes. Views read it (Entity::read) and re-render on that.
//
// At most one operation is pending at a time: a second one is ignored while
// `pending()` is set. Each operation ends with a refresh of its own, so that
// its effect shows without waiting for the next tick.
//
// A pipe of the agent's name that is not this user's agent's (see AgentClient)
// reads as no agent (Disconnected) and does not start the agent; the views can
// tell it from an agent that does not answer (`pipe_refused`). The refresh
// goes on, and connects once this user's agent serves the name again.
//
// Events go to "kc_ui_services::agent": warn "agent request failed" {error},
// warn "agent pipe is not served by this user's agent" {server_process} (once
// per serving process while it holds the name), error "failed to start the
// agent" {error}, error "agent rejected request"
// {e}, error "service setup failed" {code, arguments}, error "could not run
// the service setup" {error}.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/ipc/net_sample.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/ipc/records.hpp"
#include "kc/sys/elevated_run.hpp"
#include "kc/sys/sys_error.hpp"
#include "kc/ui-runtime/app.hpp"
#include "kc/ui-services/agent_client.hpp"

namespace kc::ui_services {

// Whether the agent can be reached. Connecting only until the first refresh
// has been stored; it never comes back.
enum class ConnectionState : std::uint8_t { Connecting = 0, Connected = 1, Disconnected = 2 };

// The result of the last operation. Succeeded is also the value at creation and
// when an operation starts: nothing to report. Declined only from the service
// set-up (the elevation prompt was refused).
enum class OperationOutcome : std::uint8_t { Succeeded = 0, Failed = 1, Declined = 2 };

// What a Failed outcome may have left of the settings, so that the pages say
// what is true: a refused change leaves them as they were; a restore that
// failed part-way may have put some back already (a revert whose record could
// not be removed from the disk, one module of several), and what it did not
// is still recorded. Change also for the service set-up, and when nothing failed.
// OriginalInCopy, whatever the request: the server refused it because the
// original of a setting may be only in a damaged or set-aside copy of its
// records (a Failed detail that begins with ipc::ORIGINAL_IN_COPY), which
// trying again does not mend until the copy is dealt with.
enum class FailedAction : std::uint8_t { Change = 0, Restore = 1, OriginalInCopy = 2 };

// The catalogue key of the failure banner's sentence for it.
[[nodiscard]] std::string_view failure_text_key(FailedAction action) noexcept;

// The operation in progress.
class PendingOperation {
public:
  enum class Kind : std::uint8_t {
    AllModules,      // performance mode on or off, restore all
    InstallService,  // the service set-up with "--install" (install and update)
    RemoveService,   // the service set-up with "--uninstall"
    SingleModule,    // the switch of one module
  };

  static PendingOperation all_modules() { return PendingOperation(Kind::AllModules, {}); }
  static PendingOperation install_service() { return PendingOperation(Kind::InstallService, {}); }
  static PendingOperation remove_service() { return PendingOperation(Kind::RemoveService, {}); }
  static PendingOperation single_module(ipc::ModuleId module) {
    return PendingOperation(Kind::SingleModule, std::move(module));
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The module of SingleModule; empty for the other kinds.
  [[nodiscard]] const ipc::ModuleId& module() const noexcept { return module_; }
  friend bool operator==(const PendingOperation&, const PendingOperation&) = default;

private:
  PendingOperation(Kind kind, ipc::ModuleId module) : kind_(kind), module_(std::move(module)) {}
  Kind kind_;
  ipc::ModuleId module_;
};

// The service program's arguments for `run_service_setup`.
inline constexpr std::string_view kInstallServiceArgument = "--install";
inline constexpr std::string_view kRemoveServiceArgument = "--uninstall";

// Starts a program and does not wait for it: the seam under the agent's start.
class ProcessLauncher {
public:
  virtual ~ProcessLauncher() = default;
  virtual std::expected<void, sys::SysError> start(const std::filesystem::path& program,
                                                   std::wstring_view arguments) = 0;
};

class AgentConnection {
public:
  using Context = ui_runtime::Context<AgentConnection>;

  // What the entity reaches outside the interface; `windows_edges` gives the real ones.
  struct Edges {
    std::shared_ptr<AgentCaller> client;
    // The interface's own folder, which holds kestal-core.exe and
    // kestal-core-service.exe; nothing when it could not be found.
    std::optional<std::filesystem::path> program_folder;
    std::shared_ptr<ProcessLauncher> launcher;
    std::shared_ptr<sys::ElevatedRunner> elevated;
    // Where the service set-up waits: a thread that nothing else needs.
    std::shared_ptr<ui_runtime::BackgroundExecutor> setup_executor;
  };
  // The agent of this logon session, this program's folder, CreateProcessW,
  // ShellExecuteExW with "runas", and a worker thread of the set-up's own.
  static Edges windows_edges();

  // Starts the refresh loop; no failure.
  explicit AgentConnection(Context& cx, Edges edges = windows_edges());

  // What the views read.
  [[nodiscard]] ConnectionState state() const noexcept { return state_; }
  [[nodiscard]] const std::optional<ipc::SystemSnapshot>& snapshot() const noexcept { return snapshot_; }
  // The agent's rows in its order; empty until the first list arrived.
  [[nodiscard]] const std::vector<ipc::ModuleInfo>& modules() const noexcept { return modules_; }
  [[nodiscard]] const std::optional<ipc::ServiceStatus>& service() const noexcept { return service_; }
  // Only while the network page is shown.
  [[nodiscard]] const std::optional<ipc::NetSample>& net_sample() const noexcept { return net_sample_; }
  [[nodiscard]] const std::optional<PendingOperation>& pending() const noexcept { return pending_; }
  [[nodiscard]] OperationOutcome outcome() const noexcept { return outcome_; }
  // What the last Failed operation was doing when it failed.
  [[nodiscard]] FailedAction failed_action() const noexcept { return failed_action_; }
  [[nodiscard]] bool network_page_visible() const noexcept { return network_page_visible_; }
  [[nodiscard]] bool agent_start_attempted() const noexcept { return agent_start_attempted_; }
  // The last stored refresh found the agent's name held by a pipe that is not
  // this user's agent's, and sent it nothing.
  [[nodiscard]] bool pipe_refused() const noexcept { return refused_server_.has_value(); }

  // For the shell, on every navigation: true exactly while the network page is
  // shown. Turning it off clears the network sample.
  void set_network_page_visible(bool visible, Context& cx);

  // On: `apply` for each listed module that is inactive, recommended and takes
  // effect at once or at the game's restart, in list order (possibly none).
  // Off: one `revert_all`. Either way a batch under AllModules.
  void set_performance_mode(bool on, Context& cx);

  // Sends the requests one after another in the background, stopping at the
  // first error reply or failed exchange; the outcome is Failed then (a
  // Restore when that request was `revert` or `revert_all`), else Succeeded.
  // Ignored while an operation is pending.
  void spawn_actions(PendingOperation operation, std::vector<ipc::Request> requests, Context& cx);

  // Runs kestal-core-service.exe from the interface's folder elevated with
  // `argument` (kInstallServiceArgument or kRemoveServiceArgument) and waits
  // for it; exit code 0 is Succeeded, a refused prompt Declined, anything else
  // Failed. Works without the agent. Ignored while an operation is pending.
  void run_service_setup(std::string_view argument, PendingOperation operation, Context& cx);

private:
  struct Polled;
  using PollResult = std::expected<Polled, ipc::IpcError>;
  using SetupResult = std::expected<sys::ElevatedOutcome, std::string>;

  static PollResult poll(AgentCaller& client, bool with_net_sample);
  void start_cycle(bool loop, Context& cx);
  void store(std::uint64_t cycle, PollResult result, Context& cx);
  void start_agent(Context& cx);
  void finish_operation(Context& cx);
  void finish_service_setup(const std::string& argument, const SetupResult& result, Context& cx);

  Edges edges_;

  std::optional<ipc::SystemSnapshot> snapshot_;
  std::optional<ipc::NetSample> net_sample_;
  std::vector<ipc::ModuleInfo> modules_;
  std::optional<ipc::ServiceStatus> service_;
  std::optional<PendingOperation> pending_;
  bool network_page_visible_ = false;
  bool agent_start_attempted_ = false;
  ConnectionState state_ = ConnectionState::Connecting;
  OperationOutcome outcome_ = OperationOutcome::Succeeded;
  FailedAction failed_action_ = FailedAction::Change;

  // Cycles are numbered as they start; a result is stored only when it is
  // newer than everything known: no later cycle was stored, and no operation
  // ended after it started (its reading may predate the operation's change).
  std::uint64_t cycles_started_ = 0;
  std::uint64_t newest_known_ = 0;
  // The foreign server last logged, until a result of another kind is stored.
  std::optional<std::uint32_t> refused_server_;
  ui_runtime::Task refresh_task_;  // the loop: the cycle under way or the wait for the next
};

// The entity, its loop started.
ui_runtime::Entity<AgentConnection> new_agent_connection(
    ui_runtime::App& app, AgentConnection::Edges edges = AgentConnection::windows_edges());

}  // namespace kc::ui_services
