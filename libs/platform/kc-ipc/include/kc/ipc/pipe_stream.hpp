// The byte stream over a pipe handle opened without overlapped I/O.
//
// Borrows the handle: whoever opened the pipe keeps it open for as long as the
// stream is used, and closes it. Blocking calls, no time-out; one thread at a time.
#pragma once

#include <windows.h>

#include "kc/ipc/frame.hpp"

namespace kc::ipc {

class PipeStream final : public ByteStream {
public:
  explicit PipeStream(HANDLE pipe) noexcept : pipe_(pipe) {}

  [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;

private:
  HANDLE pipe_;
};

// The IoError of a failed call: the code with the system's message for it.
[[nodiscard]] IoError os_error(DWORD code);

}  // namespace kc::ipc
