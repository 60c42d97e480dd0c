/*
 * Builds the agent's pipe name from a fixed base and a session number, so that sessions do not
 * share one: session 2 gives AGENT_PIPE_BASE followed by ".2".
 */
#include "kc/ipc/pipe_name.hpp"

#include <windows.h>

#include <fmt/format.h>

namespace kc::ipc {

std::string agent_pipe_name(std::uint32_t session_id) { return fmt::format("{}.{}", AGENT_PIPE_BASE, session_id); }

std::expected<std::string, kc::sys::SysError> current_agent_pipe_name() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    return std::unexpected(kc::sys::SysError::last("ProcessIdToSessionId"));
  }
  return agent_pipe_name(session);
}

}  // namespace kc::ipc
