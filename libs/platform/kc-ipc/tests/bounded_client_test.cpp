// The client's time limit, against a server in this process that answers, or
// stays silent, as each test says.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kc/ipc/client.hpp"
#include "kc/ipc/testing/pipe_names.hpp"
#include "kc/ipc/testing/scripted_server.hpp"

namespace kc::ipc {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

// More than one pipe buffer each way, so that reads and writes go pending.
Response::Modules long_list() {
  // The ids and the two texts alone come to 18290 bytes, over four times the 4096-byte buffers
  // that ScriptedServer asks for.
  Response::Modules reply;
  for (int k = 0; k < 400; ++k) {
    reply.modules.push_back({"module-" + std::to_string(k), "modules.x.title", "modules.x.description", {}, {}});
  }
  return reply;
}

bool is_timeout(const IpcError& error) {
  // Each step may be null: an error that is not a wire error, or a wire error without an I/O
  // error, is no timeout.
  const WireError* wire = error.wire_error();
  return wire != nullptr && wire->io_error() != nullptr && wire->io_error()->kind == IoError::Kind::Os &&
         wire->io_error()->code == ERROR_TIMEOUT;
}

// Long enough for a hello on a loaded machine, short enough for the suite.
constexpr auto kLimit = 1s;

TEST(BoundedClient, CarriesWholeExchangesLikeAnUnboundedOne) {
  const std::string pipe = testing::unique_pipe_name("bounded");
  ScriptedServer server(pipe, [](const Request& request) -> std::optional<Response> {
    // open_client waits for this reply, so every script that wants a connected client has to
    // answer the hello.
    if (std::holds_alternative<Request::Hello>(request)) return ScriptedServer::hello();
    if (const auto* apply = std::get_if<Request::Apply>(&request)) {
      // Echoing the id lets the test see that the long request arrived whole.
      return Response::Error{ProtocolError::UnknownModule{apply->module}};
    }
    return long_list();
  });
  auto client = open_client(pipe, ClientOptions{.time_limit = 10s});
  ASSERT_TRUE(client) << client.error().text();
  // A literal, while the server answers with AGENT_VERSION: a new version has to be entered here
  // too.
  EXPECT_EQ(client->agent_version(), "0.2.0");
  EXPECT_EQ(client->time_limit(), 10s);

  // The longest a request can be: its module id at the most a request may carry.
  const std::string long_id(MAX_MODULE_ID_BYTES, 'x');
  // Repeated on one client, so that anything left over from a long transfer would spoil the next
  // exchange.
  for (int round = 0; round < 3; ++round) {
    auto list = send_request(*client, Request::ListModules{});
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(*list, Response(long_list()));
    auto refused = send_request(*client, Request::Apply{long_id});
    ASSERT_TRUE(refused) << refused.error().text();
    EXPECT_EQ(*refused, Response(Response::Error{ProtocolError::UnknownModule{long_id}}));
  }
  // The client kept its first connection throughout instead of opening a new one for each request.
  EXPECT_EQ(server.connections(), 1);
}

TEST(BoundedClient, AReplyThatNeverComesEndsAtTheLimitAsATransportError) {
  const std::string pipe = testing::unique_pipe_name("bounded");
  ScriptedServer server(pipe, [](const Request& request) -> std::optional<Response> {
    if (std::holds_alternative<Request::Hello>(request)) return ScriptedServer::hello();
    // No reply leaves the pipe open and silent, so only the client's own limit can end the wait.
    return std::nullopt;
  });
  auto client = open_client(pipe, ClientOptions{.time_limit = kLimit});
  ASSERT_TRUE(client) << client.error().text();

  // Taken after the hello, so that only the unanswered request is measured.
  const auto start = Clock::now();
  auto reply = send_request(*client, Request::Snapshot{});
  const auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_TRUE(is_timeout(reply.error())) << reply.error().text();
  EXPECT_EQ(reply.error().kind(), IpcError::Kind::Wire);
  // An error before 980 ms would mean that something other than the limit ended the wait.
  EXPECT_GE(took, kLimit - 20ms);  // the wait's granularity
  EXPECT_LT(took, kLimit + 5s);
}

TEST(BoundedClient, AHelloThatNeverComesEndsTheConnectAtTheLimit) {
  const std::string pipe = testing::unique_pipe_name("bounded");
  // The server accepts the connection but leaves even the hello unanswered, so the limit has to
  // cover the opening exchange as well.
  ScriptedServer server(pipe, [](const Request&) -> std::optional<Response> { return std::nullopt; });
  const auto start = Clock::now();
  auto client = open_client(pipe, ClientOptions{.time_limit = kLimit});
  ASSERT_FALSE(client);
  EXPECT_TRUE(is_timeout(client.error())) << client.error().text();
  EXPECT_LT(Clock::now() - start, kLimit + 5s);
}

TEST(BoundedClient, AServerGoneMidExchangeFailsAtOnce) {
  const std::string pipe = testing::unique_pipe_name("bounded");
  auto server = std::make_unique<ScriptedServer>(pipe, [](const Request& request) -> std::optional<Response> {
    if (std::holds_alternative<Request::Hello>(request)) return ScriptedServer::hello();
    return std::nullopt;
  });
  auto client = open_client(pipe, ClientOptions{.time_limit = 10s});
  ASSERT_TRUE(client) << client.error().text();
  // The second request recorded is the snapshot, after the hello: stopping only then ends the
  // server while the client is owed a reply.
  std::thread stopper([&] {
    while (server->requests().size() < 2) std::this_thread::sleep_for(5ms);
    server->stop();
  });
  const auto start = Clock::now();
  auto reply = send_request(*client, Request::Snapshot{});
  // Joined before any assertion can return, since destroying a joinable thread ends the process;
  // it also means that stop() has finished and every instance is closed.
  stopper.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), IpcError::Kind::Wire) << reply.error().text();
  EXPECT_FALSE(is_timeout(reply.error())) << reply.error().text();
  // The server object still exists here; stop() alone has closed its listening instance, so
  // opening finds no pipe and does not wait out the 10 s.
  EXPECT_LT(Clock::now() - start, 5s);
  // The name went with the server.
  EXPECT_EQ(open_client(pipe, ClientOptions{.time_limit = 10s}).error().kind(), IpcError::Kind::NotRunning);
}

}  // namespace
}  // namespace kc::ipc
