// Shared by the calls whose failures take the thread's COM error object.
#pragma once

#include <oleauto.h>

namespace kc::sys {

// A SysError takes the pending error object; clearing it before the call
// keeps a stale object from unrelated COM work on this thread from being
// reported as this call's message.
inline void clear_error_info() { ::SetErrorInfo(0, nullptr); }

}  // namespace kc::sys
