// The pipe server and client across two processes: this executable runs again
// as the peer ("--child <scenario> <pipe> ..."). A serving child records its
// own log events and hands them out as the version text of a service_status
// reply, so the parent can check them over the pipe.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kc/ipc/client.hpp"
#include "kc/ipc/pipe_stream.hpp"
#include "kc/ipc/same_user_server.hpp"
#include "kc/ipc/server.hpp"
#include "kc/ipc/testing/name_race.hpp"
#include "kc/ipc/testing/pipe_names.hpp"
#include "kc/ipc/testing/scripted_server.hpp"
#include "kc/logging/init.hpp"
#include "kc/logging/log.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc {
namespace {

// A module list that encodes to more than one frame can carry.
Response::Modules huge_modules() {
  Response::Modules reply;
  for (int k = 0; k < 5000; ++k) {
    reply.modules.push_back({"module-" + std::to_string(k),
                             "modules.x.title",
                             "modules.x.description",
                             {module_api::Scope::User, module_api::Tier::Recommended, module_api::Evidence::A,
                              module_api::Effect::Immediate, module_api::Category::System},
                             module_api::ModuleState::Inactive});
  }
  return reply;
}

std::wstring event_name(std::string_view tag) { return L"Local\\kc-ipc-test-" + sys::to_wide(tag); }

class TestHandler final : public RequestHandler {
public:
  explicit TestHandler(const logging::CapturedEvents& events) : events_(events) {}

  Response handle_request(Request request) const override {
    if (std::holds_alternative<Request::Snapshot>(request)) return Response::Snapshot{{1.5f, 1, 2, 3}};
    if (std::holds_alternative<Request::ServiceStatus>(request)) return Response::Service{{true, dump()}};
    if (std::holds_alternative<Request::RevertAll>(request)) {
      return Response::Error{ProtocolError::Failed{std::nullopt, logging::thread_name()}};
    }
    if (const auto* apply = std::get_if<Request::Apply>(&request)) {
      if (apply->module == "huge") return huge_modules();
      if (apply->module.starts_with("wait:")) {
        // Blocks this client's thread until the parent sets the named event.
        sys::Handle go(::OpenEventW(SYNCHRONIZE, FALSE, event_name(apply->module.substr(5)).c_str()));
        if (go) ::WaitForSingleObject(go.get(), 20000);
        return Response::Done{};
      }
      return Response::Error{ProtocolError::UnknownModule{apply->module}};
    }
    return Response::Done{};
  }

private:
  // "handles=N", then one line per event: level, message and error field.
  std::string dump() const {
    // Wine: GetProcessHandleCount reports 0, so the open handles are counted
    // by probing the handle values.
    DWORD handles = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
      DWORD flags = 0;
      if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++handles;
    }
    std::string out = "handles=" + std::to_string(handles) + "\n";
    for (const auto& e : events_.events()) {
      const std::string* error = e.field("error");
      out += std::to_string(static_cast<int>(e.level)) + "|" + e.message + "|" + (error ? *error : "") + "\n";
    }
    return out;
  }
  const logging::CapturedEvents& events_;
};

// Exit codes of a serving child whose server ended: 100 + the error's kind, or
// kSquatted when the name was already served by someone else.
constexpr int kSquatted = 120;

int serve(const std::string& pipe, const std::string& sddl) {
  logging::CapturedEvents events;
  auto security = PipeSecurity::from_sddl(sddl);
  if (!security) return 90;
  const IpcError error = serve_pipe(pipe, *security, std::make_shared<TestHandler>(events));
  if (const auto* p = std::get_if<IpcError::Pipe>(&error.payload()); p && p->hresult == E_ACCESSDENIED) {
    return kSquatted;
  }
  return 100 + static_cast<int>(error.kind());
}

// A plain instance of the name for the scripted peers, waiting for its client.
sys::Handle plain_instance(const std::string& pipe, DWORD instances = 1) {
  const std::wstring name = sys::to_wide(pipe);
  return sys::Handle(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances, 4096, 4096, 0,
                                        nullptr));
}

sys::Handle accepted_instance(const std::string& pipe) {
  sys::Handle instance = plain_instance(pipe);
  if (instance && !::ConnectNamedPipe(instance.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
    instance.reset();
  }
  return instance;
}

// A scripted server with one instance: each action answers one request frame.
int fake(const std::string& pipe, const std::vector<std::string>& actions) {
  sys::Handle instance = accepted_instance(pipe);
  if (!instance) return 91;
  PipeStream stream(instance.get());
  for (const auto& action : actions) {
    if (!read_frame(stream)) return 93;
    if (action == "close") return 0;
    std::string raw;
    if (action == "hello") raw = encode_response(Response::Hello{2, "0.2.0"});
    if (action == "hello3") raw = encode_response(Response::Hello{3, "9.9.9"});
    if (action == "mismatch") raw = encode_response(Response::Error{ProtocolError::VersionMismatch{2, 2}});
    if (action == "done") raw = encode_response(Response::Done{});
    if (action == "donex") raw = "{\"type\":\"done\"}x";
    if (action == "exact") raw = encode_response(Response::Done{}) + std::string(MAX_FRAME_BYTES - 15, ' ');
    if (action == "toolarge") {
      const std::uint8_t length[4] = {0x01, 0x00, 0x10, 0x00};  // 1048577
      if (!write_all(stream, length)) return 94;
      continue;
    }
    if (!write_frame(stream, raw)) return 95;
  }
  // Stays until the client has closed its end.
  while (read_frame(stream)) {
  }
  return 0;
}

// Opens the pipe after one frame has come and reports the impersonation level
// that the client's open allows the server.
int impersonate(const std::string& pipe) {
  sys::Handle instance = accepted_instance(pipe);
  if (!instance) return 91;
  PipeStream stream(instance.get());
  if (!read_frame(stream)) return 93;
  int level = 80;
  if (::ImpersonateNamedPipeClient(instance.get())) {
    HANDLE raw = nullptr;
    if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &raw)) {
      sys::Handle token(raw);
      SECURITY_IMPERSONATION_LEVEL got{};
      DWORD size = 0;
      level = ::GetTokenInformation(token.get(), TokenImpersonationLevel, &got, sizeof(got), &size) ? got : 82;
    } else {
      level = 81;
    }
    ::RevertToSelf();
  }
  (void)write_frame(stream, encode_response(Response::Hello{2, "0.2.0"}));
  while (read_frame(stream)) {
  }
  return level;
}

}  // namespace
}  // namespace kc::ipc

int run_child(int argc, char** argv) {
  using namespace kc::ipc;
  if (argc < 4) return 98;
  const std::string scenario = argv[2], pipe = argv[3];
  std::vector<std::string> rest(argv + 4, argv + argc);
  if (scenario == "serve") return serve(pipe, rest.empty() ? own_agent_pipe_sddl().value_or("") : rest[0]);
  if (scenario == "fake") return fake(pipe, rest);
  if (scenario == "impersonate") return impersonate(pipe);
  return 99;
}

namespace kc::ipc {
namespace {

using namespace std::chrono_literals;

std::wstring self_path() {
  wchar_t buffer[MAX_PATH];
  ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return buffer;
}

// A child process, ended when the test is over unless it has exited.
class Child {
public:
  explicit Child(const std::vector<std::string>& args) {
    std::wstring command = L"\"" + self_path() + L"\" --child";
    for (const auto& a : args) command += L" \"" + sys::to_wide(a) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    process_.reset(info.hProcess);
    sys::close_handle(info.hThread);
    id_ = info.dwProcessId;
  }
  ~Child() {
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 10000);
  }
  [[nodiscard]] DWORD id() const { return id_; }
  // The exit code, or STILL_ACTIVE after the time-out.
  DWORD wait(DWORD milliseconds = 10000) {
    ::WaitForSingleObject(process_.get(), milliseconds);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

private:
  sys::Handle process_;
  DWORD id_ = 0;
};

// Waits until the child serves the name, without taking its instance.
bool wait_for_pipe(const std::string& pipe) {
  const std::wstring name = sys::to_wide(pipe);
  for (int k = 0; k < 1000; ++k) {
    if (::WaitNamedPipeW(name.c_str(), 100)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Server {
  std::string pipe = testing::unique_pipe_name("test");
  Child child;
  explicit Server(std::string sddl = own_agent_pipe_sddl().value_or("")) : child({"serve", pipe, sddl}) {
    EXPECT_TRUE(wait_for_pipe(pipe));
  }
};

struct Fake {
  std::string pipe = testing::unique_pipe_name("test");
  Child child;
  explicit Fake(std::vector<std::string> actions) : child(args(pipe, std::move(actions))) {
    EXPECT_TRUE(wait_for_pipe(pipe));
  }
  static std::vector<std::string> args(const std::string& pipe, std::vector<std::string> actions) {
    actions.insert(actions.begin(), {"fake", pipe});
    return actions;
  }
};

// A client end of the pipe with no protocol of its own. Between accepting one
// client and creating the next instance a server has none free, so this waits.
sys::Handle raw_open(const std::string& pipe) {
  const std::wstring name = sys::to_wide(pipe);
  for (int k = 0; k < 200; ++k) {
    sys::Handle h(::CreateFileW(name.c_str(), PIPE_CLIENT_ACCESS, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD code = ::GetLastError();
    if (h || (code != ERROR_PIPE_BUSY && code != ERROR_FILE_NOT_FOUND)) return h;
    if (!::WaitNamedPipeW(name.c_str(), 100)) std::this_thread::sleep_for(5ms);
  }
  return {};
}

// open_client, waiting out the moment in which the server has no free instance.
std::expected<IpcClient, IpcError> open_ready(const std::string& pipe, const ClientOptions& options) {
  const std::wstring name = sys::to_wide(pipe);
  for (int k = 0;; ++k) {
    auto client = open_client(pipe, options);
    const WireError* wire = client ? nullptr : client.error().wire_error();
    const bool busy = wire && wire->io_error() && wire->io_error()->code == ERROR_PIPE_BUSY;
    const bool between = !client && client.error().kind() == IpcError::Kind::NotRunning;
    if ((!busy && !between) || k == 200) return client;
    if (!::WaitNamedPipeW(name.c_str(), 100)) std::this_thread::sleep_for(5ms);
  }
}

std::expected<IpcClient, IpcError> open_ready(const std::string& pipe, std::optional<DWORD> server = std::nullopt) {
  return open_ready(pipe, ClientOptions{.server_process = server});
}

bool write_raw(HANDLE pipe, std::string_view bytes) {
  PipeStream stream(pipe);
  return write_all(stream, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).has_value();
}

std::string frame_of(std::string_view body) {
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>((n >> (8 * k)) & 0xFF);
  return out + std::string(body);
}

// The server's events so far, one "level|message|error" line each, and its handle count.
struct ServerLog {
  DWORD handles = 0;
  std::vector<std::string> events;
};

ServerLog server_log(const std::string& pipe) {
  ServerLog log;
  auto client = open_ready(pipe);
  EXPECT_TRUE(client.has_value());
  if (!client) return log;
  auto reply = send_request(*client, Request::ServiceStatus{});
  EXPECT_TRUE(reply.has_value());
  const auto* service = reply ? std::get_if<Response::Service>(&*reply) : nullptr;
  if (service == nullptr || !service->status.version) return log;
  std::istringstream in(*service->status.version);
  std::string line;
  std::getline(in, line);
  log.handles = static_cast<DWORD>(std::stoul(line.substr(8)));
  while (std::getline(in, line)) log.events.push_back(line);
  return log;
}

// Polls until the server has logged at least `count` events.
ServerLog server_log_with(const std::string& pipe, std::size_t count) {
  ServerLog log;
  for (int k = 0; k < 200; ++k) {
    log = server_log(pipe);
    if (log.events.size() >= count) break;
    std::this_thread::sleep_for(20ms);
  }
  return log;
}

const std::string kWarn = std::to_string(static_cast<int>(logging::Level::Warn));
const std::string kError = std::to_string(static_cast<int>(logging::Level::Error));
const std::string kDebug = std::to_string(static_cast<int>(logging::Level::Debug));

TEST(PipeServer, AnswersHelloItselfAndEveryRequestInAnyOrder) {
  Server server;
  sys::Handle pipe = raw_open(server.pipe);
  ASSERT_TRUE(pipe);
  PipeStream stream(pipe.get());
  const auto exchange = [&](const Request& request) {
    EXPECT_TRUE(write_frame(stream, encode_request(request)).has_value());
    auto reply = read_frame(stream);
    return reply ? *reply : "failed: " + reply.error().text();
  };
  EXPECT_EQ(exchange(Request::Snapshot{}),
            R"({"type":"snapshot","data":{"cpu_percent":1.5,"memory_used":1,"memory_total":2,"agent_memory":3}})");
  EXPECT_EQ(exchange(Request::Hello{1}), R"({"type":"error","data":{"kind":"version_mismatch","agent":2,"client":1}})");
  EXPECT_EQ(exchange(Request::Hello{3}), R"({"type":"error","data":{"kind":"version_mismatch","agent":2,"client":3}})");
  EXPECT_EQ(exchange(Request::ListModules{}), R"({"type":"done"})");
  // The hello frame as it crosses the pipe, and its answer, byte for byte.
  const std::string hello = R"({"type":"hello","data":{"protocol_version":2}})";
  ASSERT_TRUE(write_raw(pipe.get(), frame_of(hello)));
  EXPECT_EQ(frame_of(hello).substr(0, 4), std::string("\x2E\0\0\0", 4));
  std::string answer(74, '\0');
  ASSERT_TRUE(read_exact(stream, std::span(reinterpret_cast<std::uint8_t*>(answer.data()), answer.size())));
  EXPECT_EQ(answer,
            std::string("\x46\0\0\0", 4) + R"({"type":"hello","data":{"protocol_version":2,"agent_version":"0.2.0"}})");
  EXPECT_EQ(exchange(Request::RevertAll{}),
            R"({"type":"error","data":{"kind":"failed","module":null,"detail":"ipc-client"}})");
  pipe.reset();
  auto client = open_ready(server.pipe);
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_EQ(client->agent_version(), "0.2.0");
  client = std::unexpected(IpcError::not_running());
  // Hanging up, before or after a hello, is no event.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server_log(server.pipe).events.empty());
}

TEST(PipeServer, DropsClientsAfterBadFrames) {
  Server server;
  struct Case {
    std::string bytes;
    std::string event;  // empty: the client just went away
  };
  const std::string not_json = "not json";
  const std::vector<Case> cases = {
      {std::string("\x80\x84\x1E\x00", 4) + "{}",
       kWarn + "|dropping client after bad frame|frame of 2000000 bytes exceeds the 1048576 byte limit"},
      {frame_of(not_json),
       kWarn + "|dropping client after bad frame|" + WireError::codec(decode_request(not_json).error()).text()},
      {frame_of(R"({"type":"apply","data":{"module":"a\nb"}})").substr(0, 10), ""},
      {std::string("\x05\x00", 2), ""},
      {frame_of("{\"type\":\"snapshot\"}x"),
       kWarn + "|dropping client after bad frame|malformed message: trailing characters at line 1 column 20"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    sys::Handle pipe = raw_open(server.pipe);
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(write_raw(pipe.get(), c.bytes));
    if (!c.event.empty()) {
      // No reply: the server ends the connection after the event.
      PipeStream stream(pipe.get());
      auto reply = read_frame(stream);
      ASSERT_FALSE(reply.has_value());
      EXPECT_TRUE(reply.error().is_end_of_stream()) << reply.error().text();
      expected.push_back(c.event);
    }
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_log_with(server.pipe, expected.size()).events, expected);
}

TEST(PipeServer, ARepliesOverTheLimitEndsTheConnectionWithoutAReply) {
  Server server;
  auto client = open_ready(server.pipe);
  ASSERT_TRUE(client.has_value());
  auto reply = send_request(*client, Request::Apply{"huge"});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "transport error: failed to fill whole buffer");
  const std::size_t size = encode_response(huge_modules()).size();
  ASSERT_GT(size, MAX_FRAME_BYTES);
  EXPECT_EQ(server_log_with(server.pipe, 1).events,
            std::vector<std::string>{kError + "|could not encode response|frame of " + std::to_string(size) +
                                     " bytes exceeds the 1048576 byte limit"});
}

TEST(PipeServer, AClientThatLeavesBeforeItsReplyIsADebugEvent) {
  Server server;
  sys::Handle go(::CreateEventW(nullptr, TRUE, FALSE, event_name(server.pipe.substr(9) + "-go").c_str()));
  sys::Handle pipe = raw_open(server.pipe);
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(write_raw(pipe.get(), frame_of(encode_request(Request::Apply{"wait:" + server.pipe.substr(9) + "-go"}))));
  std::this_thread::sleep_for(100ms);
  pipe.reset();
  ::SetEvent(go.get());
  const auto log = server_log_with(server.pipe, 1);
  ASSERT_EQ(log.events.size(), 1u);
  EXPECT_TRUE(log.events[0].starts_with(kDebug + "|client went away|")) << log.events[0];
  EXPECT_EQ(log.events[0].find("transport error"), std::string::npos);
}

TEST(PipeServer, SlowClientsDoNotHoldUpOthers) {
  Server server;
  const std::string tag = server.pipe.substr(9) + "-slow";
  sys::Handle go(::CreateEventW(nullptr, TRUE, FALSE, event_name(tag).c_str()));
  std::vector<std::thread> slow;
  std::atomic<int> done{0};
  for (int k = 0; k < 2; ++k) {
    slow.emplace_back([&] {
      auto client = open_ready(server.pipe);
      if (!client) return;
      auto reply = send_request(*client, Request::Apply{"wait:" + tag});
      if (reply && std::holds_alternative<Response::Done>(*reply)) ++done;
    });
  }
  std::this_thread::sleep_for(200ms);
  auto third = open_ready(server.pipe);
  ASSERT_TRUE(third.has_value());
  auto reply = send_request(*third, Request::Snapshot{});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(std::holds_alternative<Response::Snapshot>(*reply));
  EXPECT_EQ(done.load(), 0);
  ::SetEvent(go.get());
  for (auto& t : slow) t.join();
  EXPECT_EQ(done.load(), 2);
}

TEST(PipeServer, LeaksNoHandlePerConnection) {
  Server server;
  const DWORD before = server_log(server.pipe).handles;
  for (int k = 0; k < 10; ++k) {
    { auto c = open_ready(server.pipe); }
    sys::Handle pipe = raw_open(server.pipe);
    (void)write_raw(pipe.get(), "\x01");
    pipe = raw_open(server.pipe);
    (void)write_raw(pipe.get(), frame_of("x"));
    PipeStream stream(pipe.get());
    (void)read_frame(stream);
    pipe = raw_open(server.pipe);
  }
  std::this_thread::sleep_for(300ms);
  const DWORD after = server_log(server.pipe).handles;
  ASSERT_GT(before, 0u);
  EXPECT_LE(after, before + 2) << "before " << before << ", after " << after;
}

// A client that opens and closes an instance before the server waits on it
// makes the wait fail with ERROR_NO_DATA; the server waits again instead.
TEST(PipeServer, AClientGoneBeforeTheWaitDoesNotEndTheServer) {
  const std::string pipe = testing::unique_pipe_name("test");
  sys::Handle instance = plain_instance(pipe);
  ASSERT_TRUE(instance);
  raw_open(pipe).reset();
  // Without the mend this is what the wait reports.
  EXPECT_FALSE(::ConnectNamedPipe(instance.get(), nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  std::expected<void, IpcError> connected = std::unexpected(IpcError::not_running());
  std::thread waiter([&] { connected = connect_client(instance.get()); });
  sys::Handle client;
  for (int k = 0; k < 500 && !client; ++k) {
    client = raw_open(pipe);
    if (!client) std::this_thread::sleep_for(10ms);
  }
  waiter.join();
  ASSERT_TRUE(client);
  EXPECT_TRUE(connected.has_value()) << connected.error().text();
  ASSERT_TRUE(write_raw(client.get(), "ping"));
  std::string got(4, '\0');
  PipeStream stream(instance.get());
  ASSERT_TRUE(read_exact(stream, std::span(reinterpret_cast<std::uint8_t*>(got.data()), got.size())));
  EXPECT_EQ(got, "ping");
}

TEST(PipeServer, SurvivesManyClientsThatOpenAndClose) {
  Server server;
  for (int k = 0; k < 300; ++k) raw_open(server.pipe).reset();
  EXPECT_EQ(server.child.wait(0), STILL_ACTIVE);
  auto client = open_ready(server.pipe);
  ASSERT_TRUE(client.has_value()) << client.error().text();
}

// Generic rights as the system maps them for a pipe (a file object), when it
// assigns a descriptor and when it checks an open.
ACCESS_MASK file_rights(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ::MapGenericMask(&mask, &mapping);
  return mask;
}

// The access entries of a descriptor with their generic rights mapped.
std::vector<std::tuple<BYTE, BYTE, ACCESS_MASK, std::string>> mapped_entries(PACL dacl) {
  std::vector<std::tuple<BYTE, BYTE, ACCESS_MASK, std::string>> entries;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const ACCESS_MASK mask = file_rights(allowed->Mask);
    LPWSTR sid = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &sid);
    sys::LocalMemory owned(sid);
    entries.emplace_back(allowed->Header.AceType, allowed->Header.AceFlags, mask, sid ? sys::to_utf8(sid) : "");
  }
  return entries;
}

// The mandatory labels of a descriptor: the policy and the level of each.
std::vector<std::pair<ACCESS_MASK, std::string>> label_entries(PACL sacl) {
  std::vector<std::pair<ACCESS_MASK, std::string>> entries;
  for (DWORD i = 0; sacl != nullptr && i < sacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(sacl, i, &ace)) break;
    if (static_cast<ACE_HEADER*>(ace)->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
    auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    LPWSTR sid = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<PSID>(&label->SidStart), &sid);
    sys::LocalMemory owned(sid);
    entries.emplace_back(label->Mask, sid ? sys::to_utf8(sid) : "");
  }
  return entries;
}

std::string own_user_sid() {
  auto own = sys::windows_process_identities().own();
  LPWSTR text = nullptr;
  if (!own || !::ConvertSidToStringSidW(own->user.data(), &text)) return "";
  sys::LocalMemory owned(text);
  return sys::to_utf8(text);
}

TEST(PipeServer, InstancesCarryTheDescriptorOfTheirSddl) {
  const auto agent = own_agent_pipe_sddl();
  ASSERT_TRUE(agent) << agent.error().text();
  ASSERT_FALSE(own_user_sid().empty());
  for (const std::string& sddl : {std::string(SERVICE_PIPE_SDDL), *agent}) {
    Server server{sddl};
    sys::Handle pipe = raw_open(server.pipe);
    ASSERT_TRUE(pipe);
    PSID owner = nullptr;
    PACL dacl = nullptr, sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, &sacl, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    sys::LocalMemory owned(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << sddl;

    auto expected = PipeSecurity::from_sddl(sddl);
    ASSERT_TRUE(expected);
    PACL expected_dacl = nullptr, expected_sacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(expected->descriptor(), &present, &expected_dacl, &defaulted));
    // Windows stores "GA" as the rights it stands for; compare what both grant.
    EXPECT_EQ(mapped_entries(dacl), mapped_entries(expected_dacl)) << sddl;
    ASSERT_TRUE(::GetSecurityDescriptorSacl(expected->descriptor(), &present, &expected_sacl, &defaulted));
    EXPECT_EQ(label_entries(sacl), label_entries(expected_sacl)) << sddl;
    PSID expected_owner = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorOwner(expected->descriptor(), &expected_owner, &defaulted));
    if (expected_owner != nullptr) {
      ASSERT_NE(owner, nullptr) << sddl;
      EXPECT_TRUE(::EqualSid(owner, expected_owner)) << sddl;
    }
  }
  // The agent's: this user owns it, and no process below Medium may open it for any right.
  const std::string user = own_user_sid();
  auto security = PipeSecurity::from_sddl(*agent);
  ASSERT_TRUE(security);
  PSID owner = nullptr;
  PACL dacl = nullptr, sacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  ASSERT_TRUE(::GetSecurityDescriptorOwner(security->descriptor(), &owner, &defaulted));
  LPWSTR owner_text = nullptr;
  ASSERT_TRUE(::ConvertSidToStringSidW(owner, &owner_text));
  sys::LocalMemory owner_owned(owner_text);
  EXPECT_EQ(sys::to_utf8(owner_text), user);
  ASSERT_TRUE(::GetSecurityDescriptorDacl(security->descriptor(), &present, &dacl, &defaulted));
  using Entry = std::tuple<BYTE, BYTE, ACCESS_MASK, std::string>;
  EXPECT_EQ(mapped_entries(dacl), (std::vector<Entry>{{ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, user},
                                                      {ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, "S-1-5-18"}}));
  ASSERT_TRUE(::GetSecurityDescriptorSacl(security->descriptor(), &present, &sacl, &defaulted));
  EXPECT_EQ(label_entries(sacl), (std::vector<std::pair<ACCESS_MASK, std::string>>{
                                     {SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP |
                                          SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP,
                                      "S-1-16-8192"}}));
}

TEST(PipeServer, RefusesANameSomeoneElseServes) {
  const std::string pipe = testing::unique_pipe_name("test");
  sys::Handle squatter = plain_instance(pipe, PIPE_UNLIMITED_INSTANCES);
  ASSERT_TRUE(squatter);
  Child child({"serve", pipe});
  // Windows refuses the first instance. Wine: the first-instance flag is
  // accepted but not enforced, and the instance joins the squatter's pipe,
  // whose descriptor (here none at all) is not the server's.
  EXPECT_EQ(child.wait(), static_cast<DWORD>(kSquatted));
}

// Instances as a system makes them that enforces the first-instance flag,
// over a name someone else may already serve; every open mode is recorded.
class RecordingInstances final : public PipeInstances {
public:
  bool name_taken = false;
  int succeed = 1000;  // instances made before the next one fails
  std::vector<DWORD> open_modes, pipe_modes;

  sys::Handle create(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                     SECURITY_ATTRIBUTES& attributes) override {
    open_modes.push_back(open_mode);
    pipe_modes.push_back(pipe_mode);
    if (name_taken && (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return {};
    }
    if (succeed-- <= 0) {
      ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return {};
    }
    return windows_pipe_instances().create(name, open_mode, pipe_mode, attributes);
  }
};

class Nothing final : public RequestHandler {
public:
  Response handle_request(Request) const override { return Response::Done{}; }
};

TEST(PipeServer, AServerWhoseNameIsTakenEndsWithoutServing) {
  RecordingInstances instances;
  instances.name_taken = true;
  auto security = PipeSecurity::from_sddl(SERVICE_PIPE_SDDL);
  ASSERT_TRUE(security);
  const IpcError error =
      serve_pipe(testing::unique_pipe_name("test"), *security, std::make_shared<Nothing>(), nullptr, instances);
  const auto* pipe = std::get_if<IpcError::Pipe>(&error.payload());
  ASSERT_NE(pipe, nullptr) << error.text();
  EXPECT_EQ(pipe->hresult, E_ACCESSDENIED);
  EXPECT_EQ(instances.open_modes.size(), 1u);
}

TEST(PipeServer, OnlyTheFirstInstanceClaimsTheNameAndNoneServesRemoteClients) {
  RecordingInstances instances;
  instances.succeed = 2;
  auto security = PipeSecurity::from_sddl(SERVICE_PIPE_SDDL);
  ASSERT_TRUE(security);
  const std::string pipe = testing::unique_pipe_name("test");
  auto served = std::async(
      std::launch::async, [&] { return serve_pipe(pipe, *security, std::make_shared<Nothing>(), nullptr, instances); });
  auto client = open_ready(pipe);
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ(send_request(*client, Request::Snapshot{}), Response(Response::Done{}));
  // The next client makes the server try a third instance, which fails.
  sys::Handle second = raw_open(pipe);
  ASSERT_EQ(served.wait_for(30s), std::future_status::ready);
  (void)served.get();
  ASSERT_EQ(instances.open_modes.size(), 3u);
  EXPECT_NE(instances.open_modes[0] & FILE_FLAG_FIRST_PIPE_INSTANCE, 0u);
  EXPECT_EQ(instances.open_modes[1] & FILE_FLAG_FIRST_PIPE_INSTANCE, 0u);
  EXPECT_EQ(instances.open_modes[2] & FILE_FLAG_FIRST_PIPE_INSTANCE, 0u);
  for (const DWORD mode : instances.pipe_modes) EXPECT_NE(mode & PIPE_REJECT_REMOTE_CLIENTS, 0u);
}

// Instances as a loaded machine may make them: each one after the first comes
// late, long after a client that opens the pipe and leaves at once has gone.
// Once told to stop, every instance fails.
class LateInstances final : public PipeInstances {
public:
  std::atomic<bool> stop{false};
  sys::Handle create(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                     SECURITY_ATTRIBUTES& attributes) override {
    if (made_++ > 0) std::this_thread::sleep_for(20ms);
    if (stop) {
      ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return {};
    }
    return windows_pipe_instances().create(name, open_mode, pipe_mode, attributes);
  }

private:
  std::atomic<int> made_{0};
};

// Clients of the user that open the pipe and leave at once, while someone
// tries again and again to make the name theirs with an access list open to
// everyone: the name is never theirs, later clients meet the server's own
// pipe, and the server still answers. (`AgentTest.ThePipeNameIsNeverTakenWhileClientsComeAndGo`
// runs the same against the agent itself, and `kc-windows-check race` for as
// long as one likes.)
TEST(PipeServer, TheNameIsNeverFreeWhileClientsComeAndGo) {
  const std::string pipe = testing::unique_pipe_name("test");
  const auto sddl = own_agent_pipe_sddl();
  ASSERT_TRUE(sddl);
  auto security = PipeSecurity::from_sddl(*sddl);
  ASSERT_TRUE(security);
  LateInstances instances;
  auto served = std::async(
      std::launch::async, [&] { return serve_pipe(pipe, *security, std::make_shared<Nothing>(), nullptr, instances); });
  ASSERT_TRUE(wait_for_pipe(pipe));

  const auto race = testing::race_for_the_name(pipe, 3s);
  EXPECT_EQ(race.taken, 0u);
  EXPECT_GT(race.visits, 10u);

  sys::Handle later = raw_open(pipe);
  ASSERT_TRUE(later);
  EXPECT_FALSE(testing::open_to_everyone(later.get()));
  later.reset();
  const SameUserServer check;
  auto client = open_ready(pipe, ClientOptions{.server_check = &check});
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ(send_request(*client, Request::Snapshot{}), Response(Response::Done{}));

  instances.stop = true;
  sys::Handle last = raw_open(pipe);
  ASSERT_EQ(served.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(served.get().kind(), IpcError::Kind::Pipe);
}

// A new instance of a name someone else made takes that pipe's descriptor:
// here the instance the system hands back belongs to a pipe made beforehand
// with an access list open to everyone. The server stops at once, says why,
// and serves nothing on it.
TEST(PipeServer, AnInstanceThatCarriesAnotherDescriptorEndsTheServer) {
  const auto sddl = own_agent_pipe_sddl();
  ASSERT_TRUE(sddl);
  auto security = PipeSecurity::from_sddl(*sddl);
  ASSERT_TRUE(security);
  for (const int joined : {0, 1}) {
    SCOPED_TRACE(joined);
    logging::CapturedEvents events;
    const std::string pipe = testing::unique_pipe_name("test"), other = testing::unique_pipe_name("other");
    auto everyone = PipeSecurity::from_sddl("D:(A;;GA;;;WD)");
    ASSERT_TRUE(everyone);
    SECURITY_ATTRIBUTES open_to_all{sizeof open_to_all, everyone->descriptor(), FALSE};
    sys::Handle theirs(::CreateNamedPipeW(sys::to_wide(other).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                          PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &open_to_all));
    ASSERT_TRUE(theirs);
    struct Joining final : PipeInstances {
      int joined = 0, made = 0;
      std::wstring other;
      sys::Handle create(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                         SECURITY_ATTRIBUTES& attributes) override {
        return windows_pipe_instances().create(made++ == joined ? other : name,
                                               open_mode & ~FILE_FLAG_FIRST_PIPE_INSTANCE, pipe_mode, attributes);
      }
    } instances;
    instances.joined = joined;
    instances.other = sys::to_wide(other);
    auto served = std::async(std::launch::async, [&] {
      return serve_pipe(pipe, *security, std::make_shared<Nothing>(), nullptr, instances);
    });
    sys::Handle client;
    if (joined > 0) client = raw_open(pipe);
    ASSERT_EQ(served.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(served.get(), IpcError::pipe_win32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(instances.made, joined + 1);
    const auto said = events.with_message("pipe instance does not carry this server's security");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].field("access")->find("WD"), std::string::npos) << *said[0].field("access");
    EXPECT_EQ(said[0].level, logging::Level::Error);
  }
}

// A check the host gives: refuses with a reason, or not, and counts its calls.
struct ScriptedClientCheck final : ClientCheck {
  std::optional<std::string> reason;
  mutable std::atomic<int> asked{0};
  std::optional<std::string> refusal(HANDLE) const override {
    ++asked;
    return reason;
  }
};

// The host's check of its clients: asked once per connection, after the first
// frame (the system identifies a client only once it has written) and before
// any answer. A refused client is let go unanswered, the first refusal of the
// server a warning and later ones debug events; an admitted one is served.
TEST(PipeServer, AClientTheHostRefusesIsLetGoUnanswered) {
  const std::string pipe = testing::unique_pipe_name("test");
  const std::wstring name = sys::to_wide(pipe);
  logging::CapturedEvents events;
  auto refused = std::make_shared<RefusedClients>(0);
  // One connection served on a thread of its own as the server's are; the reply to a hello, if any.
  const auto connect = [&](std::shared_ptr<const ClientCheck> check) {
    sys::Handle instance = plain_instance(pipe);
    sys::Handle client(::CreateFileW(name.c_str(), PIPE_CLIENT_ACCESS, 0, nullptr, OPEN_EXISTING,
                                     SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    EXPECT_TRUE(instance && client);
    std::thread served([&, owned = std::move(instance)]() mutable {
      serve_client(
          {.handler = std::make_shared<Nothing>(), .pipe = std::move(owned), .check = check, .refused = refused});
    });
    PipeStream stream(client.get());
    std::vector<std::string> replies;
    for (int k = 0; k < 2; ++k) {
      if (!write_frame(stream, encode_request(Request::Hello{2}))) break;
      auto reply = read_frame(stream);
      if (!reply) break;
      replies.push_back(*reply);
    }
    client.reset();
    served.join();
    return replies;
  };
  const std::string hello = R"({"type":"hello","data":{"protocol_version":2,"agent_version":"0.2.0"}})";

  auto admits = std::make_shared<ScriptedClientCheck>();
  EXPECT_EQ(connect(admits), (std::vector<std::string>{hello, hello}));
  EXPECT_EQ(admits->asked.load(), 1);
  // The agent's own check, with this process's user as the client.
  EXPECT_EQ(connect(std::make_shared<SameUserClient>()), (std::vector<std::string>{hello, hello}));
  EXPECT_TRUE(events.with_message("refusing client").empty());

  auto refuses = std::make_shared<ScriptedClientCheck>();
  refuses->reason = "another user";
  EXPECT_TRUE(connect(refuses).empty());
  EXPECT_TRUE(connect(refuses).empty());
  EXPECT_EQ(refuses->asked.load(), 2);
  const auto said = events.with_message("refusing client");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].level, logging::Level::Warn);
  EXPECT_EQ(said[1].level, logging::Level::Debug);
  EXPECT_EQ(*said[0].field("reason"), "another user");
}

TEST(PipeServer, PipeSecurityRefusesBadSddl) {
  auto security = PipeSecurity::from_sddl("D:P(nonsense");
  ASSERT_FALSE(security.has_value());
  EXPECT_EQ(security.error().kind(), IpcError::Kind::Pipe);
  EXPECT_TRUE(security.error().text().starts_with("pipe setup failed: ")) << security.error().text();
  EXPECT_TRUE(PipeSecurity::from_sddl(SERVICE_PIPE_SDDL).has_value());
}

TEST(PipeClient, ReportsAMissingServerAsNotRunning) {
  auto client = open_client(testing::unique_pipe_name("test"));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), IpcError::not_running());
  EXPECT_EQ(client.error().text(), "agent is not running");
}

TEST(PipeClient, ReportsBusyInstancesAsATransportError) {
  Fake fake({});
  sys::Handle first = raw_open(fake.pipe);
  ASSERT_TRUE(first);
  auto client = open_client(fake.pipe);
  ASSERT_FALSE(client.has_value());
  ASSERT_EQ(client.error().kind(), IpcError::Kind::Wire);
  const IoError* io = client.error().wire_error()->io_error();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->code, static_cast<DWORD>(ERROR_PIPE_BUSY));
}

TEST(PipeClient, JudgesTheHelloReply) {
  struct Case {
    std::vector<std::string> actions;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"hello3"}, "agent speaks protocol v3, this build speaks v2"},
      {{"mismatch"}, "unexpected reply from agent"},
      {{"done"}, "unexpected reply from agent"},
      {{"toolarge"}, "frame of 1048577 bytes exceeds the 1048576 byte limit"},
      {{"close"}, "transport error: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    Fake fake(c.actions);
    auto client = open_client(fake.pipe);
    ASSERT_FALSE(client.has_value()) << c.text;
    EXPECT_EQ(client.error().text(), c.text);
    // The client closed its end: the scripted server has seen it go.
    EXPECT_EQ(fake.child.wait(), 0u) << c.text;
  }
}

TEST(PipeClient, ReportsBrokenExchangesAsWire) {
  struct Case {
    std::string action;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"exact", "Done"},
      {"donex", "malformed message: trailing characters at line 1 column 16"},
      {"toolarge", "frame of 1048577 bytes exceeds the 1048576 byte limit"},
      {"close", "wire"},
  };
  for (const auto& c : cases) {
    Fake fake({"hello", c.action});
    auto client = open_client(fake.pipe);
    ASSERT_TRUE(client.has_value()) << client.error().text();
    auto reply = send_request(*client, Request::Snapshot{});
    if (c.outcome == "Done") {
      ASSERT_TRUE(reply.has_value()) << reply.error().text();
      EXPECT_EQ(debug_text(*reply), "Done");
      continue;
    }
    ASSERT_FALSE(reply.has_value()) << c.action;
    EXPECT_EQ(reply.error().kind(), IpcError::Kind::Wire);
    if (c.outcome != "wire") {
      EXPECT_EQ(reply.error().text(), c.outcome);
    }
  }
}

TEST(PipeClient, ARequestOverTheLimitIsRefusedBeforeAByteIsSent) {
  Fake fake({"hello", "done"});
  auto client = open_client(fake.pipe);
  ASSERT_TRUE(client.has_value()) << client.error().text();
  const Request big = Request::Apply{std::string(MAX_FRAME_BYTES, 'm')};
  auto refused = send_request(*client, big);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "frame of " + std::to_string(encode_request(big).size()) + " bytes exceeds the 1048576 byte limit");
  // The stream is still in step.
  auto reply = send_request(*client, Request::Snapshot{});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(debug_text(*reply), "Done");
}

TEST(PipeClient, AnErrorReplyKeepsTheConnection) {
  Server server;
  auto client = open_ready(server.pipe);
  ASSERT_TRUE(client.has_value());
  auto reply = send_request(*client, Request::Apply{"no-such-module"});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(debug_text(*reply), "Error(UnknownModule { module: \"no-such-module\" })");
  reply = send_request(*client, Request::Snapshot{});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(std::holds_alternative<Response::Snapshot>(*reply));
}

TEST(PipeClient, ChecksTheServerProcessWhenAsked) {
  Server server;
  auto matching = open_ready(server.pipe, server.child.id());
  ASSERT_TRUE(matching.has_value()) << matching.error().text();
  auto other = open_ready(server.pipe, ::GetCurrentProcessId());
  ASSERT_FALSE(other.has_value());
  ASSERT_EQ(other.error().kind(), IpcError::Kind::Wire);
  EXPECT_EQ(other.error().wire_error()->io_error()->code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Refuses every server, noting which process it was asked about.
struct RefusingCheck final : ServerCheck {
  mutable std::vector<DWORD> asked;
  mutable bool pipe_readable = false;
  std::optional<IpcError> refusal(HANDLE pipe, DWORD server_process) const override {
    asked.push_back(server_process);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    pipe_readable = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                      nullptr, &descriptor) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return IpcError::foreign_server(server_process);
  }
};

TEST(PipeClient, AServerCheckIsAskedAboutTheServingProcessBeforeAByteIsSent) {
  Fake fake({"hello"});
  RefusingCheck check;
  auto client = open_client(fake.pipe, ClientOptions{.server_check = &check});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), IpcError::foreign_server(fake.child.id()));
  EXPECT_EQ(check.asked, std::vector<DWORD>{fake.child.id()});
  // It is handed the open pipe, whose descriptor it may read.
  EXPECT_TRUE(check.pipe_readable);
  // The scripted server saw its client leave before a frame came: no hello.
  EXPECT_EQ(fake.child.wait(), 93u);
}

TEST(PipeClient, AServerOfThisUsersSessionPassesTheRealSameUserCheck) {
  Server server;
  const SameUserServer check;
  auto client = open_ready(server.pipe, ClientOptions{.server_check = &check});
  ASSERT_TRUE(client.has_value()) << client.error().text();
  auto reply = send_request(*client, Request::Snapshot{});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_TRUE(std::holds_alternative<Response::Snapshot>(*reply));
}

// Whether this system lets this process make a pipe with that descriptor:
// Windows refuses an owner that is not the caller's (ERROR_INVALID_OWNER) and
// a label above its own level; Wine keeps whatever a descriptor names.
bool can_make(const std::string& sddl) {
  auto security = PipeSecurity::from_sddl(sddl);
  if (!security) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security->descriptor(), FALSE};
  const std::wstring name = sys::to_wide(testing::unique_pipe_name("probe"));
  return static_cast<bool>(
      sys::Handle(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, &attributes)));
}

// The process that serves these pipes is this one, which the real check
// accepts: only the pipe's own owner and label tell them apart, as they do for
// a stranger's pipe whose process id has passed to one of this user's.
TEST(PipeClient, TheRealSameUserCheckJudgesThePipesOwnerAndLabel) {
  const std::string user = own_user_sid();
  ASSERT_FALSE(user.empty());
  const struct {
    const char* name;
    std::string sddl;
    bool refused;
  } cases[] = {
      {"the agent's own descriptor", own_agent_pipe_sddl().value_or(""), false},
      {"this user's, without a label", "O:" + user + "D:(A;;GA;;;WD)", false},
      {"another owner", "O:S-1-5-21-1-2-3-1002D:(A;;GA;;;WD)", true},
      {"the Administrators as owner", "O:BAD:(A;;GA;;;WD)", true},
      {"this user's, labelled low", "O:" + user + "D:(A;;GA;;;WD)S:(ML;;NW;;;LW)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!can_make(c.sddl)) {
      // Only its maker could have made it: it stands for another user's pipe here.
      EXPECT_TRUE(c.refused) << "this system will not make " << c.sddl;
      continue;
    }
    const std::string pipe = testing::unique_pipe_name("test");
    testing::ScriptedServer server(
        pipe, [](const Request&) -> std::optional<Response> { return testing::ScriptedServer::hello(); }, c.sddl);
    const SameUserServer check;
    auto client = open_ready(pipe, ClientOptions{.server_check = &check});
    if (c.refused) {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error(), IpcError::foreign_server(::GetCurrentProcessId()));
      EXPECT_TRUE(server.requests().empty());
    } else {
      ASSERT_TRUE(client.has_value()) << client.error().text();
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

// The level at which a scripted server could act for a client that opened the
// pipe either with open_client or without any quality-of-service flags.
DWORD impersonation_level(bool through_client) {
  const std::string pipe = testing::unique_pipe_name("test");
  Child child({"impersonate", pipe});
  EXPECT_TRUE(wait_for_pipe(pipe));
  if (through_client) {
    auto client = open_client(pipe);
    EXPECT_TRUE(client.has_value()) << client.error().text();
  } else {
    sys::Handle raw = raw_open(pipe);
    EXPECT_TRUE(write_raw(raw.get(), frame_of(encode_request(Request::Hello{2}))));
    PipeStream stream(raw.get());
    (void)read_frame(stream);
  }
  return child.wait();
}

TEST(PipeClient, LetsTheServerIdentifyButNotImpersonate) {
  const DWORD level = impersonation_level(true);
  if (level >= 80 && level < 90) GTEST_SKIP() << "impersonation is not available here (" << level << ")";
  // Wine: the level asked for at the open is not applied to the server's impersonation.
  if (level == impersonation_level(false)) GTEST_SKIP() << "the client's impersonation level is not enforced here";
  EXPECT_EQ(level, static_cast<DWORD>(SecurityIdentification));
}

// Opens as the system does and keeps what each open asked for.
struct RecordingOpener final : PipeOpener {
  std::vector<DWORD> access, flags;
  sys::Handle open(const std::wstring& name, DWORD asked_access, DWORD asked_flags) override {
    access.push_back(asked_access);
    flags.push_back(asked_flags);
    return windows_pipe_opener().open(name, asked_access, asked_flags);
  }
};

constexpr std::optional<std::chrono::milliseconds> kUnbounded{}, kBounded{30'000};

// What the open asks for, where the system does not enforce it (Wine): only
// identification, whether the exchanges are bounded or not.
TEST(PipeClient, OpensThePipeForIdentificationOnly) {
  for (const std::optional<std::chrono::milliseconds> limit : {kUnbounded, kBounded}) {
    Fake fake({"hello"});
    RecordingOpener recorder;
    auto client = open_client(fake.pipe, ClientOptions{.time_limit = limit, .opener = &recorder});
    ASSERT_TRUE(client.has_value()) << client.error().text();
    ASSERT_EQ(recorder.flags.size(), 1u);
    const DWORD asked = recorder.flags[0];
    EXPECT_NE(asked & SECURITY_SQOS_PRESENT, 0u);
    // Identification, impersonation and delegation share these bits.
    EXPECT_EQ(asked & (SECURITY_IDENTIFICATION | SECURITY_IMPERSONATION | SECURITY_DELEGATION),
              static_cast<DWORD>(SECURITY_IDENTIFICATION));
    EXPECT_EQ((asked & FILE_FLAG_OVERLAPPED) != 0, limit.has_value());
  }
}

// The rights of the open, mapped as the system maps them when it checks it,
// lie within what each pipe's own descriptor grants its clients: interactive
// users on the service's pipe, which withholds the making of instances, and
// the agent's user on the agent's; otherwise the open fails with access denied.
TEST(PipeClient, AsksForNoRightThePipesWithholdFromTheirClients) {
  // Wine: a pipe's descriptor is kept but not enforced, so the pairing is checked here.
  struct Case {
    std::string_view sddl;
    std::string_view client;  // the account whose entry grants the client's rights
  };
  const std::string agent = own_agent_pipe_sddl().value_or(""), user = own_user_sid();
  for (const Case& c : {Case{SERVICE_PIPE_SDDL, "S-1-5-4"}, Case{agent, user}}) {
    auto security = PipeSecurity::from_sddl(c.sddl);
    ASSERT_TRUE(security) << c.sddl;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(security->descriptor(), &present, &dacl, &defaulted));
    ACCESS_MASK granted = 0;
    for (const auto& [type, flags, mask, sid] : mapped_entries(dacl)) {
      // A denying entry would take away from the grant; these have none.
      ASSERT_EQ(type, ACCESS_ALLOWED_ACE_TYPE) << c.sddl;
      if (sid == c.client) granted |= mask;
    }
    ASSERT_NE(granted, 0u) << c.sddl;

    for (const std::optional<std::chrono::milliseconds> limit : {kUnbounded, kBounded}) {
      RecordingOpener recorder;
      // Nobody serves the name: the open is asked for all the same.
      EXPECT_EQ(open_client(testing::unique_pipe_name("test"), ClientOptions{.time_limit = limit, .opener = &recorder})
                    .error(),
                IpcError::not_running());
      ASSERT_EQ(recorder.access.size(), 1u);
      const ACCESS_MASK asked = file_rights(recorder.access[0]);
      EXPECT_EQ(asked & ~granted, 0u) << c.sddl << std::hex << ": asks for 0x" << asked << ", granted 0x" << granted;
      EXPECT_EQ(asked & (FILE_READ_DATA | FILE_WRITE_DATA), static_cast<ACCESS_MASK>(FILE_READ_DATA | FILE_WRITE_DATA));
    }
  }
}

TEST(IpcErrorText, FixedTexts) {
  EXPECT_EQ(IpcError::version_mismatch(3, 2).text(), "agent speaks protocol v3, this build speaks v2");
  EXPECT_EQ(IpcError::unexpected_reply().text(), "unexpected reply from agent");
  EXPECT_EQ(IpcError::wire(WireError::too_large(1048577)).text(),
            "frame of 1048577 bytes exceeds the 1048576 byte limit");
  const std::string denied = IpcError::pipe_win32(ERROR_ACCESS_DENIED).text();
  EXPECT_TRUE(denied.starts_with("pipe setup failed: ")) << denied;
  EXPECT_TRUE(denied.ends_with("(0x80070005)")) << denied;
  EXPECT_EQ(IpcError::not_running().source_text(), "");
  EXPECT_EQ(IpcError::foreign_server(4312).text(), "agent pipe is served by process 4312, not by this user's agent");
  EXPECT_EQ(IpcError::foreign_server(4312).source_text(), "");
}

}  // namespace
}  // namespace kc::ipc
