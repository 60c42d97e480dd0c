// An agent connection over a stand-in agent, for the shell's tests: the
// stand-in answers as a running agent on a 16 GB machine, or as no agent at all,
// and records what it was asked. Background work runs when the test settles
// the harness; the elevated set-up, which ends well, waits on a thread of its
// own until the test runs it. The launch step's services put the account's
// stand-ins beside it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kc/ipc/protocol.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/testing/account_fakes.hpp"
#include "launch.hpp"

namespace kc::ui_app::testing {

class StandInAgent final : public ui_services::AgentCaller {
public:
  std::expected<ipc::Response, ipc::IpcError> call(const ipc::Request& request) override {
    asked.push_back(ipc::debug_text(request));
    if (!running) return std::unexpected(ipc::IpcError::not_running());
    if (std::holds_alternative<ipc::Request::Snapshot>(request)) {
      return ipc::Response::Snapshot{{12, 6'657'199'308, 17'179'869'184, 25'165'824}};
    }
    if (std::holds_alternative<ipc::Request::ListModules>(request)) return ipc::Response::Modules{modules};
    if (std::holds_alternative<ipc::Request::ServiceStatus>(request)) return ipc::Response::Service{service};
    if (std::holds_alternative<ipc::Request::NetSample>(request)) return ipc::Response::Net{net};
    return ipc::Response::Done{};
  }
  // Whether a request of this kind (its debug form begins with the name) was made.
  [[nodiscard]] bool was_asked(std::string_view kind) const {
    for (const std::string& a : asked) {
      if (a.find(kind) != std::string::npos) return true;
    }
    return false;
  }

  bool running = true;
  std::vector<ipc::ModuleInfo> modules;       // what it lists
  ipc::NetSample net;                         // what it measured
  ipc::ServiceStatus service{true, "0.2.0"};  // what it says of the system service
  std::vector<std::string> asked;
  // Where the connection's elevated set-up waits.
  std::shared_ptr<ui_runtime::testing::ManualExecutor> setup_thread =
      std::make_shared<ui_runtime::testing::ManualExecutor>();
};

class NoPrograms final : public ui_services::ProcessLauncher, public sys::ElevatedRunner {
public:
  std::expected<void, sys::SysError> start(const std::filesystem::path&, std::wstring_view) override { return {}; }
  std::expected<sys::ElevatedOutcome, sys::SysError> run(const std::filesystem::path&, std::wstring_view) override {
    return sys::ElevatedOutcome::exited(0);
  }
};

// The interface's folder is a made-up one: nothing is started from it.
inline ui_runtime::Entity<ui_services::AgentConnection> connection_over(ui_runtime::App& app,
                                                                        std::shared_ptr<StandInAgent> agent) {
  auto none = std::make_shared<NoPrograms>();
  auto setup_thread = agent->setup_thread;
  return ui_services::new_agent_connection(
      app, {std::move(agent), L"C:\\Program Files\\KESTAL Core", none, none, std::move(setup_thread)});
}

// The launch step's services over a stand-in agent, the account's stand-ins
// and a Run key that holds nothing.
inline LaunchServices stand_in_services(std::shared_ptr<StandInAgent> agent = std::make_shared<StandInAgent>(),
                                        std::shared_ptr<ui_services::testing::AccountFakes> account =
                                            std::make_shared<ui_services::testing::AccountFakes>()) {
  return {.agent = [agent](ui_runtime::App& app) { return connection_over(app, agent); },
          .account = [account](ui_runtime::App& app) { return ui_services::new_account(app, account->edges()); },
          .startup =
              [] {
                return settings::StartupEntry{R"(Software\kc-test\no such key\Run)", std::nullopt};
              }};
}

}  // namespace kc::ui_app::testing
