// Stand-ins for the agent connection's edges, and an application over the
// runtime's fake clock and manual executor: every background job runs on the
// test's thread when the test says so. For the tests of the connection and of
// the views that read it: script the agent's replies, make the connection,
// settle, and it holds what the agent said.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kc/ipc/protocol.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/agent_connection.hpp"

namespace kc::ui_services::testing {

using ipc::IpcError;
using ipc::Request;
using ipc::Response;
using Reply = std::expected<Response, IpcError>;

inline ipc::ModuleInfo module_row(std::string id, module_api::ModuleState state,
                                  module_api::Tier tier = module_api::Tier::Recommended,
                                  module_api::Effect effect = module_api::Effect::Immediate) {
  return {id,
          "modules." + id + ".title",
          "modules." + id + ".description",
          {module_api::Scope::User, tier, module_api::Evidence::A, effect, module_api::Category::System},
          state};
}

// The agent as a script: every request is recorded and answered by `answer`,
// which starts with a healthy agent's replies.
class FakeAgent final : public AgentCaller {
public:
  FakeAgent() {
    answer = [this](const Request& request) { return healthy(request); };
  }

  Reply call(const Request& request) override {
    requests.push_back(request);
    return answer(request);
  }

  // The replies of an agent that has these values.
  Reply healthy(const Request& request) const {
    if (std::holds_alternative<Request::Snapshot>(request)) return Response::Snapshot{snapshot};
    if (std::holds_alternative<Request::ListModules>(request)) return Response::Modules{modules};
    if (std::holds_alternative<Request::ServiceStatus>(request)) return Response::Service{service};
    if (std::holds_alternative<Request::NetSample>(request)) return Response::Net{net_sample};
    return Response::Done{};
  }

  // The requests so far in their debug form, and forgotten.
  std::vector<std::string> take_requests() {
    std::vector<std::string> out;
    for (const Request& r : requests) out.push_back(ipc::debug_text(r));
    requests.clear();
    return out;
  }

  ipc::SystemSnapshot snapshot{12.5f, 4096, 8192, 64};
  std::vector<ipc::ModuleInfo> modules{module_row("game-mode", module_api::ModuleState::Inactive)};
  ipc::ServiceStatus service{true, "0.2.0"};
  ipc::NetSample net_sample{};
  std::function<Reply(const Request&)> answer;
  std::vector<Request> requests;
};

class FakeLauncher final : public ProcessLauncher {
public:
  struct Start {
    std::filesystem::path program;
    std::wstring arguments;
  };
  std::expected<void, sys::SysError> start(const std::filesystem::path& program, std::wstring_view arguments) override {
    starts.push_back({program, std::wstring(arguments)});
    return result;
  }
  std::expected<void, sys::SysError> result;
  std::vector<Start> starts;
};

class FakeElevated final : public sys::ElevatedRunner {
public:
  struct Run {
    std::filesystem::path program;
    std::wstring parameters;
  };
  std::expected<sys::ElevatedOutcome, sys::SysError> run(const std::filesystem::path& program,
                                                         std::wstring_view parameters) override {
    runs.push_back({program, std::wstring(parameters)});
    return result;
  }
  std::expected<sys::ElevatedOutcome, sys::SysError> result = sys::ElevatedOutcome::exited(0);
  std::vector<Run> runs;
};

inline const std::filesystem::path kProgramFolder = L"C:\\Program Files\\KESTAL Core";

// The runtime's fakes, the edges' stand-ins and, once made, the connection.
class ConnectionFixture : public ::testing::Test {
protected:
  AgentConnection::Edges edges(std::optional<std::filesystem::path> folder = kProgramFolder) {
    return {agent, std::move(folder), launcher, elevated, setup_thread};
  }
  void make(std::optional<AgentConnection::Edges> with = std::nullopt) {
    connection = new_agent_connection(h.app, with ? std::move(*with) : edges());
  }
  [[nodiscard]] const AgentConnection& conn() { return connection->read(h.app); }
  template <typename F>
  void update(F&& f) {
    connection->update(h.app, std::forward<F>(f));
  }

  // Runs everything queued, the set-up thread's jobs too, and what they post back.
  void settle() {
    do {
      h.settle();
    } while (setup_thread->run_all() > 0);
    h.settle();
  }
  // The loop's next tick, and what it brings.
  void tick() {
    h.advance(std::chrono::seconds(1));
    settle();
  }

  ui_runtime::testing::Harness h;
  std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::shared_ptr<FakeElevated> elevated = std::make_shared<FakeElevated>();
  std::shared_ptr<ui_runtime::testing::ManualExecutor> setup_thread =
      std::make_shared<ui_runtime::testing::ManualExecutor>();
  // Last, so that it goes first.
  std::optional<ui_runtime::Entity<AgentConnection>> connection;
};

}  // namespace kc::ui_services::testing
