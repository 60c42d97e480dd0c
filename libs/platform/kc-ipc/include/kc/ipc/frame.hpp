// Frames: a 4-byte little-endian body length, then that many bytes of JSON.
//
// The frame operations work over a `ByteStream`, the narrow seam to the pipe:
// the real one wraps a pipe handle (pipe_stream.hpp), tests script their own.
// They are blocking, keep no state beyond the call and are used by one thread
// at a time per stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kc/ipc/wire_error.hpp"
#include "kc/json/record.hpp"

namespace kc::ipc {

class ByteStream {
public:
  virtual ~ByteStream() = default;
  // Moves at most buffer.size() bytes; 0 from read means the stream has ended.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
  [[nodiscard]] virtual std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;
};

// Repeats the write until every byte is out; an interrupted write is repeated,
// a write of 0 bytes fails with WriteZero.
[[nodiscard]] std::expected<void, IoError> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes);
// Repeats the read until the buffer is full; an interrupted read is repeated.
// A read of 0 bytes, ERROR_BROKEN_PIPE and ERROR_NO_DATA end the stream, which
// before the buffer is full fails with UnexpectedEof.
[[nodiscard]] std::expected<void, IoError> read_exact(ByteStream& stream, std::span<std::uint8_t> buffer);

// A body over MAX_FRAME_BYTES is TooLarge and nothing is written, so the
// stream stays in step. Otherwise the length and the body, two writes.
[[nodiscard]] std::expected<void, WireError> write_frame(ByteStream& stream, std::string_view body);
// The same frame from a buffer that holds 4 reserved bytes and then the body:
// the length is filled in and the frame goes out as one write, which saves
// the peer a wake-up per message. The bytes on the pipe are those of write_frame.
[[nodiscard]] std::expected<void, WireError> write_framed(ByteStream& stream, std::string& frame);
// Where a body to be sent with write_framed starts.
inline constexpr std::size_t FRAME_HEADER_BYTES = 4;
// A length over MAX_FRAME_BYTES is TooLarge before any of the body is read or
// allocated (the stream is then out of step). Within the limit the body's
// buffer grows with the bytes that come, never ahead of them by more than
// their own size (or 4 KiB at first): what a peer announces costs nothing
// until it sends it.
[[nodiscard]] std::expected<std::string, WireError> read_frame(ByteStream& stream);

// A value written as compact JSON and sent as one frame.
template <typename T>
[[nodiscard]] std::expected<void, WireError> send_value(ByteStream& stream, const T& value) {
  std::string body;
  body.reserve(128);
  json::encode(body, value);
  return write_frame(stream, body);
}

// One frame read whole, then its body read as exactly one T.
template <typename T>
[[nodiscard]] std::expected<T, WireError> receive_value(ByteStream& stream) {
  auto body = read_frame(stream);
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = json::decode<T>(*body);
  if (!value) return std::unexpected(WireError::codec(std::move(value.error())));
  return std::move(*value);
}

}  // namespace kc::ipc
