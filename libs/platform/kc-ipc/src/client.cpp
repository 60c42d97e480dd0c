#include "kc/ipc/client.hpp"

#include "kc/ipc/pipe_stream.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc {

namespace {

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

IpcError io_failure(DWORD code) { return IpcError::wire(WireError::io(os_error(code))); }

std::expected<Response, IpcError> exchange(HANDLE pipe, const Request& request) {
  PipeStream stream(pipe);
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

}  // namespace

std::expected<IpcClient, IpcError> open_client(std::string_view pipe_name, std::optional<DWORD> server_process) {
  const std::wstring name = sys::to_wide(pipe_name);
  sys::Handle pipe(::CreateFileW(
      name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      /* security */ nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, /* template */ nullptr));
  if (!pipe) {
    const DWORD code = ::GetLastError();
    if (is_not_found(code)) return std::unexpected(IpcError::not_running());
    return std::unexpected(io_failure(code));
  }
  if (server_process) {
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server)) return std::unexpected(io_failure(::GetLastError()));
    if (server != *server_process) return std::unexpected(io_failure(ERROR_ACCESS_DENIED));
  }

  auto reply = exchange(pipe.get(), Request::Hello{PROTOCOL_VERSION});
  if (!reply) return std::unexpected(std::move(reply.error()));
  const auto* hello = std::get_if<Response::Hello>(&*reply);
  if (hello == nullptr) return std::unexpected(IpcError::unexpected_reply());
  if (hello->protocol_version != PROTOCOL_VERSION) {
    return std::unexpected(IpcError::version_mismatch(hello->protocol_version, PROTOCOL_VERSION));
  }
  return IpcClient(hello->agent_version, std::move(pipe));
}

std::expected<Response, IpcError> send_request(IpcClient& client, const Request& request) {
  return exchange(client.pipe(), request);
}

}  // namespace kc::ipc
