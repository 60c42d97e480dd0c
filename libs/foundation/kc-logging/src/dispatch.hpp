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

// Appends `text` with its control characters escaped as `quote` escapes them
// (\n \r \t \0 \u{..}); every other byte unchanged.
void append_control_escaped(std::string& out, std::string_view text);

// Logs the panic event "panic: {description}" with the thread field.
void log_panic(std::string_view description);
[[noreturn]] void end_process_after_panic();

}  // namespace kc::logging
