// The pipe server: an accept loop that keeps one instance of a named pipe
// waiting, and one "ipc-client" thread per connected client that reads
// requests, answers hello itself and hands every other request to the host's
// handler.
//
// `serve_pipe` runs on a thread the host starts for it and returns only with
// an error. Client threads are detached; each owns its pipe handle and a
// reference to the handler, and ends when its client hangs up or a transfer
// fails. Events go to the target "kc_ipc::server".
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kc/ipc/ipc_error.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/sys/handle.hpp"

namespace kc::ipc {

// The two servers of the system and the access each grants; the agent's pipe
// is one per logon session (pipe_name.hpp).
inline constexpr std::string_view SERVICE_PIPE_NAME = R"(\\.\pipe\kestal-core-service.v1)";
// The agent's pipe for the user with this SID (in text): owned by that user,
// full access for it and SYSTEM alone, and a Medium label that no process
// below Medium may read or write through:
// "O:<sid>D:P(A;;GA;;;<sid>)(A;;GA;;;SY)S:(ML;;NWNR;;;ME)". The user is named,
// not left to the system's default: an elevated administrator's objects
// default to the Administrators as their owner, which the same user's
// unelevated interface neither holds nor accepts as its agent's (nor does
// Wine's default, the primary group).
std::string agent_pipe_sddl(std::string_view user_sid);
// The agent's pipe for this process's user.
[[nodiscard]] std::expected<std::string, IpcError> own_agent_pipe_sddl();
// Full access for SYSTEM; interactive users may read and write but not create
// instances (the rights of GENERIC_READ | GENERIC_WRITE without
// FILE_CREATE_PIPE_INSTANCE), so nobody else can serve the name alongside.
// Clients ask for no more than this grants (PIPE_CLIENT_ACCESS).
inline constexpr std::string_view SERVICE_PIPE_SDDL = "D:P(A;;GA;;;SY)(A;;0x12019b;;;IU)";

// The host's requests, called on each client's thread, several at once: it
// synchronises its own state and answers failures with an error reply.
class RequestHandler {
public:
  virtual ~RequestHandler() = default;
  [[nodiscard]] virtual Response handle_request(Request request) const = 0;
};

// A security descriptor made from SDDL text; released with LocalFree.
class PipeSecurity {
public:
  [[nodiscard]] static std::expected<PipeSecurity, IpcError> from_sddl(std::string_view sddl);
  [[nodiscard]] PSECURITY_DESCRIPTOR descriptor() const noexcept { return memory_.get(); }

private:
  explicit PipeSecurity(sys::LocalMemory memory) noexcept : memory_(std::move(memory)) {}
  sys::LocalMemory memory_;
};

// Makes the instances of a pipe name: CreateNamedPipeW, one for one (the real
// one is `windows_pipe_instances()`); tests give one that refuses as a system
// that enforces the first-instance flag does. Any thread.
class PipeInstances {
public:
  virtual ~PipeInstances() = default;
  // An invalid handle with the thread's last error on failure.
  [[nodiscard]] virtual sys::Handle create(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                                           SECURITY_ATTRIBUTES& attributes) = 0;
};

PipeInstances& windows_pipe_instances();

// The accept loop. The first instance is created as the name's first, so a
// server fails with Pipe when someone else already serves that name.
[[nodiscard]] IpcError serve_pipe(std::string_view pipe_name, const PipeSecurity& security,
                                  std::shared_ptr<const RequestHandler> handler,
                                  PipeInstances& instances = windows_pipe_instances());

// Waits for a client on a fresh instance. A client that opened and closed the
// instance before the wait does not end the server: the instance is
// disconnected and waited on again.
[[nodiscard]] std::expected<void, IpcError> connect_client(HANDLE instance);

// The body of a client thread: the connection is over when it returns.
void serve_client(std::shared_ptr<const RequestHandler> handler, sys::Handle pipe);

// What a client thread owns.
struct ClientThread {
  std::shared_ptr<const RequestHandler> handler;
  sys::Handle pipe;
};

// The thread entry: takes ownership of a heap ClientThread, names the thread
// "ipc-client" and serves the client.
DWORD WINAPI run_client_thread(void* closure);

}  // namespace kc::ipc
