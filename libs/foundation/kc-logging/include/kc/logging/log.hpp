// Structured events: a level, a target (the emitting module's path, such as
// "kc_engine" or "kestal_core::handler"), a short lower-case message and named
// fields.
//
// Any thread may emit at any time. Until a subscriber is installed (see
// init.hpp) events are discarded. Field values are rendered when the field is
// made: `display` keeps the text itself, written as it stands unless it could
// be misread (see format_message), `quoted` in double quotes with escapes,
// `debug_form` takes a value's debug form already rendered by its owner.
// Every value is cut to kMaxFieldBytes when it is made: a value may come from
// a peer (a module id, an error text holding one), and a log must not grow
// with what a peer sends.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kc::logging {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The longest field value and message a log line holds, in bytes: longer
// ones are cut at a character boundary and end with "…".
inline constexpr std::size_t kMaxFieldBytes = 1024;
inline constexpr std::size_t kMaxMessageBytes = 4096;

enum class FieldForm : std::uint8_t {
  Text,      // the text itself: the line quotes it when it could be misread
  Rendered,  // already in its line form (quoted text, a debug form)
};

struct Field {
  std::string name;
  std::string value;
  FieldForm form = FieldForm::Text;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>& fields;
};

// "text" with the escapes of a debug string: \" \\ \n \r \t \0 and \u{..} for
// the other control characters (C0, DEL and C1) and the line and paragraph
// separators (U+2028, U+2029); bytes that are not UTF-8 become U+FFFD.
std::string quote(std::string_view text);

// `text` whole when it has at most `max_bytes` bytes; else its longest start
// that, with "…" after it, fits in them, never ending inside a character.
std::string cut_text(std::string_view text, std::size_t max_bytes);

inline Field display(std::string_view name, std::string_view text) {
  return {std::string(name), cut_text(text, kMaxFieldBytes), FieldForm::Text};
}
inline Field display(std::string_view name, const char* text) { return display(name, std::string_view(text)); }
template <typename T>
  requires(!std::convertible_to<T, std::string_view>)
Field display(std::string_view name, const T& value) {
  return display(name, std::string_view(fmt::to_string(value)));
}
inline Field quoted(std::string_view name, std::string_view text) {
  return {std::string(name), quote(cut_text(text, kMaxFieldBytes)), FieldForm::Rendered};
}
inline Field debug_form(std::string_view name, const std::string& rendered) {
  return {std::string(name), cut_text(rendered, kMaxFieldBytes), FieldForm::Rendered};
}

// Receives every event that its own filter lets through.
class Subscriber {
public:
  virtual ~Subscriber() = default;
  [[nodiscard]] virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void record(const Event& event) = 0;
};

// Whether an event would be recorded; lets a caller skip costly fields.
bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Error, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Warn, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Info, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Debug, target, message, std::move(fields));
}
inline void trace(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::Trace, target, message, std::move(fields));
}

// Names the calling thread for panic events (and for debuggers, where the
// system offers thread descriptions).
void set_thread_name(std::string_view name);
// The calling thread's name: its own, "main" for the main thread, else "unnamed".
std::string thread_name();

// A programming fault: logs the panic event with this location and the
// message, then ends the process.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace kc::logging
