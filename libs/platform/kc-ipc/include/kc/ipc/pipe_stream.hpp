// The byte streams over a pipe handle.
//
// Both borrow the handle: whoever opened the pipe keeps it open for as long as
// the stream is used, and closes it. One thread at a time.
//
// PipeStream is for a handle opened without overlapped I/O: blocking calls, no
// time-out. DeadlinePipeStream is for a handle opened with FILE_FLAG_OVERLAPPED:
// every transfer waits at most until the stream's deadline, and one still
// unfinished then is cancelled and fails with ERROR_TIMEOUT, leaving the
// connection out of step (its owner drops it).
#pragma once

#include <windows.h>

#include <chrono>

#include "kc/ipc/frame.hpp"
#include "kc/sys/handle.hpp"

namespace kc::ipc {

class PipeStream final : public ByteStream {
public:
  explicit PipeStream(HANDLE pipe) noexcept : pipe_(pipe) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;

private:
  HANDLE pipe_;
};

class DeadlinePipeStream final : public ByteStream {
public:
  using Clock = std::chrono::steady_clock;
  DeadlinePipeStream(HANDLE pipe, Clock::time_point deadline) noexcept;

  // For the transfers from here on.
  void set_deadline(Clock::time_point deadline) noexcept { deadline_ = deadline; }

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;

private:
  template <typename Start>
  std::expected<std::size_t, IoError> transfer(Start start);

  HANDLE pipe_;
  Clock::time_point deadline_;
  sys::Handle event_;  // signalled when a transfer completes
};

// The IoError of a failed call: the code with the system's message for it.
[[nodiscard]] IoError os_error(DWORD code);

}  // namespace kc::ipc
