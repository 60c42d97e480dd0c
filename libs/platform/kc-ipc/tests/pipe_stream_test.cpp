/*
 * Runs the same framing over real Windows named pipes, with both ends held by this process. It
 * covers whole frames crossing the pipe, a peer that hangs up, and a write after the server end
 * was disconnected, where the system's error has to reach the caller.
 */
#include "kc/ipc/pipe_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kc/sys/handle.hpp"

namespace kc::ipc {
namespace {

// A connected pair of pipe ends with a name of their own.
struct PipePair {
  sys::Handle server, client;

  PipePair() {
    static std::atomic<int> counter{0};
    const std::wstring name =
        L"\\\\.\\pipe\\kc-ipc-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    server.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                    /* instances */ 1, /* out buffer */ 4096, /* in buffer */ 4096, 0, nullptr));
    client.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // The client is already open, so a good connection makes this call fail with
    // ERROR_PIPE_CONNECTED. Other failures clear the server handle, at which the tests stop.
    if (!::ConnectNamedPipe(server.get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) server.reset();
  }
};

TEST(PipeStream, CarriesFramesBothWays) {
  PipePair pipe;
  ASSERT_TRUE(pipe.server && pipe.client);
  PipeStream client(pipe.client.get()), server(pipe.server.get());
  const std::string big(MAX_FRAME_BYTES, 'x');
  // The big frame far exceeds the 4096-byte pipe buffers, so writing it on the reading thread
  // could block for good.
  std::thread writer([&] {
    EXPECT_TRUE(write_frame(client, "{\"type\":\"snapshot\"}").has_value());
    EXPECT_TRUE(write_frame(client, big).has_value());
  });
  auto first = read_frame(server);
  auto second = read_frame(server);
  // Joined before the assertions: one that fails leaves the test, and destroying a thread that is
  // still joinable terminates the process.
  writer.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "{\"type\":\"snapshot\"}");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, big);
}

TEST(PipeStream, HangUpEndsTheStream) {
  PipePair pipe;
  ASSERT_TRUE(pipe.server && pipe.client);
  PipeStream server(pipe.server.get());
  pipe.client.reset();
  auto r = read_frame(server);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_end_of_stream());
  EXPECT_EQ(r.error().text(), "transport error: failed to fill whole buffer");
}

TEST(PipeStream, WritingToAClosedPipeReportsTheSystemError) {
  PipePair pipe;
  ASSERT_TRUE(pipe.server && pipe.client);
  PipeStream client(pipe.client.get());
  ::DisconnectNamedPipe(pipe.server.get());
  auto r = write_frame(client, "{}");
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(r.error().kind(), WireError::Kind::Io);
  const IoError& e = *r.error().io_error();
  EXPECT_EQ(e.kind, IoError::Kind::Os);
  EXPECT_TRUE(e.code == ERROR_NO_DATA || e.code == ERROR_BROKEN_PIPE || e.code == ERROR_PIPE_NOT_CONNECTED) << e.code;
  const std::string suffix = " (os error " + std::to_string(e.code) + ")";
  ASSERT_GE(e.text().size(), suffix.size());
  EXPECT_EQ(e.text().substr(e.text().size() - suffix.size()), suffix);
  // System messages usually end in a line break, which must not get into the text.
  EXPECT_EQ(e.text().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kc::ipc
