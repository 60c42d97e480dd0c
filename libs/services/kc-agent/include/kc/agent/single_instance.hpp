// The one-agent-per-logon-session rule: a named mutex in the session's local
// namespace, held open for the agent's whole run.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::agent {

inline constexpr std::string_view kAgentMutexName = R"(Local\KESTAL-Core-Agent)";

// The mutex handle when this process is the first; nothing when another
// process already holds one of that name (the handle made for the test is
// closed again). Logs nothing, so that it can run before logging is set up.
std::expected<std::optional<kc::sys::Handle>, kc::sys::SysError> claim_single_instance(std::string_view name);

}  // namespace kc::agent
