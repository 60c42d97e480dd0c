#include "kc/ipc/pipe_stream.hpp"

#include <algorithm>
#include <limits>

#include "kc/sys/sys_error.hpp"
#include "kc/sys/text.hpp"

namespace kc::ipc {

IoError os_error(DWORD code) {
  std::string message = sys::to_utf8(
      sys::system_message_table().system_message(static_cast<std::uint32_t>(sys::hresult_from_win32(code))));
  // The system's messages end with a line break.
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return IoError::os(code, std::move(message));
}

std::expected<std::size_t, IoError> PipeStream::read(std::span<std::uint8_t> buffer) {
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD got = 0;
  if (!::ReadFile(pipe_, buffer.data(), want, &got, /* overlapped */ nullptr)) {
    const DWORD code = ::GetLastError();
    return std::unexpected(os_error(code));
  }
  return got;
}

std::expected<std::size_t, IoError> PipeStream::write(std::span<const std::uint8_t> bytes) {
  const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
  DWORD written = 0;
  if (!::WriteFile(pipe_, bytes.data(), want, &written, /* overlapped */ nullptr)) {
    const DWORD code = ::GetLastError();
    return std::unexpected(os_error(code));
  }
  return written;
}

}  // namespace kc::ipc
