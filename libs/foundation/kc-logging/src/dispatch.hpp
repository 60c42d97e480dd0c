// Internals shared by the library's files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kc/logging/log.hpp"

namespace kc::logging {

namespace detail {
// Routes every event to `subscriber` (whatever its level) until reset with null.
void set_override(std::shared_ptr<Subscriber> subscriber);
}  // namespace detail

// Appends `text` escaped as `quote` escapes it, without the quotes around
// it; `"` and `\` too when `in_quotes`, else they stay as they are.
void append_escaped(std::string& out, std::string_view text, bool in_quotes);
// Whether `append_escaped` would change anything of `text` beside `"` and `\`.
bool needs_escapes(std::string_view text);

// Logs the panic event "panic: {description}" with the thread field.
void log_panic(std::string_view description);
[[noreturn]] void end_process_after_panic();

}  // namespace kc::logging
