// The agent connection's real edges: the pipe client against a server in this
// process, the agent's start and the elevated set-up against stand-in programs
// in a folder of their own. Background jobs still run on the test's thread,
// when the test says so.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kc/ipc/same_user_server.hpp"
#include "kc/ipc/testing/scripted_server.hpp"
#include "kc/logging/init.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/testing/eventually.hpp"
#include "kc/sys/text.hpp"
#include "kc/ui-services/agent_connection.hpp"
#include "kc/ui-services/testing/agent_fakes.hpp"

namespace kc::ui_services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ipc::testing::ScriptedServer;
using testing::Reply;
using testing::Request;
using testing::Response;

std::string unique_pipe() {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\kc-ui-agent-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
}

// A folder of the test's own, with a space in its name.
struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::wstring& name) {
    path = fs::temp_directory_path() / (L"kc-ui-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name) /
           L"KESTAL Core dir";
    fs::remove_all(path.parent_path());
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path.parent_path(), ignored);
  }
};

// What the stand-in wrote once it ran: its command line and whether it holds
// the probe handle. It renames the file into place whole.
std::string started_text(const fs::path& folder) {
  const fs::path file = folder / "started.txt";
  if (!kc::sys::testing::eventually([&] { return fs::exists(file); })) return "(never started)";
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class WindowsEdgesTest : public testing::ConnectionFixture {
protected:
  logging::CapturedEvents events;
};

// An agent with the fake agent's values behind a real pipe.
ScriptedServer::Script serving(const testing::FakeAgent& values) {
  return [&values](const Request& r) -> std::optional<Response> {
    if (std::holds_alternative<Request::Hello>(r)) return ScriptedServer::hello();
    return *values.healthy(r);
  };
}

TEST_F(WindowsEdgesTest, FollowsAnAgentThatEndsAndComesBack) {
  const std::string pipe = unique_pipe();
  testing::FakeAgent values;
  auto server = std::make_unique<ScriptedServer>(pipe, serving(values));
  auto with = edges();
  with.client = std::make_shared<AgentClient>(pipe);
  make(std::move(with));
  EXPECT_EQ(conn().state(), ConnectionState::Connecting);
  settle();
  EXPECT_EQ(conn().state(), ConnectionState::Connected);
  EXPECT_EQ(conn().snapshot(), values.snapshot);
  tick();
  EXPECT_EQ(server->connections(), 1);  // the connection stays open between cycles

  server.reset();  // the agent ends, and the open connection with it
  tick();
  EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
  EXPECT_EQ(events.with_message("agent request failed").size(), 1u);
  tick();  // no pipe now: the one start, and nothing logged
  EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
  EXPECT_EQ(launcher->starts.size(), 1u);
  EXPECT_EQ(events.with_message("agent request failed").size(), 1u);

  values.snapshot.cpu_percent = 42;
  server = std::make_unique<ScriptedServer>(pipe, serving(values));
  tick();
  EXPECT_EQ(conn().state(), ConnectionState::Connected);
  EXPECT_EQ(conn().snapshot(), values.snapshot);
}

TEST_F(WindowsEdgesTest, AnAgentThatNeverAnswersCostsOneLimitAndTheNextCycleReconnects) {
  const std::string pipe = unique_pipe();
  testing::FakeAgent values;
  std::atomic<bool> hung{true};
  ScriptedServer server(pipe, [&](const Request& r) -> std::optional<Response> {
    if (std::holds_alternative<Request::Hello>(r)) return ScriptedServer::hello();
    if (hung) return std::nullopt;
    return *values.healthy(r);
  });
  auto with = edges();
  with.client = std::make_shared<AgentClient>(pipe, AgentLimits{.exchange = 1s, .action = 1s});
  make(std::move(with));
  settle();
  EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
  const auto failed = events.with_message("agent request failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].field("error")->find("(os error 1460)"), std::string::npos) << *failed[0].field("error");

  // An operation against the hung agent ends too, and frees the next one.
  update([](AgentConnection& self, AgentConnection::Context& cx) { self.set_performance_mode(false, cx); });
  settle();
  EXPECT_FALSE(conn().pending());
  EXPECT_EQ(conn().outcome(), OperationOutcome::Failed);

  hung = false;
  tick();
  EXPECT_EQ(conn().state(), ConnectionState::Connected);
  EXPECT_EQ(server.connections(), 4);  // one per failed exchange, and the good one
}

using IdentityChange = std::function<void(sys::ProcessIdentity&)>;
void unchanged(sys::ProcessIdentity&) {}

// What the system says of this process, of the server and of its pipe, but
// for the changes to this process's identity and the server's.
struct ChangedServerIdentity final : sys::ProcessIdentities {
  IdentityChange change = unchanged, change_own = unchanged;
  std::expected<sys::ProcessIdentity, sys::SysError> own() const override {
    auto identity = sys::windows_process_identities().own();
    if (identity) change_own(*identity);
    return identity;
  }
  std::expected<sys::ProcessIdentity, sys::SysError> of(std::uint32_t process_id) const override {
    auto identity = sys::windows_process_identities().of(process_id);
    if (identity) change(*identity);
    return identity;
  }
  std::expected<sys::ProcessIdentity, sys::SysError> of_client(HANDLE pipe) const override {
    return sys::windows_process_identities().of_client(pipe);
  }
  std::expected<sys::ObjectIdentity, sys::SysError> of_object(HANDLE object) const override {
    return sys::windows_process_identities().of_object(object);
  }
};

// This user's SID as SDDL writes it.
std::string own_user_sid() {
  auto own = sys::windows_process_identities().own();
  LPWSTR text = nullptr;
  if (!own || !::ConvertSidToStringSidW(own->user.data(), &text)) return "";
  std::string out = sys::to_utf8(text);
  ::LocalFree(text);
  return out;
}

// The interface's client of the pipe, whose check sees the identities so changed.
std::shared_ptr<AgentClient> judged_client(const std::string& pipe, IdentityChange server, IdentityChange own) {
  struct Check {
    ChangedServerIdentity identities;
    ipc::SameUserServer same_user{identities};
  };
  auto check = std::make_shared<Check>();
  check->identities.change = std::move(server);
  check->identities.change_own = std::move(own);
  return std::make_shared<AgentClient>(pipe, AgentLimits{},
                                       std::shared_ptr<const ipc::ServerCheck>(check, &check->same_user));
}

// A pipe of the agent's name made by someone other than this user's agent:
// the pipe is there (so it is not started), yet the server is sent nothing,
// not even the hello, and the views see no agent. The process, or the pipe
// itself, tells: a stranger's pipe is judged by its owner and label even when
// its process id reads as one of this user's (here this very process). (The
// server of the other tests, in this process, passes the same check read from
// the system.)
TEST_F(WindowsEdgesTest, APipeOfAnotherUserOrSessionOrOwnerOrALowerLevelIsSentNothing) {
  const std::string user = own_user_sid();
  ASSERT_FALSE(user.empty());
  const struct {
    const char* name;
    IdentityChange change;
    std::optional<std::string> sddl;  // of the pipe; nothing: the agent's own
  } cases[] = {
      {"another user", [](sys::ProcessIdentity& id) { id.user.back() ^= 0x01; }, std::nullopt},
      {"another session", [](sys::ProcessIdentity& id) { ++id.session; }, std::nullopt},
      // Wine runs every process at high integrity: one at Medium would be accepted.
      {"a low integrity level", [](sys::ProcessIdentity& id) { id.integrity = SECURITY_MANDATORY_LOW_RID; },
       std::nullopt},
      {"a pipe with another owner", unchanged, "O:S-1-5-21-1-2-3-1002D:(A;;GA;;;WD)"},
      {"a pipe labelled low", unchanged, "O:" + user + "D:(A;;GA;;;WD)S:(ML;;NW;;;LW)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CapturedEvents log;
    const std::string pipe = unique_pipe();
    testing::FakeAgent values;
    ScriptedServer server(pipe, serving(values), c.sddl);
    auto with = edges();
    with.client = judged_client(pipe, c.change, unchanged);
    make(std::move(with));
    settle();
    EXPECT_EQ(conn().state(), ConnectionState::Disconnected);
    EXPECT_TRUE(conn().pipe_refused());
    EXPECT_FALSE(conn().snapshot());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(launcher->starts.empty());
    const auto refused = log.with_message("agent pipe is not served by this user's agent");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(*refused[0].field("server_process"), std::to_string(::GetCurrentProcessId()));
    EXPECT_TRUE(log.with_message("agent request failed").empty());
    connection.reset();
  }
}

// A window run as administrator and the user's own agent, which runs
// unelevated: they talk. A server below Medium stays refused all the same.
TEST_F(WindowsEdgesTest, AnInterfaceRunAsAdministratorTalksToTheUsersUnelevatedAgent) {
  const auto elevated = [](sys::ProcessIdentity& id) { id.integrity = SECURITY_MANDATORY_HIGH_RID; };
  const struct {
    const char* name;
    std::uint32_t server_integrity;
    bool refused;
  } cases[] = {
      {"the agent unelevated", SECURITY_MANDATORY_MEDIUM_RID, false},
      {"the agent elevated too", SECURITY_MANDATORY_HIGH_RID, false},
      {"a server at low integrity", SECURITY_MANDATORY_LOW_RID, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pipe = unique_pipe();
    testing::FakeAgent values;
    ScriptedServer server(pipe, serving(values));
    auto with = edges();
    with.client = judged_client(
        pipe, [level = c.server_integrity](sys::ProcessIdentity& id) { id.integrity = level; }, elevated);
    make(std::move(with));
    settle();
    EXPECT_EQ(conn().state(), c.refused ? ConnectionState::Disconnected : ConnectionState::Connected);
    EXPECT_EQ(conn().pipe_refused(), c.refused);
    EXPECT_EQ(server.requests().empty(), c.refused);
    connection.reset();
  }
}

bool is_action(const Request& r) {
  return std::holds_alternative<Request::Apply>(r) || std::holds_alternative<Request::Revert>(r) ||
         std::holds_alternative<Request::RevertAll>(r);
}

// An agent that starts the stopped system service before it applies a
// machine-wide module may answer later than any other request is allowed to;
// with the limits of the product, an answer after 12 s is still a success,
// and the batch goes on with its next module.
TEST_F(WindowsEdgesTest, ASlowButSuccessfulApplyIsASuccessAndTheBatchGoesOn) {
  const std::string pipe = unique_pipe();
  testing::FakeAgent values;
  values.modules = {testing::module_row("power-throttling", module_api::ModuleState::Inactive),
                    testing::module_row("game-mode", module_api::ModuleState::Inactive)};
  ScriptedServer server(pipe, [&](const Request& r) -> std::optional<Response> {
    if (std::holds_alternative<Request::Hello>(r)) return ScriptedServer::hello();
    if (r == Request(Request::Apply{"power-throttling"})) std::this_thread::sleep_for(12s);
    return *values.healthy(r);
  });
  auto with = edges();
  with.client = std::make_shared<AgentClient>(pipe);
  make(std::move(with));
  settle();
  ASSERT_EQ(conn().modules().size(), 2u);

  update([](AgentConnection& self, AgentConnection::Context& cx) { self.set_performance_mode(true, cx); });
  settle();
  EXPECT_FALSE(conn().pending());
  EXPECT_EQ(conn().outcome(), OperationOutcome::Succeeded);
  EXPECT_EQ(conn().state(), ConnectionState::Connected);
  std::vector<std::string> actions;
  for (const Request& r : server.requests()) {
    if (is_action(r)) actions.push_back(ipc::debug_text(r));
  }
  EXPECT_EQ(actions, (std::vector<std::string>{ipc::debug_text(Request::Apply{"power-throttling"}),
                                               ipc::debug_text(Request::Apply{"game-mode"})}));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(events.with_message("agent request failed").empty());
}

// Only the actions wait longer: the refresh's requests keep the short limit,
// so that a hung agent shows as unreachable within it.
TEST(AgentClientLimits, OnlyAnActionWaitsBeyondTheExchangeLimit) {
  const std::string pipe = unique_pipe();
  // Every request is answered after twice the exchange limit.
  const testing::FakeAgent values;
  std::atomic<int> answered{0};
  ScriptedServer server(pipe, [&](const Request& r) -> std::optional<Response> {
    if (std::holds_alternative<Request::Hello>(r)) return ScriptedServer::hello();
    std::this_thread::sleep_for(2s);
    ++answered;
    return *values.healthy(r);
  });
  AgentClient client(pipe, AgentLimits{.exchange = 1s, .action = 10s});
  const Request requests[] = {Request::Snapshot{},  Request::ListModules{},      Request::ServiceStatus{},
                              Request::NetSample{}, Request::Apply{"game-mode"}, Request::Revert{"game-mode"},
                              Request::RevertAll{}};
  int sent = 0;
  for (const Request& request : requests) {
    SCOPED_TRACE(ipc::debug_text(request));
    auto reply = client.call(request);
    if (is_action(request)) {
      ASSERT_TRUE(reply) << reply.error().text();
      EXPECT_EQ(*reply, Response(Response::Done{}));
    } else {
      ASSERT_FALSE(reply) << ipc::debug_text(*reply);
      EXPECT_NE(reply.error().text().find("(os error 1460)"), std::string::npos) << reply.error().text();
    }
    // The server is free for the next connection once it has answered.
    ++sent;
    ASSERT_TRUE(sys::testing::eventually([&] { return answered == sent; }));
  }
}

TEST_F(WindowsEdgesTest, TheAgentStartsByItsFullQuotedPathWithNoHandleOfOurs) {
  TempFolder root(L"start");
  fs::copy_file(KC_UI_STAND_IN, root.path / L"kestal-core.exe");
  // The first word of the folder, as a program, would be started by an unquoted line.
  fs::copy_file(KC_UI_STAND_IN, root.path.parent_path() / L"KESTAL.exe");
  sys::Handle probe(::CreateEventW(nullptr, TRUE, /* signalled */ TRUE, nullptr));
  ASSERT_TRUE(::SetHandleInformation(probe.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  std::ofstream(root.path / "probe-handle.txt") << reinterpret_cast<std::uintptr_t>(probe.get());

  agent->answer = [](const Request&) -> Reply { return std::unexpected(ipc::IpcError::not_running()); };
  auto with = edges(root.path);
  with.launcher = AgentConnection::windows_edges().launcher;
  make(std::move(with));
  settle();
  const fs::path program = root.path / L"kestal-core.exe";
  EXPECT_EQ(started_text(root.path), "\"" + program.string() + "\" --background\nnone");
  EXPECT_FALSE(fs::exists(root.path.parent_path() / "started.txt"));
  EXPECT_TRUE(events.with_message("failed to start the agent").empty());
}

TEST_F(WindowsEdgesTest, TheElevatedSetUpsExitCodeBecomesTheOutcome) {
  TempFolder root(L"setup");
  fs::copy_file(KC_UI_STAND_IN, root.path / L"kestal-core-service.exe");
  auto with = edges(root.path);
  with.elevated = AgentConnection::windows_edges().elevated;
  make(std::move(with));
  settle();

  const struct {
    int code;
    OperationOutcome outcome;
  } cases[] = {{0, OperationOutcome::Succeeded}, {1, OperationOutcome::Failed}, {10, OperationOutcome::Failed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    logging::CapturedEvents log;
    fs::remove(root.path / "started.txt");
    std::ofstream(root.path / "exit-code.txt") << c.code;
    update([](AgentConnection& self, AgentConnection::Context& cx) {
      self.run_service_setup(kInstallServiceArgument, PendingOperation::install_service(), cx);
    });
    settle();
    EXPECT_FALSE(conn().pending());
    EXPECT_EQ(conn().outcome(), c.outcome);
    EXPECT_TRUE(started_text(root.path).ends_with(" --install\nnone")) << started_text(root.path);
    const auto failed = log.with_message("service setup failed");
    ASSERT_EQ(failed.size(), c.code == 0 ? 0u : 1u);
    if (c.code != 0) {
      EXPECT_EQ(*failed[0].field("code"), std::to_string(c.code));
    }
  }
}

TEST_F(WindowsEdgesTest, AMissingServiceProgramIsAnErrorNotADialog) {
  TempFolder root(L"missing");
  auto with = edges(root.path);
  with.elevated = AgentConnection::windows_edges().elevated;
  make(std::move(with));
  settle();
  update([](AgentConnection& self, AgentConnection::Context& cx) {
    self.run_service_setup(kRemoveServiceArgument, PendingOperation::remove_service(), cx);
  });
  settle();
  EXPECT_EQ(conn().outcome(), OperationOutcome::Failed);
  const auto failed = events.with_message("could not run the service setup");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error")->rfind("ShellExecuteExW failed: ", 0), 0u) << *failed[0].field("error");
}

}  // namespace
}  // namespace kc::ui_services
