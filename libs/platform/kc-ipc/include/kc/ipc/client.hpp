// The pipe client: one connection to a server's named pipe, opened with the
// hello handshake, then one request/reply exchange per `send_request`.
//
// An IpcClient is moved, never copied, and carries one exchange at a time: its
// owner holds it under its own lock. After any error from `send_request` the
// connection may hold half a frame: drop it and open a new one. Nothing here
// logs or retries; every call blocks until the server answers or the pipe breaks.
#pragma once

#include <windows.h>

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
  IpcClient(std::string agent_version, sys::Handle pipe) noexcept
      : agent_version_(std::move(agent_version)), pipe_(std::move(pipe)) {}

  // The server's version text from its hello reply.
  [[nodiscard]] const std::string& agent_version() const noexcept { return agent_version_; }
  [[nodiscard]] HANDLE pipe() const noexcept { return pipe_.get(); }

private:
  std::string agent_version_;
  sys::Handle pipe_;
};

// Opens the pipe (no wait for a free instance, no retry) and says hello.
// The handle only identifies this client to the server, which cannot act in
// its name. When `server_process` is given, a pipe served by any other process
// is refused (Wire, access denied) before anything is sent: a stopped
// service's name may have been taken by someone else.
[[nodiscard]] std::expected<IpcClient, IpcError> open_client(std::string_view pipe_name,
                                                             std::optional<DWORD> server_process = std::nullopt);

// One exchange; every failure is Wire. An error reply is a successful result.
[[nodiscard]] std::expected<Response, IpcError> send_request(IpcClient& client, const Request& request);

}  // namespace kc::ipc
