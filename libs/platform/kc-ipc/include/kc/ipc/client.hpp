// The pipe client: one connection to a server's named pipe, opened with the
// hello handshake, then one request/reply exchange per `send_request`.
//
// An IpcClient is moved, never copied, and carries one exchange at a time: its
// owner holds it under its own lock. After any error from `send_request` the
// connection may hold half a frame: drop it and open a new one. Nothing here
// logs or retries. Without a time limit every call blocks until the server
// answers or the pipe breaks; with one, an exchange (the hello included) that
// has not ended when the limit is up is cancelled and fails as a transport
// error, so a server that hangs cannot hold its client for ever.
#pragma once

#include <windows.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kc/ipc/ipc_error.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/sys/handle.hpp"

namespace kc::ipc {

class IpcClient {
public:
  IpcClient(std::string agent_version, sys::Handle pipe,
            std::optional<std::chrono::milliseconds> time_limit = std::nullopt) noexcept
      : agent_version_(std::move(agent_version)), pipe_(std::move(pipe)), time_limit_(time_limit) {}

  // The server's version text from its hello reply.
  [[nodiscard]] const std::string& agent_version() const noexcept { return agent_version_; }
  [[nodiscard]] HANDLE pipe() const noexcept { return pipe_.get(); }
  // The bound of each exchange; the pipe was opened for overlapped I/O when there is one.
  [[nodiscard]] std::optional<std::chrono::milliseconds> time_limit() const noexcept { return time_limit_; }

private:
  std::string agent_version_;
  sys::Handle pipe_;
  std::optional<std::chrono::milliseconds> time_limit_;
};

// The rights a client opens a pipe with: its bytes to read and write, and its
// descriptor (READ_CONTROL, which GENERIC_READ holds too: a ServerCheck reads
// the pipe's owner and label) and attributes to read. Not GENERIC_WRITE: on a
// pipe that would ask for FILE_APPEND_DATA too, the bit of
// FILE_CREATE_PIPE_INSTANCE, which the service's pipe withholds from its
// clients (SERVICE_PIPE_SDDL).
inline constexpr DWORD PIPE_CLIENT_ACCESS = GENERIC_READ | READ_CONTROL | FILE_WRITE_DATA;

// Opens the client end of a pipe name: CreateFileW (the real one is
// `windows_pipe_opener()`); tests look at what the client asks for where the
// system does not show it. Any thread.
class PipeOpener {
public:
  virtual ~PipeOpener() = default;
  // An invalid handle with the thread's last error on failure.
  [[nodiscard]] virtual sys::Handle open(const std::wstring& name, DWORD access, DWORD flags) = 0;
};

PipeOpener& windows_pipe_opener();

// Decides, once a pipe is open and before a byte is sent, whether the pipe
// and the process that serves it may be talked to. Any thread.
class ServerCheck {
public:
  virtual ~ServerCheck() = default;
  // Given the open pipe (opened with PIPE_CLIENT_ACCESS) and the id of the
  // process that serves it: nothing when it may; otherwise the error that the
  // open fails with.
  [[nodiscard]] virtual std::optional<IpcError> refusal(HANDLE pipe, DWORD server_process) const = 0;
};

struct ClientOptions {
  // Refuse a pipe served by any other process (see open_client).
  std::optional<DWORD> server_process = std::nullopt;
  // Refuse a pipe whose server this refuses (see open_client); not owned.
  const ServerCheck* server_check = nullptr;
  // Bound every exchange of the connection, the hello included.
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // How the pipe is opened; the system's own when null.
  PipeOpener* opener = nullptr;
};

// Opens the pipe (no wait for a free instance, no retry) and says hello.
// The handle only identifies this client to the server, which cannot act in
// its name. When `server_process` is given, a pipe served by any other process
// is refused (Wire, access denied) before anything is sent: a stopped
// service's name may have been taken by someone else. A `server_check` is
// asked about the pipe and the same server process at the same point, and its
// refusal is the result.
[[nodiscard]] std::expected<IpcClient, IpcError> open_client(std::string_view pipe_name,
                                                             std::optional<DWORD> server_process = std::nullopt);
[[nodiscard]] std::expected<IpcClient, IpcError> open_client(std::string_view pipe_name, const ClientOptions& options);

// One exchange; every failure is Wire (an expired time limit is the I/O error
// ERROR_TIMEOUT). An error reply is a successful result.
[[nodiscard]] std::expected<Response, IpcError> send_request(IpcClient& client, const Request& request);
// The same under a limit of its own in place of the connection's, for a
// request that the server may take longer to answer. Only a connection opened
// with a time limit can be bounded: one without stays without.
[[nodiscard]] std::expected<Response, IpcError> send_request(IpcClient& client, const Request& request,
                                                             std::chrono::milliseconds time_limit);

}  // namespace kc::ipc
