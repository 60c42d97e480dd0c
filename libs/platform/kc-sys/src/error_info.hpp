// Shared by the calls whose failures take the thread's COM error object.
#pragma once

namespace kc::sys {

// A SysError takes the pending error object; clearing it before the call
// keeps a stale object from unrelated COM work on this thread from being
// reported as this call's message. A process that has not loaded COM has no
// such object, and is not made to load it.
void clear_error_info() noexcept;

}  // namespace kc::sys
