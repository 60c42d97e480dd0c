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

}  // namespace

ClientSlot::ClientSlot(std::shared_ptr<Count> count) noexcept : count_(std::move(count)) {
  if (count_) count_->fetch_add(1);
}

ClientSlot& ClientSlot::operator=(ClientSlot&& other) noexcept {
  if (this != &other) {
    if (count_) count_->fetch_sub(1);
    count_ = std::move(other.count_);
  }
  return *this;
}

ClientSlot::~ClientSlot() {
  if (count_) count_->fetch_sub(1);
}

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
  // Only this thread adds to it, so a client counted below the limit stays below it.
  auto connected = std::make_shared<ClientSlot::Count>(0);
  std::uint64_t beyond_limit = 0;

  auto listening = own_instance(instances, name, FILE_FLAG_FIRST_PIPE_INSTANCE, attributes, *expected);
  if (!listening) return std::move(listening.error());
  for (;;) {
    if (auto connected = connect_client(listening->get()); !connected) return std::move(connected.error());
    // The next instance exists before the connected one is handed on: its
    // thread may close it at once (a client that opens and leaves), and the
    // name must never be left free meanwhile.
    auto next = own_instance(instances, name, 0, attributes, *expected);
    if (!next) return std::move(next.error());

    if (connected->load() >= limits.max_clients) {
      // Let go at once, on this thread: what it costs is the instance, for a moment.
      logging::emit(beyond_limit++ == 0 ? logging::Level::Warn : logging::Level::Debug, kTarget, "client limit reached",
                    {logging::display("clients", limits.max_clients)});
      listening = std::move(next);
      continue;
    }
    auto closure = std::make_unique<ClientThread>(
        ClientThread{handler, std::move(*listening), client_check, refused, ClientSlot(connected), limits.frame_time});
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

void serve_client(std::shared_ptr<const RequestHandler> handler, sys::Handle pipe,
                  std::shared_ptr<const ClientCheck> check, std::shared_ptr<RefusedClients> refused,
                  std::chrono::milliseconds frame_time) {
  using Clock = DeadlinePipeStream::Clock;
  DeadlinePipeStream stream(pipe.get(), Clock::now() + frame_time);
  for (;;) {
    // Counted from the connection, then from the end of the last reply: a
    // client that trickles a frame out has no longer than one that sends none.
    stream.set_deadline(Clock::now() + frame_time);
    auto body = read_frame(stream);
    if (!body) {
      if (timed_out(body.error())) {
        logging::debug(kTarget, "dropping client that did not complete a frame in time");
      } else if (!client_hung_up(body.error())) {
        logging::warn(kTarget, "dropping client after bad frame", {logging::display("error", body.error().text())});
      }
      return;
    }
    if (check) {
      // Judged once, before anything it sent is acted on.
      if (auto reason = check->refusal(pipe.get())) {
        // Said once: a client may come back as often as it likes.
        const bool first = refused == nullptr || refused->fetch_add(1) == 0;
        logging::emit(first ? logging::Level::Warn : logging::Level::Debug, kTarget, "refusing client",
                      {logging::display("reason", *reason)});
        return;
      }
      check.reset();
    }
    auto request = decode_request(*body);
    if (!request) {
      logging::warn(kTarget, "dropping client after bad frame",
                    {logging::display("error", WireError::codec(std::move(request.error())).text())});
      return;
    }
    std::optional<Response> reply = own_reply(*request);
    if (!reply) reply = handler->handle_request(std::move(*request));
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
  serve_client(std::move(owned->handler), std::move(owned->pipe), std::move(owned->check), std::move(owned->refused),
               owned->frame_time);
  return 0;
}

}  // namespace kc::ipc
