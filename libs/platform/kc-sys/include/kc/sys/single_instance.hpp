// One running copy per logon session: a named mutex in the session's local
// namespace, held open by the first copy for its whole run. Only its
// existence counts; it is never waited on. Any thread.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "kc/sys/handle.hpp"
#include "kc/sys/sys_error.hpp"

namespace kc::sys {

// The mutex handle when this process is the first; nothing when another
// process already holds one of that name (the handle made for the test is
// closed again). Logs nothing, so that it can run before logging is set up.
std::expected<std::optional<Handle>, SysError> claim_single_instance(std::string_view name);

}  // namespace kc::sys
