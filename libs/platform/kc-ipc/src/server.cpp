#include "kc/ipc/server.hpp"

#include <sddl.h>

#include <fmt/format.h>

#include "instance_security.hpp"
#include "kc/ipc/pipe_stream.hpp"
#include "kc/logging/log.hpp"
#include "kc/sys/process_identity.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc {

namespace {

constexpr std::string_view kTarget = "kc_ipc::server";
constexpr DWORD kBufferBytes = 4096;

// The server answers hello itself: any version is answered, and the connection stays open.
std::optional<Response> own_reply(const Request& request) {
  const auto* hello = std::get_if<Request::Hello>(&request);
  if (hello == nullptr) return std::nullopt;
  if (hello->protocol_version == PROTOCOL_VERSION) return Response::Hello{PROTOCOL_VERSION, std::string(AGENT_VERSION)};
  return Response::Error{ProtocolError::VersionMismatch{PROTOCOL_VERSION, hello->protocol_version}};
}

class WindowsPipeInstances final : public PipeInstances {
public:
  sys::Handle create(const std::wstring& name, DWORD open_mode, DWORD pipe_mode,
                     SECURITY_ATTRIBUTES& attributes) override {
    return sys::Handle(::CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, kBufferBytes,
                                          kBufferBytes, /* default time-out */ 0, &attributes));
  }
};

bool client_hung_up(const WireError& e) {
  const IoError* io = e.io_error();
  return e.is_end_of_stream() || (io != nullptr && io->kind == IoError::Kind::Os && io->code == ERROR_BROKEN_PIPE);
}

bool timed_out(const WireError& e) {
  const IoError* io = e.io_error();
  return io != nullptr && io->kind == IoError::Kind::Os && io->code == ERROR_TIMEOUT;
}

}  // namespace

std::string agent_pipe_sddl(std::string_view user_sid) {
  return fmt::format("O:{0}D:P(A;;GA;;;{0})(A;;GA;;;SY)S:(ML;;NWNRNX;;;ME)", user_sid);
}

std::expected<std::string, IpcError> own_agent_pipe_sddl() {
  auto own = sys::windows_process_identities().own();
  if (!own) return std::unexpected(IpcError(IpcError::Pipe{own.error().code()}));
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(own->user.data(), &text))
    return std::unexpected(IpcError::pipe_win32(::GetLastError()));
  const sys::LocalMemory owned(text);
  return agent_pipe_sddl(sys::to_utf8(text));
}

std::expected<PipeSecurity, IpcError> PipeSecurity::from_sddl(std::string_view sddl) {
  const std::wstring text = sys::to_wide(sddl);
  sys::LocalMemory memory;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                              /* size */ nullptr)) {
    return std::unexpected(IpcError::pipe_win32(::GetLastError()));
  }
  memory.reset(descriptor);
  return PipeSecurity(std::move(memory));
}

std::expected<void, IpcError> connect_client(HANDLE instance) {
  // An instance made for overlapped I/O needs a record even for a wait that
  // has no end; one that was not blocks in the call.
  const sys::Handle done(::CreateEventW(/* security */ nullptr, /* manual reset */ TRUE, FALSE, /* name */ nullptr));
  if (!done) return std::unexpected(IpcError::pipe_win32(::GetLastError()));
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    if (::ConnectNamedPipe(instance, &overlapped)) return {};
    DWORD code = ::GetLastError();
    if (code == ERROR_IO_PENDING) {
      DWORD moved = 0;
      if (::GetOverlappedResult(instance, &overlapped, &moved, /* wait */ TRUE)) return {};
      code = ::GetLastError();
    }
    if (code == ERROR_PIPE_CONNECTED) return {};
    if (code != ERROR_NO_DATA) return std::unexpected(IpcError::pipe_win32(code));
    // The client opened and closed the instance before the wait; it is gone,
    // and the instance can wait for the next one.
    if (!::DisconnectNamedPipe(instance)) return std::unexpected(IpcError::pipe_win32(::GetLastError()));
  }
}

PipeInstances& windows_pipe_instances() {
  static WindowsPipeInstances instances;
  return instances;
}

namespace {

// A new instance of the name, as the server's own: one that carries another
// descriptor joined a pipe someone else made.
std::expected<sys::Handle, IpcError> own_instance(PipeInstances& instances, const std::wstring& name, DWORD flags,
                                                  SECURITY_ATTRIBUTES& attributes,
                                                  const detail::InstanceSecurity& expected) {
  sys::Handle instance =
      instances.create(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | flags,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, attributes);
  if (!instance) return std::unexpected(IpcError::pipe_win32(::GetLastError()));
  if (auto found = expected.differs(instance.get())) {
    logging::error(kTarget, "pipe instance does not carry this server's security",
                   {logging::display("owner", found->owner), logging::display("access", found->access)});
    return std::unexpected(IpcError::pipe_win32(ERROR_ACCESS_DENIED));
  }
  return instance;
}

// A warning the first time for each kind (for an account's share, the first
// time for each account), a debug event after: a client may come back as
// often as it likes.
void say_refused(const ClientPlaces::Refusal& refusal, const ClientPlaces& places,
                 const std::optional<std::string>& account) {
  const logging::Level level = refusal.first ? logging::Level::Warn : logging::Level::Debug;
  switch (refusal.full) {
    case ClientPlaces::Full::InAll:
      logging::emit(level, kTarget, "client limit reached", {logging::display("clients", places.in_all())});
      break;
    case ClientPlaces::Full::Unidentified:
      logging::emit(level, kTarget, "unidentified client limit reached",
                    {logging::display("clients", places.shares()->unidentified)});
      break;
    case ClientPlaces::Full::Account:
      logging::emit(level, kTarget, "account's client limit reached",
                    {logging::display("account", account.value_or("")),
                     logging::display("clients", places.shares()->per_account)});
      break;
  }
}

void say_client_refused(RefusedClients* refused, std::string_view reason) {
  const bool first = refused == nullptr || refused->fetch_add(1) == 0;
  logging::emit(first ? logging::Level::Warn : logging::Level::Debug, kTarget, "refusing client",
                {logging::display("reason", reason)});
}

// The account of a client not told at its connection, now that it has
// written, with its account's share of the log from here on; false when
// it is to go.
bool identify_late(ClientThread& client, std::optional<logging::PeerScope>& scope) {
  auto account = client.places->shares()->accounts->account_of(client.pipe.get());
  if (!account) {
    // What such clients log is theirs together.
    scope.emplace(client.log, "unidentified");
    say_client_refused(client.refused.get(),
                       "the client's identity is unreadable: " + sys::format_sys_error(account.error()));
    return false;
  }
  scope.emplace(client.log, *account);
  if (auto moved = client.places->identify(client.slot, *account); !moved) {
    say_refused(moved.error(), *client.places, *account);
    return false;
  }
  return true;
}

}  // namespace

IpcError serve_pipe(std::string_view pipe_name, const PipeSecurity& security,
                    std::shared_ptr<const RequestHandler> handler, std::shared_ptr<const ClientCheck> client_check,
                    PipeInstances& instances, const ClientLimits& limits) {
  const std::wstring name = sys::to_wide(pipe_name);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = security.descriptor();
  attributes.bInheritHandle = FALSE;
  const auto expected = detail::InstanceSecurity::of_descriptor(security.descriptor());
  if (!expected) return IpcError(IpcError::Pipe{expected.error().code()});
  auto refused = std::make_shared<RefusedClients>(0);
  // Only this thread takes places, so a client given one stays within the limit in all.
  auto places = std::make_shared<ClientPlaces>(limits.max_clients, limits.shares);
  auto log = limits.shares ? std::make_shared<logging::PeerShares>(limits.shares->log) : nullptr;

  auto listening = own_instance(instances, name, FILE_FLAG_FIRST_PIPE_INSTANCE, attributes, *expected);
  if (!listening) return std::move(listening.error());
  for (;;) {
    if (auto connected = connect_client(listening->get()); !connected) return std::move(connected.error());
    // The next instance exists before the connected one is handed on: its
    // thread may close it at once (a client that opens and leaves), and the
    // name must never be left free meanwhile.
    auto next = own_instance(instances, name, 0, attributes, *expected);
    if (!next) return std::move(next.error());

    std::optional<std::string> account;
    if (limits.shares) {
      auto found = limits.shares->accounts->account_of(listening->get());
      if (found) {
        account = std::move(*found);
      } else if (found.error().operation() == "RevertToSelf") {
        return IpcError(IpcError::Pipe{found.error().code()});
      }
    }
    auto slot = places->take(account);
    if (!slot) {
      // Let go at once, on this thread: what it costs is the instance, for a moment.
      say_refused(slot.error(), *places, account);
      listening = std::move(next);
      continue;
    }
    auto closure = std::make_unique<ClientThread>(ClientThread{.handler = handler,
                                                               .pipe = std::move(*listening),
                                                               .check = client_check,
                                                               .refused = refused,
                                                               .slot = std::move(*slot),
                                                               .frame_time = limits.frame_time,
                                                               .places = limits.shares ? places : nullptr,
                                                               .log = log});
    listening = std::move(next);
    sys::Handle thread(::CreateThread(/* security */ nullptr, /* default stack */ 0, run_client_thread, closure.get(),
                                      0, /* id */ nullptr));
    if (!thread) {
      const DWORD code = ::GetLastError();
      return IpcError::wire(WireError::io(os_error(code)));
    }
    // The thread owns the closure now; nobody waits for it.
    closure.release();
  }
}

void serve_client(ClientThread client) {
  using Clock = DeadlinePipeStream::Clock;
  const HANDLE pipe = client.pipe.get();
  const auto frame_time = client.frame_time;
  DeadlinePipeStream stream(pipe, Clock::now() + frame_time);
  // Before anything of this connection's is logged.
  std::optional<logging::PeerScope> scope;
  if (client.log && client.slot.account()) scope.emplace(client.log, *client.slot.account());
  bool told = !client.places || client.slot.account().has_value();
  for (;;) {
    // Counted from the connection, then from the end of the last reply: a
    // client that trickles a frame out has no longer than one that sends none.
    stream.set_deadline(Clock::now() + frame_time);
    auto body = read_frame(stream);
    if (!body && timed_out(body.error())) {
      logging::debug(kTarget, "dropping client that did not complete a frame in time");
      return;
    }
    if (!body && client_hung_up(body.error())) return;
    // It has written now, and may be told.
    if (!told && !identify_late(client, scope)) return;
    told = true;
    if (!body) {
      logging::warn(kTarget, "dropping client after bad frame", {logging::display("error", body.error().text())});
      return;
    }
    if (client.check) {
      // Judged once, before anything it sent is acted on.
      if (auto reason = client.check->refusal(pipe)) {
        say_client_refused(client.refused.get(), *reason);
        return;
      }
      client.check.reset();
    }
    auto request = decode_request(*body);
    if (!request) {
      logging::warn(kTarget, "dropping client after bad frame",
                    {logging::display("error", WireError::codec(std::move(request.error())).text())});
      return;
    }
    std::optional<Response> reply = own_reply(*request);
    if (!reply) reply = client.handler->handle_request(std::move(*request));
    std::string out(FRAME_HEADER_BYTES, '\0');
    out.reserve(FRAME_HEADER_BYTES + 128);
    encode_response(out, *reply);
    reply.reset();
    if (out.size() - FRAME_HEADER_BYTES > MAX_FRAME_BYTES) {
      logging::error(kTarget, "could not encode response",
                     {logging::display("error", WireError::too_large(out.size() - FRAME_HEADER_BYTES).text())});
      return;
    }
    stream.set_deadline(Clock::now() + frame_time);
    if (auto w = write_framed(stream, out); !w) {
      logging::debug(kTarget, "client went away", {logging::display("error", w.error().source_text())});
      return;
    }
  }
}

DWORD WINAPI run_client_thread(void* closure) {
  std::unique_ptr<ClientThread> owned(static_cast<ClientThread*>(closure));
  logging::set_thread_name("ipc-client");
  serve_client(std::move(*owned));
  return 0;
}

}  // namespace kc::ipc
