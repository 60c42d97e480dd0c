/*
 * Turns each kind of IPC failure into a message, and gives the text of the underlying cause where
 * there is one. A Win32 code is stored as an HRESULT, which format_os_error later turns into text.
 */
#include "kc/ipc/ipc_error.hpp"

#include "kc/sys/sys_error.hpp"

namespace kc::ipc {

IpcError IpcError::pipe_win32(std::uint32_t code) { return {Pipe{sys::hresult_from_win32(code)}}; }

std::string IpcError::text() const {
  switch (kind()) {
    case Kind::NotRunning: return "agent is not running";
    case Kind::VersionMismatch: {
      const auto& v = std::get<VersionMismatch>(payload_);
      return "agent speaks protocol v" + std::to_string(v.agent) + ", this build speaks v" + std::to_string(v.client);
    }
    case Kind::UnexpectedReply: return "unexpected reply from agent";
    case Kind::Wire: return wire_error()->text();
    case Kind::ForeignServer:
      return "agent pipe is served by process " + std::to_string(std::get<ForeignServer>(payload_).server_process) +
             ", not by this user's agent";
    case Kind::Pipe: break;
  }
  return "pipe setup failed: " + sys::format_os_error(std::get<Pipe>(payload_).hresult);
}

// One level below text(): a wire failure skips its own prefix and gives the text of its I/O or
// codec error.
std::string IpcError::source_text() const {
  if (const auto* w = wire_error()) return w->source_text();
  if (const auto* p = std::get_if<Pipe>(&payload_)) return sys::format_os_error(p->hresult);
  return {};
}

}  // namespace kc::ipc
