// A stand-in for the agent program, for the interface's end-to-end
// scenarios: a pipe server in the test process on the session's agent pipe,
// answering from a scripted state (load, module list, service status, network
// sample) and keeping a log of every request in arrival order. Apply and
// revert change the listed module's state as the agent would; a module named
// in `failing` gets an error reply instead, and one named in `held` gets its
// reply only once the test takes it out of the set (the interface meanwhile
// shows the operation as pending). Requests are served on the server's
// thread: the state is read and changed under a lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kc/ipc/pipe_name.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/ipc/testing/scripted_server.hpp"

namespace kc::ui_app::e2e {

// What the fake agent answers from.
struct AgentState {
  ipc::SystemSnapshot snapshot{23.5f, 6144, 16384, 48};
  std::vector<ipc::ModuleInfo> modules;
  ipc::ServiceStatus service{true, std::string(ipc::AGENT_VERSION)};
  ipc::NetSample net_sample{};
  // Apply and revert of these modules are answered with an error.
  std::set<std::string> failing;
  // Apply and revert of these modules wait for the test to release them.
  std::set<std::string> held;
};

// A row as the agent lists it.
inline ipc::ModuleInfo module_row(std::string id, module_api::Descriptor descriptor,
                                  module_api::ModuleState state = module_api::ModuleState::Inactive) {
  std::string key = id;
  for (char& c : key) {
    if (c == '-') c = '_';
  }
  return ipc::ModuleInfo{id, "modules." + key + ".title", "modules." + key + ".description", descriptor, state};
}

class FakeAgent {
public:
  using State = AgentState;

  explicit FakeAgent(State state = {})
      : state_(std::move(state)),
        server_(pipe_name(), [this](const ipc::Request& request) { return answer(request); }) {}

  static std::string pipe_name() { return ipc::current_agent_pipe_name().value_or(std::string(ipc::AGENT_PIPE_BASE)); }

  template <typename F>
  void change(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f(state_);
    }
    released_.notify_all();
  }
  [[nodiscard]] State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // The requests so far in their debug form ("Snapshot", "Apply { module: … }").
  [[nodiscard]] std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const ipc::Request& r : server_.requests()) out.push_back(ipc::debug_text(r));
    return out;
  }
  // How many requests so far have a debug form that begins with `kind`.
  [[nodiscard]] std::size_t count(std::string_view kind) const {
    std::size_t n = 0;
    for (const std::string& line : log()) n += line.starts_with(kind) ? 1 : 0;
    return n;
  }
  [[nodiscard]] std::string log_text() const {
    std::string out;
    for (const std::string& line : log()) out += line + "\n";
    return out;
  }
  [[nodiscard]] int connections() const { return server_.connections(); }

private:
  static ipc::Response failed(const std::string& module) {
    return ipc::Response::Error{ipc::ProtocolError::Failed{module, "scripted failure"}};
  }

  ipc::Response set_state(std::unique_lock<std::mutex>& lock, const std::string& module, module_api::ModuleState to) {
    // Bounded, so that a scenario that fails before releasing still lets the server stop.
    released_.wait_for(lock, std::chrono::minutes(2), [&] { return !state_.held.contains(module); });
    if (state_.failing.contains(module)) return failed(module);
    for (ipc::ModuleInfo& row : state_.modules) {
      if (row.id == module) {
        row.state = to;
        return ipc::Response::Done{};
      }
    }
    return ipc::Response::Error{ipc::ProtocolError::UnknownModule{module}};
  }

  std::optional<ipc::Response> answer(const ipc::Request& request) {
    using R = ipc::Request;
    std::unique_lock lock(mutex_);
    if (std::holds_alternative<R::Hello>(request)) return ipc::testing::ScriptedServer::hello();
    if (std::holds_alternative<R::Snapshot>(request)) return ipc::Response::Snapshot{state_.snapshot};
    if (std::holds_alternative<R::ListModules>(request)) return ipc::Response::Modules{state_.modules};
    if (std::holds_alternative<R::ServiceStatus>(request)) return ipc::Response::Service{state_.service};
    if (std::holds_alternative<R::NetSample>(request)) return ipc::Response::Net{state_.net_sample};
    if (const auto* apply = std::get_if<R::Apply>(&request)) {
      return set_state(lock, apply->module, module_api::ModuleState::Active);
    }
    if (const auto* revert = std::get_if<R::Revert>(&request)) {
      return set_state(lock, revert->module, module_api::ModuleState::Inactive);
    }
    for (ipc::ModuleInfo& row : state_.modules) {
      if (row.state == module_api::ModuleState::Active) row.state = module_api::ModuleState::Inactive;
    }
    return ipc::Response::Done{};
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  State state_;
  // Last, so that it stops before the state it reads goes.
  ipc::testing::ScriptedServer server_;
};

}  // namespace kc::ui_app::e2e
