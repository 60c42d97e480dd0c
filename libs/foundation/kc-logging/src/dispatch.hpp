// Internals shared by the library's files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kc/logging/log.hpp"

namespace kc::logging {

class PeerScope;

namespace detail {
// Routes every event to `subscriber` (whatever its level) until reset with null.
void set_override(std::shared_ptr<Subscriber> subscriber);
// The peer scope of the calling thread, or null; set by PeerScope alone.
PeerScope* peer_scope();
void set_peer_scope(PeerScope* scope);
// As emit, past the calling thread's peer scope.
void emit_unscoped(const Event& event);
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
