// The agent connection against the real agent program, started headless with
// a data folder of the test's own, over this logon session's pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kc/sys/testing/child_process.hpp"
#include "kc/ui-runtime/testing/fake_platform.hpp"
#include "kc/ui-services/agent_connection.hpp"

namespace kc::ui_services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts nothing: the test starts the agent itself.
class NoLauncher final : public ProcessLauncher {
public:
  std::expected<void, sys::SysError> start(const fs::path&, std::wstring_view) override { return {}; }
};

TEST(RealAgent, OneCycleStoresTheSnapshotTheModulesAndTheServiceStatus) {
  const fs::path root = fs::temp_directory_path() / ("kc-ui-agent-" + std::to_string(::GetCurrentProcessId()));
  fs::remove_all(root);
  fs::create_directories(root);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", (root / "local").wstring().c_str());
  ::SetEnvironmentVariableW(L"APPDATA", (root / "roaming").wstring().c_str());
  kc::sys::testing::ChildProcess agent(KC_AGENT_EXE, L"--headless --background");

  ui_runtime::testing::Harness h;
  auto edges = AgentConnection::windows_edges();
  edges.launcher = std::make_shared<NoLauncher>();
  std::optional<ui_runtime::Entity<AgentConnection>> connection = new_agent_connection(h.app, std::move(edges));
  h.settle();
  // The agent needs a moment before it serves its pipe: one cycle a second until it does.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       connection->read(h.app).state() != ConnectionState::Connected && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    h.advance(1s);
    h.settle();
  }
  const AgentConnection& c = connection->read(h.app);
  ASSERT_EQ(c.state(), ConnectionState::Connected);
  ASSERT_TRUE(c.snapshot());
  EXPECT_GT(c.snapshot()->memory_total, 0u);
  EXPECT_GT(c.snapshot()->agent_memory, 0u);
  ASSERT_EQ(c.modules().size(), 8u);
  EXPECT_EQ(c.modules().front().id, "power-plan");
  EXPECT_EQ(c.modules().back().id, "delivery-optimization");
  ASSERT_TRUE(c.service());
  EXPECT_FALSE(c.net_sample());

  connection.reset();
  agent.kill();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace kc::ui_services
