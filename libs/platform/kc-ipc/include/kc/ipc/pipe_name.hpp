// The name of the agent's pipe, one per logon session like the agent itself,
// so that two signed-in users each reach their own agent. The interface uses
// the same rule. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kc/sys/sys_error.hpp"

namespace kc::ipc {

inline constexpr std::string_view AGENT_PIPE_BASE = R"(\\.\pipe\kestal-core.v1)";

// The base name, ".", and the session id in decimal.
std::string agent_pipe_name(std::uint32_t session_id);
// The pipe of the calling process's logon session (ProcessIdToSessionId).
std::expected<std::string, kc::sys::SysError> current_agent_pipe_name();

}  // namespace kc::ipc
