// Structured events: a level, a target (the emitting module's path, such as
// "kc_engine" or "kestal_core::handler"), a short lower-case message and named
// fields.
//
// Any thread may emit at any time. Until a subscriber is installed (see
// init.hpp) events are discarded. Field values are rendered when the field is
// made: `display` writes the text unchanged, `quoted` in double quotes with
// escapes, `debug_form` takes a value's debug form already rendered by its owner.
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

struct Field {
  std::string name;
  std::string value;  // as it stands in the line
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>& fields;
};

// "text" with the escapes of a debug string: \" \\ \n \r \t \0 and \u{..} for
// other control characters.
std::string quote(std::string_view text);

inline Field display(std::string_view name, std::string_view text) { return {std::string(name), std::string(text)}; }
inline Field display(std::string_view name, const char* text) { return display(name, std::string_view(text)); }
template <typename T>
  requires(!std::convertible_to<T, std::string_view>)
Field display(std::string_view name, const T& value) {
  return {std::string(name), fmt::to_string(value)};
}
inline Field quoted(std::string_view name, std::string_view text) { return {std::string(name), quote(text)}; }
inline Field debug_form(std::string_view name, std::string rendered) { return {std::string(name), std::move(rendered)}; }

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
