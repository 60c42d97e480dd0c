// The one-agent-per-logon-session rule: a named mutex in the session's local
// namespace, held open for the agent's whole run.
#pragma once

#include <string_view>

#include "kc/sys/single_instance.hpp"

namespace kc::agent {

inline constexpr std::string_view kAgentMutexName = R"(Local\KESTAL-Core-Agent)";

using kc::sys::claim_single_instance;

}  // namespace kc::agent
