/*
 * Opens a named pipe to a server and sends requests over it, reading one reply for each request
 * written. open_client connects, checks who serves the pipe when asked to, and then exchanges
 * Hello, so that both ends agree on the protocol version before an IpcClient exists. send_request
 * reuses that client's pipe and time limit. Both paths meet in exchange, which picks the kind of
 * stream, and in round_trip, which frames, sends, reads and decodes.
 */
#include "kc/ipc/client.hpp"

#include "kc/ipc/pipe_stream.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc {

namespace {

// These codes mean that the name leads nowhere, which open_client reports as not running; any
// other code, such as ERROR_PIPE_BUSY, stays an I/O failure.
bool is_not_found(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return true;
    default: return false;
  }
}

class WindowsPipeOpener final : public PipeOpener {
public:
  sys::Handle open(const std::wstring& name, DWORD access, DWORD flags) override {
    return sys::Handle(::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     /* security */ nullptr, OPEN_EXISTING, flags, /* template */ nullptr));
  }
};

IpcError io_failure(DWORD code) { return IpcError::wire(WireError::io(os_error(code))); }

std::expected<Response, IpcError> round_trip(ByteStream& stream, const Request& request) {
  // Room for the length is kept at the front, so that write_framed can fill it in and send header
  // and body from one buffer.
  std::string frame(FRAME_HEADER_BYTES, '\0');
  frame.reserve(FRAME_HEADER_BYTES + 128);
  encode_request(frame, request);
  // The size check comes before any byte is written.
  if (auto w = write_framed(stream, frame); !w) return std::unexpected(IpcError::wire(std::move(w.error())));
  auto body = read_frame(stream);
  if (!body) return std::unexpected(IpcError::wire(std::move(body.error())));
  auto reply = decode_response(*body);
  if (!reply) return std::unexpected(IpcError::wire(WireError::codec(std::move(reply.error()))));
  return std::move(*reply);
}

// One deadline spans both directions: with a limit of 500 ms and a write that takes 200, the read
// has 300 left.
std::expected<Response, IpcError> exchange(HANDLE pipe, std::optional<std::chrono::milliseconds> time_limit,
                                           const Request& request) {
  if (time_limit) {
    DeadlinePipeStream stream(pipe, DeadlinePipeStream::Clock::now() + *time_limit);
    return round_trip(stream, request);
  }
  PipeStream stream(pipe);
  return round_trip(stream, request);
}

}  // namespace

PipeOpener& windows_pipe_opener() {
  static WindowsPipeOpener opener;
  return opener;
}

std::expected<IpcClient, IpcError> open_client(std::string_view pipe_name, std::optional<DWORD> server_process) {
  return open_client(pipe_name, ClientOptions{.server_process = server_process});
}

std::expected<IpcClient, IpcError> open_client(std::string_view pipe_name, const ClientOptions& options) {
  const std::wstring name = sys::to_wide(pipe_name);
  // Must agree with exchange, which uses overlapped transfers exactly when it is given a time
  // limit.
  const DWORD overlapped = options.time_limit ? FILE_FLAG_OVERLAPPED : 0;
  PipeOpener& opener = options.opener != nullptr ? *options.opener : windows_pipe_opener();
  // The server may learn who the client is, never act in its name.
  sys::Handle pipe =
      opener.open(name, PIPE_CLIENT_ACCESS, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION | overlapped);
  if (!pipe) {
    // Read before another call can overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return std::unexpected(IpcError::not_running());
    return std::unexpected(io_failure(code));
  }
  // Both checks come before Hello, so a refused server is sent no request.
  if (options.server_process || options.server_check) {
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server)) return std::unexpected(io_failure(::GetLastError()));
    if (options.server_process && server != *options.server_process) {
      return std::unexpected(io_failure(ERROR_ACCESS_DENIED));
    }
    if (options.server_check) {
      if (auto refused = options.server_check->refusal(pipe.get(), server)) return std::unexpected(std::move(*refused));
    }
  }

  auto reply = exchange(pipe.get(), options.time_limit, Request::Hello{PROTOCOL_VERSION});
  if (!reply) return std::unexpected(std::move(reply.error()));
  const auto* hello = std::get_if<Response::Hello>(&*reply);
  if (hello == nullptr) return std::unexpected(IpcError::unexpected_reply());
  // Only an equal version will do; a newer agent is refused just as an older one is.
  if (hello->protocol_version != PROTOCOL_VERSION) {
    return std::unexpected(IpcError::version_mismatch(hello->protocol_version, PROTOCOL_VERSION));
  }
  return IpcClient(hello->agent_version, std::move(pipe), options.time_limit);
}

std::expected<Response, IpcError> send_request(IpcClient& client, const Request& request) {
  return exchange(client.pipe(), client.time_limit(), request);
}

// The given limit replaces the connection's own for this request, whether shorter or longer.
std::expected<Response, IpcError> send_request(IpcClient& client, const Request& request,
                                               std::chrono::milliseconds time_limit) {
  // The pipe of an unbounded connection was not opened for overlapped I/O.
  if (!client.time_limit()) return send_request(client, request);
  return exchange(client.pipe(), time_limit, request);
}

}  // namespace kc::ipc
