/*
 * Reads and writes a pipe through two kinds of stream. PipeStream makes plain blocking calls;
 * DeadlinePipeStream starts overlapped ones and waits for each until a deadline shared by all its
 * transfers, so its pipe must have been opened with FILE_FLAG_OVERLAPPED. Both may move fewer
 * bytes than asked, leaving it to the caller to go on, and both report failures through os_error
 * with the system's own message.
 */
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
  // A length past the range of a DWORD is cut to its maximum; the caller repeats for the rest.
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

DeadlinePipeStream::DeadlinePipeStream(HANDLE pipe, Clock::time_point deadline) noexcept
    : pipe_(pipe),
      deadline_(deadline),
      event_(
          ::CreateEventW(/* security */ nullptr, /* manual reset */ TRUE, /* signalled */ FALSE, /* name */ nullptr)) {}

// start begins the call with the OVERLAPPED it is given and returns the call's result; true means
// the transfer is already complete, so the wait is skipped.
template <typename Start>
std::expected<std::size_t, IoError> DeadlinePipeStream::transfer(Start start) {
  if (!event_) return std::unexpected(os_error(ERROR_NOT_ENOUGH_MEMORY));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event_.get();
  if (!start(overlapped)) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_IO_PENDING) return std::unexpected(os_error(code));
    // Rounded up, so that 0.4 ms left waits 1 ms rather than timing out early. A deadline already
    // past gives 0, which only polls, and the upper bound stays below INFINITE, which would wait
    // without end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    const auto wait = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
    if (::WaitForSingleObject(overlapped.hEvent, wait) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe_, &overlapped);
      // The buffer belongs to the transfer until it has ended, cancelled or not.
      DWORD moved = 0;
      // The transfer may have finished before the cancel reached it; its bytes then count as moved
      // despite the deadline.
      if (::GetOverlappedResult(pipe_, &overlapped, &moved, /* wait */ TRUE)) return moved;
      const DWORD ended = ::GetLastError();
      return std::unexpected(os_error(ended == ERROR_OPERATION_ABORTED ? ERROR_TIMEOUT : ended));
    }
  }
  DWORD moved = 0;
  if (!::GetOverlappedResult(pipe_, &overlapped, &moved, /* wait */ FALSE)) {
    return std::unexpected(os_error(::GetLastError()));
  }
  return moved;
}

std::expected<std::size_t, IoError> DeadlinePipeStream::read(std::span<std::uint8_t> buffer) {
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  // The count argument is null because an overlapped call may return before the count is known;
  // transfer takes it from GetOverlappedResult.
  return transfer(
      [&](OVERLAPPED& overlapped) { return ::ReadFile(pipe_, buffer.data(), want, /* done */ nullptr, &overlapped); });
}

std::expected<std::size_t, IoError> DeadlinePipeStream::write(std::span<const std::uint8_t> bytes) {
  const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
  return transfer(
      [&](OVERLAPPED& overlapped) { return ::WriteFile(pipe_, bytes.data(), want, /* done */ nullptr, &overlapped); });
}

}  // namespace kc::ipc
