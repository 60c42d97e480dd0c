// The pipe server: an accept loop that keeps one instance of a named pipe
// waiting, and one "ipc-client" thread per connected client that reads
// requests, answers hello itself and hands every other request to the host's
// handler.
//
// The name is never left without an instance while the server runs: the next
// instance is made before a connected one is handed to its thread, which may
// close it at once. Were the name free for a moment, anyone could make it
// their own, and every later instance of the server would join that pipe and
// its access list. Each instance is checked to carry the server's own
// descriptor (owner, access list and, where it names one, label); one that
// does not ends the server. The host may also have each client identified
// through the pipe (ClientCheck) before anything it sent is answered.
//
// Whoever may open the pipe may also hold it open and send nothing, so what a
// client costs is bounded (ClientLimits): at most so many clients are
// connected at once, each with its thread, and one more is let go unanswered
// at once; a client that has not completed its next request frame in time
// (after connecting, or after its last reply), or does not take its reply in
// time, is dropped, and its place is free for the next. A server whose
// clients are several users' gives each account a share of its places, and
// of its log (client_places.hpp).
//
// `serve_pipe` runs on a thread the host starts for it and returns only with
// an error. Client threads are detached; each owns its pipe handle, its place
// among the connected clients and a reference to the handler, and ends when
// its client hangs up, runs out of time or a transfer fails. Events go to the
// target "kc_ipc::server".
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kc/ipc/client_places.hpp"
#include "kc/ipc/ipc_error.hpp"
#include "kc/ipc/protocol.hpp"
#include "kc/logging/peer_log.hpp"
#include "kc/sys/handle.hpp"

namespace kc::ipc {

// The two servers of the system and the access each grants; the agent's pipe
// is one per logon session (pipe_name.hpp).
inline constexpr std::string_view SERVICE_PIPE_NAME = R"(\\.\pipe\kestal-core-service.v1)";
// The agent's pipe for the user with this SID (in text): owned by that user,
// full access for it and SYSTEM alone, and a Medium label that refuses a
// process below Medium every access, not only reading and writing: opened for
// any right, an instance is held, and a pipe of one waiting instance is then
// closed to everyone else:
// "O:<sid>D:P(A;;GA;;;<sid>)(A;;GA;;;SY)S:(ML;;NWNRNX;;;ME)". The user is named,
// not left to the system's default: an elevated administrator's objects
// default to the Administrators as their owner, which the same user's
// unelevated interface neither holds nor accepts as its agent's (nor does
// Wine's default, the primary group).
std::string agent_pipe_sddl(std::string_view user_sid);
// The agent's pipe for this process's user.
[[nodiscard]] std::expected<std::string, IpcError> own_agent_pipe_sddl();
// Owned by SYSTEM, which only LocalSystem (or a holder of the restore
// privilege) can give an object, so the agent judges the pipe by its owner
// (SystemOwnedServer). Full access for SYSTEM; interactive users may read and
// write but not create instances (the rights of GENERIC_READ | GENERIC_WRITE
// without FILE_CREATE_PIPE_INSTANCE), so nobody else can serve the name
// alongside. Clients ask for no more than this grants (PIPE_CLIENT_ACCESS).
inline constexpr std::string_view SERVICE_PIPE_SDDL = "O:SYD:P(A;;GA;;;SY)(A;;0x12019b;;;IU)";

// What one server gives its clients. The real callers of a server keep one
// connection each: the window (and nothing else) the agent's, and every
// signed-in user's agent the service's; the limit leaves room for many more
// users signed in at once than a PC has. Each of them sends its hello at once
// after it opens the pipe, and the window asks again every second; the
// agent's connection to the service may rest between a user's actions, and
// when it has been dropped the agent sends its request again on a new one,
// as after the service's own idle stop.
inline constexpr std::size_t MAX_PIPE_CLIENTS = 16;
inline constexpr std::chrono::milliseconds CLIENT_FRAME_TIME{10000};

struct ClientLimits {
  // Connected at once; a client beyond them is let go unanswered at once.
  std::size_t max_clients = MAX_PIPE_CLIENTS;
  // For each request frame, counted from the connection or from the end of
  // the last reply, and then for the reply to be taken.
  std::chrono::milliseconds frame_time = CLIENT_FRAME_TIME;
  // Each account's share; none, every client alike (the agent's pipe, whose
  // clients are its own user's).
  std::optional<AccountShares> shares = std::nullopt;
};

// Decides whether the client of a connection may be served, once its first
// frame has come (the system lets a server identify its client only after the
// client has written to the pipe) and before that frame is answered. The
// host's choice: the agent takes only its own user's clients
// (SameUserClient); the service, whose clients are every interactive user's
// agents, leaves that to its pipe's access list. Called on the clients'
// threads, several at once.
class ClientCheck {
public:
  virtual ~ClientCheck() = default;
  // Nothing when it may; otherwise why not, for the log.
  [[nodiscard]] virtual std::optional<std::string> refusal(HANDLE pipe) const = 0;
};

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
// server fails with Pipe when someone else already serves that name; so it
// does, with access denied and the error "pipe instance does not carry this
// server's security" {owner, access} logged, when an instance carries another
// descriptor than `security` (a system that lets a first instance join a pipe
// someone else made). With a `client_check`, a client it refuses is logged
// (warn "refusing client" {reason} the first time, debug after) and let go
// unanswered. A client beyond `limits.max_clients` is let go unanswered as
// soon as it connects (warn "client limit reached" {clients} the first time,
// debug after); the instances are made for overlapped I/O, so that each
// client's transfers can be bounded by `limits.frame_time`. With
// `limits.shares`, so is a client beyond its account's share (warn
// "account's client limit reached" {account, clients} the first time for
// each account, debug after), and one that cannot be told yet beyond the
// places of those (warn "unidentified client limit reached" {clients} the
// first time, debug after); once one of those has sent its first frame, it
// goes as one beyond its account's share, or, when it cannot be told even
// then, as a client refused, with the reason "the client's identity is
// unreadable: …". The events of each connection then take their account's
// share of the log. A failed RevertToSelf after a client was asked who it is
// ends the server (Pipe): the accepting thread would go on as that client.
[[nodiscard]] IpcError serve_pipe(std::string_view pipe_name, const PipeSecurity& security,
                                  std::shared_ptr<const RequestHandler> handler,
                                  std::shared_ptr<const ClientCheck> client_check = nullptr,
                                  PipeInstances& instances = windows_pipe_instances(), const ClientLimits& limits = {});

// Waits, without a time limit, for a client on a fresh instance (made for
// overlapped I/O or not). A client that opened and closed the instance before
// the wait does not end the server: the instance is disconnected and waited
// on again.
[[nodiscard]] std::expected<void, IpcError> connect_client(HANDLE instance);

// How many clients a server has refused; shared by its client threads.
using RefusedClients = std::atomic<std::uint64_t>;

// What a client thread owns.
struct ClientThread {
  std::shared_ptr<const RequestHandler> handler;
  sys::Handle pipe;
  std::shared_ptr<const ClientCheck> check;
  std::shared_ptr<RefusedClients> refused;
  // Its place; with shares, among `places`, and its account's share of `log`.
  ClientSlot slot = {};
  std::chrono::milliseconds frame_time = CLIENT_FRAME_TIME;
  std::shared_ptr<ClientPlaces> places = nullptr;
  std::shared_ptr<logging::PeerShares> log = nullptr;
};

// The body of a client thread: the connection is over when it returns. With
// a check, the client is judged after its first frame; `refused` counts the
// server's refusals (the first is a warning). Each request frame must be
// complete, and each reply taken, within `frame_time` (see ClientLimits);
// on a pipe made without overlapped I/O the transfers are not bounded. A
// client dropped for its time is a debug event, "dropping client that did
// not complete a frame in time". With places that give accounts shares, a
// client not told at its connection is told after its first frame (see
// serve_pipe), and everything logged while it is served takes its account's
// share of `log`.
void serve_client(ClientThread client);

// The thread entry: takes ownership of a heap ClientThread, names the thread
// "ipc-client" and serves the client.
DWORD WINAPI run_client_thread(void* closure);

}  // namespace kc::ipc
