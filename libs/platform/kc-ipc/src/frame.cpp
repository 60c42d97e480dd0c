/*
 * Carries messages over a byte stream as frames: a four-byte little-endian length, then that many
 * bytes of body. write_frame and write_framed send, the second from a buffer that already has room
 * for the header; read_frame receives. They rest on write_all and read_exact, which repeat partial
 * transfers until the whole span is done. A body over MAX_FRAME_BYTES is refused in both
 * directions, before any of it is sent or read. Failures of the stream come back as an IoError
 * inside a WireError.
 */
#include "kc/ipc/frame.hpp"

#include <algorithm>
#include <array>

namespace kc::ipc {

namespace {

constexpr std::uint32_t kErrorBrokenPipe = 109;
constexpr std::uint32_t kErrorNoData = 232;

// The body's buffer starts at this and then at most doubles with each step,
// always to hold the bytes that have come: a peer that announces a large frame
// and sends little of it costs what it sent, not what it announced.
constexpr std::size_t kFirstBodyStep = 4096;

// A peer that closed its end of the pipe can show up as one of these codes rather than as a read
// of zero bytes; read_exact treats both alike.
bool ends_stream(const IoError& e) {
  return e.kind == IoError::Kind::Os && (e.code == kErrorBrokenPipe || e.code == kErrorNoData);
}

}  // namespace

std::string IoError::text() const {
  switch (kind) {
    case Kind::UnexpectedEof: return "failed to fill whole buffer";
    case Kind::WriteZero: return "failed to write whole buffer";
    case Kind::Interrupted: return "operation interrupted";
    case Kind::Os: break;
  }
  // Code 5 without a message gives "unknown error (os error 5)".
  return (message.empty() ? std::string("unknown error") : message) + " (os error " + std::to_string(code) + ")";
}

std::string WireError::text() const {
  switch (kind()) {
    case Kind::Io: return "transport error: " + io_error()->text();
    case Kind::Codec: return "malformed message: " + codec_error()->text();
    case Kind::TooLarge: break;
  }
  return "frame of " + std::to_string(size()) + " bytes exceeds the " + std::to_string(MAX_FRAME_BYTES) + " byte limit";
}

std::string WireError::source_text() const {
  if (const auto* e = io_error()) return e->text();
  if (const auto* e = codec_error()) return e->text();
  return {};
}

std::expected<void, IoError> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = stream.write(bytes);
    if (!written) {
      // An interrupted call is repeated with the same bytes, since the span has not moved.
      if (written.error().kind == IoError::Kind::Interrupted) continue;
      return std::unexpected(std::move(written.error()));
    }
    // Going on after zero bytes could loop forever.
    if (*written == 0) return std::unexpected(IoError::write_zero());
    // The min keeps subspan within its bounds should a stream report more than it was given.
    bytes = bytes.subspan(std::min(*written, bytes.size()));
  }
  return {};
}

// An end of stream is an error even when part of the buffer is filled; an empty buffer succeeds
// without a read.
std::expected<void, IoError> read_exact(ByteStream& stream, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    auto got = stream.read(buffer);
    if (!got) {
      if (got.error().kind == IoError::Kind::Interrupted) continue;
      if (ends_stream(got.error())) return std::unexpected(IoError::end_of_stream());
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) return std::unexpected(IoError::end_of_stream());
    buffer = buffer.subspan(std::min(*got, buffer.size()));
  }
  return {};
}

std::expected<void, WireError> write_frame(ByteStream& stream, std::string_view body) {
  if (body.size() > MAX_FRAME_BYTES) return std::unexpected(WireError::too_large(body.size()));
  const auto n = static_cast<std::uint32_t>(body.size());
  const std::array<std::uint8_t, 4> length{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  if (auto r = write_all(stream, length); !r) return std::unexpected(WireError::io(std::move(r.error())));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  if (auto r = write_all(stream, bytes); !r) return std::unexpected(WireError::io(std::move(r.error())));
  return {};
}

// The frame must begin with FRAME_HEADER_BYTES bytes of room, whose content is overwritten; the
// body is what follows them.
std::expected<void, WireError> write_framed(ByteStream& stream, std::string& frame) {
  const std::size_t body = frame.size() - FRAME_HEADER_BYTES;
  if (body > MAX_FRAME_BYTES) return std::unexpected(WireError::too_large(body));
  const auto n = static_cast<std::uint32_t>(body);
  // Lowest byte first: 300 is 0x12C, so the header reads 2C 01 00 00.
  for (std::size_t k = 0; k < FRAME_HEADER_BYTES; ++k) frame[k] = static_cast<char>((n >> (8 * k)) & 0xFF);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  if (auto r = write_all(stream, bytes); !r) return std::unexpected(WireError::io(std::move(r.error())));
  return {};
}

std::expected<std::string, WireError> read_frame(ByteStream& stream) {
  std::array<std::uint8_t, 4> length{};
  if (auto r = read_exact(stream, length); !r) return std::unexpected(WireError::io(std::move(r.error())));
  const std::uint32_t n = std::uint32_t{length[0]} | (std::uint32_t{length[1]} << 8) |
                          (std::uint32_t{length[2]} << 16) | (std::uint32_t{length[3]} << 24);
  if (n > MAX_FRAME_BYTES) return std::unexpected(WireError::too_large(n));
  std::string body;
  while (body.size() < n) {
    const std::size_t have = body.size();
    // For n = 10000 the buffer grows to 4096, 8192 and then 10000, each step filled before the
    // next.
    body.resize(std::min<std::size_t>(n, std::max(kFirstBodyStep, 2 * have)));
    const std::span<std::uint8_t> buffer(reinterpret_cast<std::uint8_t*>(body.data()) + have, body.size() - have);
    if (auto r = read_exact(stream, buffer); !r) return std::unexpected(WireError::io(std::move(r.error())));
  }
  return body;
}

}  // namespace kc::ipc
