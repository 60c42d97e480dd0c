// Text from outside (the account service's error member, a value of the
// browser's redirect, a network library's description) made fit for a log
// field: control characters (C0, DEL and C1) are written as escapes, bytes
// that are not UTF-8 become U+FFFD, and the text is cut after a fixed number
// of bytes at a character boundary, marked by "…". A line of the log can then
// neither be forged nor flooded from outside. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kc::auth {

inline constexpr std::size_t kMaxLoggedTextBytes = 512;

[[nodiscard]] std::string loggable(std::string_view text, std::size_t max_bytes = kMaxLoggedTextBytes);

}  // namespace kc::auth
