// The errors of the frame layer.
//
// `IoError` is a failed transfer: a system error (with the system's message
// for its code), or one of the fixed end-of-stream and write-zero cases.
// `WireError` is what every frame operation reports: `Io`, `Codec` (the JSON
// error of a body) or `TooLarge` (a body over MAX_FRAME_BYTES). Both are plain
// values that own their texts; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "kc/json/error.hpp"

namespace kc::ipc {

// The largest frame body, for requests and replies alike, checked by sender and receiver.
inline constexpr std::uint32_t MAX_FRAME_BYTES = 1048576;

struct IoError {
  enum class Kind : std::uint8_t {
    Os,             // the system reported `code`
    Interrupted,    // the transfer was interrupted before moving data; it is repeated
    UnexpectedEof,  // the stream ended before a buffer was full
    WriteZero,      // a write moved no bytes
  };

  Kind kind = Kind::Os;
  std::uint32_t code = 0;  // the Win32 error code of Os
  std::string message;     // the system's message for `code`, without trailing line breaks

  static IoError os(std::uint32_t code, std::string message) { return {Kind::Os, code, std::move(message)}; }
  static IoError end_of_stream() { return {Kind::UnexpectedEof, 0, {}}; }
  static IoError write_zero() { return {Kind::WriteZero, 0, {}}; }
  static IoError interrupted() { return {Kind::Interrupted, 0, {}}; }

  // "{message} (os error N)", "failed to fill whole buffer", "failed to write whole buffer".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

class WireError {
public:
  enum class Kind : std::uint8_t { Io, Codec, TooLarge };

  static WireError io(IoError e) { return WireError(std::move(e)); }
  static WireError codec(json::Error e) { return WireError(std::move(e)); }
  static WireError too_large(std::uint64_t bytes) { return WireError(bytes); }

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  // The inner error of Io and Codec (null for the other kinds).
  [[nodiscard]] const IoError* io_error() const noexcept { return std::get_if<IoError>(&payload_); }
  [[nodiscard]] const json::Error* codec_error() const noexcept { return std::get_if<json::Error>(&payload_); }
  // The byte count of TooLarge (0 for the other kinds).
  [[nodiscard]] std::uint64_t size() const noexcept {
    const auto* n = std::get_if<std::uint64_t>(&payload_);
    return n ? *n : 0;
  }
  // A peer that hung up between or inside frames, as opposed to a broken transfer.
  [[nodiscard]] bool is_end_of_stream() const noexcept {
    const auto* e = io_error();
    return e != nullptr && e->kind == IoError::Kind::UnexpectedEof;
  }

  // "transport error: {}", "malformed message: {}", "frame of {} bytes exceeds the {} byte limit".
  [[nodiscard]] std::string text() const;
  // The inner error's text for Io and Codec; empty for TooLarge, which has no source.
  [[nodiscard]] std::string source_text() const;

  friend bool operator==(const WireError&, const WireError&) = default;

private:
  explicit WireError(std::variant<IoError, json::Error, std::uint64_t> payload) : payload_(std::move(payload)) {}
  std::variant<IoError, json::Error, std::uint64_t> payload_;
};

}  // namespace kc::ipc
