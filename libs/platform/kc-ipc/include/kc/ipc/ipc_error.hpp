// The error of every pipe client and server call.
//
// Six cases, with fixed texts that say "agent" whichever server the client
// talks to: NotRunning (no pipe of that name), VersionMismatch (the server's
// hello named another protocol version), UnexpectedReply (the hello got some
// other reply), Wire (an exchange failed, with its WireError), Pipe (a
// Windows call that sets up a server failed, with its HRESULT) and
// ForeignServer (the pipe is there, but the process that serves it is not one
// the client may talk to, so nothing was sent). A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "kc/ipc/wire_error.hpp"

namespace kc::ipc {

class IpcError {
public:
  enum class Kind : std::uint8_t { NotRunning, VersionMismatch, UnexpectedReply, Wire, Pipe, ForeignServer };
  struct NotRunning {
    friend bool operator==(const NotRunning&, const NotRunning&) = default;
  };
  struct VersionMismatch {
    std::uint32_t agent = 0;   // the server's protocol version
    std::uint32_t client = 0;  // this build's
    friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
  };
  struct UnexpectedReply {
    friend bool operator==(const UnexpectedReply&, const UnexpectedReply&) = default;
  };
  struct Pipe {
    std::int32_t hresult = 0;
    friend bool operator==(const Pipe&, const Pipe&) = default;
  };
  struct ForeignServer {
    std::uint32_t server_process = 0;  // the id of the process that serves the pipe
    friend bool operator==(const ForeignServer&, const ForeignServer&) = default;
  };
  using Payload = std::variant<NotRunning, VersionMismatch, UnexpectedReply, WireError, Pipe, ForeignServer>;

  IpcError(Payload payload) : payload_(std::move(payload)) {}
  static IpcError not_running() { return {NotRunning{}}; }
  static IpcError version_mismatch(std::uint32_t agent, std::uint32_t client) {
    return {VersionMismatch{agent, client}};
  }
  static IpcError unexpected_reply() { return {UnexpectedReply{}}; }
  static IpcError wire(WireError e) { return {std::move(e)}; }
  // The HRESULT form of a Win32 error code.
  static IpcError pipe_win32(std::uint32_t code);
  static IpcError foreign_server(std::uint32_t server_process) { return {ForeignServer{server_process}}; }

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
  [[nodiscard]] const WireError* wire_error() const noexcept { return std::get_if<WireError>(&payload_); }

  // "agent is not running", "agent speaks protocol v{}, this build speaks v{}",
  // "unexpected reply from agent", the WireError's text, "pipe setup failed: {}",
  // "agent pipe is served by process {}, not by this user's agent".
  [[nodiscard]] std::string text() const;
  // The inner error's text (the I/O, JSON or Windows error); empty when there is none.
  [[nodiscard]] std::string source_text() const;

  friend bool operator==(const IpcError&, const IpcError&) = default;

private:
  Payload payload_;
};

}  // namespace kc::ipc
