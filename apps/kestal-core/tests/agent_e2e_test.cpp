// The agent as a real process: started with its flags, reached over its
// session pipe from this process, stopped from outside. Each test gives the
// agent a data folder of its own through LOCALAPPDATA.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kc/agent/flags.hpp"
#include "kc/ipc/client.hpp"
#include "kc/ipc/pipe_name.hpp"
#include "kc/ipc/same_user_server.hpp"
#include "kc/ipc/server.hpp"
#include "kc/ipc/testing/name_race.hpp"
#include "kc/sys/handle.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/registry.hpp"
#include "kc/sys/service.hpp"
#include "kc/sys/testing/child_process.hpp"
#include "kc/sys/testing/eventually.hpp"
#include "kc/sys/testing/planted_library.hpp"
#include "kc/sys/testing/process_end.hpp"
#include "kc/sys/testing/version_info.hpp"
#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kc::ipc::ProtocolError;
using kc::ipc::Request;
using kc::ipc::Response;
using kc::module_api::ModuleState;
using kc::sys::testing::eventually;
using kc::sys::testing::kPatience;

constexpr std::string_view kGameBarKey = "Software\\Microsoft\\GameBar";
constexpr std::string_view kGameModeValue = "AutoGameModeEnabled";
constexpr std::string_view kMouseKey = "Control Panel\\Mouse";
constexpr std::string_view kMouseSpeed = "MouseSpeed";

// The agent with these arguments; with `error_file`, its standard error goes there.
class AgentProcess : public kc::sys::testing::ChildProcess {
public:
  explicit AgentProcess(const std::vector<std::wstring>& args, const fs::path& error_file = {},
                        const fs::path& executable = KC_AGENT_EXE)
      : ChildProcess(executable, joined(args), error_file) {}

private:
  static std::wstring joined(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const auto& arg : args) line += (line.empty() ? L"" : L" ") + arg;
    return line;
  }
};

class AgentTest : public ::testing::Test {
protected:
  AgentTest() {
    root_ = fs::temp_directory_path() / ("kc-agent-e2e-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Inherited by every agent this test starts.
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", (root_ / "local").wstring().c_str());
    ::SetEnvironmentVariableW(L"APPDATA", (root_ / "roaming").wstring().c_str());
    ::SetEnvironmentVariableW(L"KESTAL_LOG", nullptr);
    pipe_ = *kc::ipc::current_agent_pipe_name();
  }
  ~AgentTest() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path log_file() const { return root_ / "local" / "KESTAL Core" / "logs" / "agent.log"; }
  std::string log_text() const {
    std::ifstream in(log_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool wait_for_log(std::string_view needle) const {
    return eventually([&] { return log_text().find(needle) != std::string::npos; });
  }

  // The agent's pipe once it serves it.
  std::optional<kc::ipc::IpcClient> connect() const {
    std::optional<kc::ipc::IpcClient> client;
    if (!eventually([&] {
          auto opened = kc::ipc::open_client(pipe_);
          if (opened) client.emplace(std::move(*opened));
          return client.has_value();
        })) {
      ADD_FAILURE() << "the agent never served " << pipe_;
    }
    return client;
  }

  static Response call(kc::ipc::IpcClient& client, Request request) {
    auto reply = kc::ipc::send_request(client, request);
    if (!reply) {
      ADD_FAILURE() << reply.error().text();
      return Response::Done{};
    }
    return std::move(*reply);
  }
  static std::vector<kc::ipc::ModuleInfo> modules(kc::ipc::IpcClient& client) {
    Response reply = call(client, Request::ListModules{});
    if (auto* list = std::get_if<Response::Modules>(&reply)) return list->modules;
    ADD_FAILURE() << kc::ipc::debug_text(reply);
    return {};
  }
  static ModuleState state_of(kc::ipc::IpcClient& client, std::string_view id) {
    for (const auto& row : modules(client)) {
      if (row.id == id) return row.state;
    }
    ADD_FAILURE() << "no row " << id;
    return ModuleState::Unsupported;
  }

  fs::path root_;
  std::string pipe_;
};

std::optional<std::uint32_t> game_mode() {
  return kc::sys::read_registry_dword(kc::sys::Hive::CurrentUser, kGameBarKey, kGameModeValue).value_or(std::nullopt);
}
std::optional<std::string> mouse_speed() {
  return kc::sys::read_registry_string(kc::sys::Hive::CurrentUser, kMouseKey, kMouseSpeed).value_or(std::nullopt);
}

TEST_F(AgentTest, HeadlessBackgroundServesEveryRequestAndKeepsChangesAcrossRestarts) {
  const auto game_mode_before = game_mode();
  const auto mouse_before = mouse_speed();
  ModuleState game_mode_state = ModuleState::Unsupported;
  {
    AgentProcess agent({L"--headless", L"--background"});
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->agent_version(), "0.2.0");

    const Response first = call(*client, Request::Snapshot{});
    ASSERT_TRUE(std::holds_alternative<Response::Snapshot>(first)) << kc::ipc::debug_text(first);
    const auto& load = std::get<Response::Snapshot>(first).snapshot;
    EXPECT_EQ(load.cpu_percent, 0.0F);
    EXPECT_GT(load.memory_total, 0u);
    EXPECT_LE(load.memory_used, load.memory_total);
    EXPECT_GT(load.agent_memory, 0u);
    std::this_thread::sleep_for(300ms);
    const Response second = call(*client, Request::Snapshot{});
    ASSERT_TRUE(std::holds_alternative<Response::Snapshot>(second));
    const float cpu = std::get<Response::Snapshot>(second).snapshot.cpu_percent;
    EXPECT_GE(cpu, 0.0F);
    EXPECT_LE(cpu, 100.0F);

    const auto rows = modules(*client);
    ASSERT_EQ(rows.size(), 8u);
    const bool service_installed = kc::sys::query_service_state().value_or(std::nullopt).has_value();
    for (std::size_t i = 5; i < rows.size(); ++i) {
      EXPECT_NE(rows[i].state, ModuleState::Active) << rows[i].id;
      if (!service_installed) {
        EXPECT_NE(rows[i].state, ModuleState::Inactive) << rows[i].id;
      }
    }
    if (!service_installed) {
      EXPECT_EQ(call(*client, Request::Apply{"gpu-scheduling"}),
                Response{Response::Error{ProtocolError::ServiceRequired{}}});
      EXPECT_EQ(call(*client, Request::ServiceStatus{}),
                (Response{Response::Service{kc::ipc::ServiceStatus{false, std::nullopt}}}));
    }
    EXPECT_EQ(call(*client, Request::Apply{"no-such-module"}),
              Response{Response::Error{ProtocolError::UnknownModule{"no-such-module"}}});

    game_mode_state = state_of(*client, "game-mode");
    EXPECT_EQ(call(*client, Request::Apply{"game-mode"}), Response{Response::Done{}});
    EXPECT_EQ(call(*client, Request::Apply{"pointer-precision"}), Response{Response::Done{}});
    EXPECT_EQ(game_mode(), 1u);
    EXPECT_EQ(mouse_speed(), "0");
    EXPECT_EQ(state_of(*client, "game-mode"), ModuleState::Active);
  }

  // A new run reads the originals back from its snapshot store.
  AgentProcess agent({L"--headless", L"--background"});
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(state_of(*client, "game-mode"), ModuleState::Active);
  EXPECT_EQ(state_of(*client, "pointer-precision"), ModuleState::Active);
  EXPECT_EQ(call(*client, Request::Revert{"game-mode"}), Response{Response::Done{}});
  EXPECT_EQ(call(*client, Request::RevertAll{}), Response{Response::Done{}});
  EXPECT_EQ(game_mode(), game_mode_before);
  EXPECT_EQ(mouse_speed(), mouse_before);
  EXPECT_EQ(state_of(*client, "game-mode"), game_mode_state);
}

TEST_F(AgentTest, SecondStartEndsAndLeavesTheFirstAgentAndItsLogAlone) {
  AgentProcess first({L"--headless", L"--background"});
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(wait_for_log("agent starting"));

  AgentProcess second({L"--background"});
  EXPECT_EQ(second.wait_exit(kPatience), 0u);

  // The first agent still serves, and writes on at the end of its intact log.
  EXPECT_EQ(call(*client, Request::Apply{"no-such-module"}),
            Response{Response::Error{ProtocolError::UnknownModule{"no-such-module"}}});
  ASSERT_TRUE(wait_for_log("request failed"));
  const std::string log = log_text();
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_TRUE(log.find(" INFO agent starting ") != std::string::npos) << log;
  EXPECT_EQ(log.find("agent starting"), log.rfind("agent starting")) << log;
  EXPECT_TRUE(kc::ipc::open_client(pipe_).has_value());
}

// A peer that sends request after request for a module id as long as a frame
// allows costs the agent's log a line for each, never the id.
TEST_F(AgentTest, OverlongModuleIdsNeverFillTheLog) {
  AgentProcess agent({L"--headless", L"--background"});
  auto client = connect();
  ASSERT_TRUE(client);
  const std::string id(1'000'000, 'x');
  for (int k = 0; k < 50; ++k) {
    if (!client) client = connect();
    ASSERT_TRUE(client);
    // Refused whole, so the server lets the client go without a reply.
    if (auto reply = kc::ipc::send_request(*client, Request::Apply{id}); !reply) client.reset();
  }
  client = connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(call(*client, Request::Apply{"no-such-module"}),
            Response{Response::Error{ProtocolError::UnknownModule{"no-such-module"}}});
  ASSERT_TRUE(wait_for_log("request failed"));
  EXPECT_LT(fs::file_size(log_file()), 64u * 1024);
}

TEST_F(AgentTest, FlagsAreCaseSensitive) {
  // "--Background" is no flag: the agent starts the interface, which this build folder lacks.
  AgentProcess agent({L"--Background", L"--headless"});
  ASSERT_TRUE(connect());
  EXPECT_TRUE(wait_for_log("failed to start the UI")) << log_text();
  EXPECT_TRUE(log_text().find("flags=Flags { background: false, headless: true }") != std::string::npos) << log_text();
}

TEST_F(AgentTest, InstallerSwitchesEndTheProcessWithoutStartingTheAgent) {
  for (std::vector<std::wstring> args : {
           std::vector<std::wstring>{L"--KC-after-update", L"1.2.3"},
           std::vector<std::wstring>{L"--kc-before-update", L"not-a-version"},
       }) {
    AgentProcess process(args);
    EXPECT_EQ(process.wait_exit(kPatience), 0u);
  }
  EXPECT_FALSE(fs::exists(log_file()));
  EXPECT_FALSE(kc::ipc::open_client(pipe_).has_value());
}

TEST_F(AgentTest, StartsTheInterfaceFromAFolderWithSpacesAlsoForASecondStart) {
  // An installed copy: the agent beside a stand-in interface that records its command line.
  const fs::path folder = root_ / "Programs" / "KESTAL Core";
  fs::create_directories(folder);
  fs::copy_file(KC_AGENT_EXE, folder / "kestal-core.exe");
  fs::copy_file(KC_UI_STAND_IN, folder / "kestal-ui.exe");
  const fs::path started = folder / "started.txt";
  const std::string expected = "\"" + (folder / "kestal-ui.exe").string() + "\"";
  // The stand-in writes its whole command line at once, but the file is there
  // (empty) a moment before: wait for the text.
  const auto wait_started = [&] {
    std::string text;
    eventually([&] {
      std::ifstream in(started, std::ios::binary);
      std::stringstream read;
      read << in.rdbuf();
      text = read.str();
      return !text.empty();
    });
    return text;
  };

  AgentProcess agent({L"--headless"}, {}, folder / "kestal-core.exe");
  ASSERT_TRUE(connect());
  EXPECT_EQ(wait_started(), expected);

  fs::remove(started);
  AgentProcess second({}, {}, folder / "kestal-core.exe");
  EXPECT_EQ(second.wait_exit(kPatience), 0u);
  EXPECT_EQ(wait_started(), expected);
  EXPECT_TRUE(kc::ipc::open_client(pipe_).has_value());
}

// The agent as installed, in a folder its user can write to, with a library
// planted beside it: once the agent has started, a library asked for by its
// name alone comes from the system folder only, never from beside it.
// Wine: every library the agent asks for by name after its start is one of
// Wine's own, which Wine loads whatever file of the name lies beside the
// program; so the test has the agent ask, from a thread of its own there.
TEST_F(AgentTest, ALibraryAskedForByNameAfterTheStartIsNeverTheOneBesideTheProgram) {
  const fs::path folder = root_ / "Programs" / "KESTAL Core";
  fs::create_directories(folder);
  fs::copy_file(KC_AGENT_EXE, folder / "kestal-core.exe");
  const kc::sys::testing::PlantedLibrary planted(folder, L"kc-planted.dll");
  ASSERT_TRUE(planted.planted());

  AgentProcess agent({L"--headless", L"--background"}, {}, folder / "kestal-core.exe");
  ASSERT_TRUE(connect());  // well past the start
  ASSERT_TRUE(kc::sys::testing::load_by_name_in(agent.handle(), L"kc-planted.dll"));
  EXPECT_FALSE(planted.loaded());
}

TEST_F(AgentTest, StartUpFailureIsReportedOnStandardErrorWithExitCodeOne) {
  // Another kind of object holding the mutex's name makes CreateMutexW fail.
  kc::sys::Handle squatter(::CreateEventW(nullptr, TRUE, FALSE, L"Local\\KESTAL-Core-Agent"));
  ASSERT_TRUE(squatter);
  const fs::path errors = root_ / "stderr.txt";
  {
    AgentProcess agent({L"--headless", L"--background"}, errors);
    EXPECT_EQ(agent.wait_exit(kPatience), 1u);
  }
  std::ifstream in(errors, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(text.str().starts_with("Error: CreateMutexW failed: ")) << text.str();
  // Nothing else was started: no log, no pipe.
  EXPECT_FALSE(fs::exists(log_file()));
  EXPECT_FALSE(kc::ipc::open_client(pipe_).has_value());
}

// An agent that finds its pipe's name served by someone else keeps its single
// instance and serves the name once it is free, so that the window's one start
// of an agent, and its word that it reconnects by itself, come true.
TEST_F(AgentTest, ServesItsPipeOnceTheNameItFoundTakenIsFreeAgain) {
  // Someone serves the name with its only instance: no other can be made.
  kc::sys::Handle squatter(
      ::CreateNamedPipeW(kc::sys::to_wide(pipe_).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr));
  ASSERT_TRUE(squatter);
  AgentProcess agent({L"--headless", L"--background"});
  ASSERT_TRUE(wait_for_log("IPC server stopped")) << log_text();
  EXPECT_NE(log_text().find(" ERROR IPC server stopped "), std::string::npos) << log_text();
  squatter.reset();

  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_TRUE(std::holds_alternative<Response::Snapshot>(call(*client, Request::Snapshot{})));
  AgentProcess second({L"--background"});
  EXPECT_EQ(second.wait_exit(kPatience), 0u);
  EXPECT_TRUE(std::holds_alternative<Response::Snapshot>(call(*client, Request::Snapshot{})));
}

// The owner of a pipe as its descriptor names it; empty when it cannot be read.
std::vector<std::uint8_t> owner_of(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  const kc::sys::LocalMemory owned(descriptor);
  if (owner == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(owner);
  return {bytes, bytes + ::GetLengthSid(owner)};
}

// Clients of this user that open the agent's pipe and leave at once, while
// someone tries again and again to make the name theirs with an access list
// open to everyone: the name never becomes theirs, a later client meets the
// agent's own pipe (its user's, not everyone's) and the agent still answers.
// (`kc-windows-check race` runs the same for as long as one likes.)
TEST_F(AgentTest, ThePipeNameIsNeverTakenWhileClientsComeAndGo) {
  AgentProcess agent({L"--headless", L"--background"});
  ASSERT_TRUE(connect());
  const auto race = kc::ipc::testing::race_for_the_name(pipe_, 8s);
  EXPECT_EQ(race.taken, 0u);
  EXPECT_GT(race.visits, 10u);

  const auto own = kc::sys::windows_process_identities().own();
  ASSERT_TRUE(own);
  const kc::ipc::SameUserServer check;
  std::optional<kc::ipc::IpcClient> client;
  ASSERT_TRUE(eventually([&] {
    auto opened = kc::ipc::open_client(pipe_, kc::ipc::ClientOptions{.server_check = &check});
    if (opened) client.emplace(std::move(*opened));
    return client.has_value();
  }));
  EXPECT_EQ(owner_of(client->pipe()), own->user);
  EXPECT_FALSE(kc::ipc::testing::open_to_everyone(client->pipe()));
  EXPECT_TRUE(std::holds_alternative<Response::Snapshot>(call(*client, Request::Snapshot{})));
  EXPECT_EQ(log_text().find("IPC server stopped"), std::string::npos) << log_text();
}

// The program itself ends its process at once: a return from its main into
// the C runtime would run static destructors beside the pipe and diagnostics
// threads, which may still be at work.
TEST(AgentProgram, EndsItsProcessWithoutTheCRuntimesExit) {
  const auto end = kc::sys::testing::run_watching_the_end(KC_AGENT_EXE, L"--KC-after-update 1.2.3");
  EXPECT_EQ(end.problem, "");
  EXPECT_FALSE(end.through_exit_process);
  EXPECT_EQ(end.exit_code, std::optional<DWORD>(0));
}

TEST(AgentProgram, CarriesItsVersion) {
  EXPECT_EQ(kc::sys::testing::version_text(KC_AGENT_EXE, L"ProductVersion"), std::optional<std::wstring>(L"0.2.0"));
}

}  // namespace
