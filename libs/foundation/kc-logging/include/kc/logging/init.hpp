// One program run's log: logs\<component>.log under the base folder, truncated
// at start, written line by line under a lock, at most kMaxLogFileBytes long,
// with the panic hook installed.
//
// Call init_logging once, early, on the thread that starts the program's work.
// Failures are silent: the program then runs without a log and without the
// panic hook. The first installed subscriber stays for the life of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kc/logging/log.hpp"

namespace kc::logging {

void init_logging(std::string_view component, const std::filesystem::path& base_folder);

// Where a log's lines go: the log file, for a program that opens it itself.
// Called under the logger's lock, one whole line at a time.
class LogSink {
public:
  virtual ~LogSink() = default;
  virtual void write(std::string_view line) = 0;
};

// The most one run writes into its log: a peer that makes the programs log
// (bad requests, say) as fast as it likes must not fill the disk. Past it the
// file ends with the warning "log size limit reached; later events are not
// written" and keeps its beginning, which tells how the run began.
inline constexpr std::uint64_t kMaxLogFileBytes = 10 * 1024 * 1024;

// `sink` behind a limit of `max_bytes` in all, as every log file is.
std::unique_ptr<LogSink> size_limited(std::unique_ptr<LogSink> sink, std::uint64_t max_bytes);

// As init_logging, with the same filter, limit and panic hook, into a log file that
// the caller opened itself: for a program that must reach its log through a
// folder it checked, never by a path that could lead elsewhere. The sink is
// kept for the life of the process.
void init_logging_to(std::unique_ptr<LogSink> sink);

// The log file that init_logging writes, made or emptied at `path`, as a sink
// for init_logging_to; null when it cannot be opened. The file is closed when
// the sink is destroyed.
std::unique_ptr<LogSink> open_log_sink(const std::filesystem::path& path);

// The text of one log line, with its final line feed.
std::string format_line(const Event& event, std::int64_t unix_micros);
// What a log line holds after its time and level: the message, then each
// field as name=value, without a line feed; for a record kept elsewhere. A
// text value stands as it is unless it could be misread (it is empty, starts
// with a quote, holds a character that is escaped, or a word after a space
// holds "="): then it is quoted as `quote` does. Rendered values stand as
// they were rendered, with their control characters escaped. Messages and
// values are cut as log.hpp says.
std::string format_message(std::string_view message, const std::vector<Field>& fields);

// "panicked at file:line:column" and, for a text payload, ":\n" and the text.
std::string format_panic_info(std::string_view file, std::uint32_t line, std::uint32_t column,
                              std::string_view payload);

// Installs the process-wide subscriber; false when one is already installed.
bool install_subscriber(std::unique_ptr<Subscriber> subscriber);

// For tests: while alive, every event from any thread goes to this capture
// (whatever the level) instead of the installed subscriber.
class CapturedEvents {
public:
  struct Captured {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
    [[nodiscard]] const std::string* field(std::string_view name) const;
  };

  CapturedEvents();
  CapturedEvents(const CapturedEvents&) = delete;
  CapturedEvents& operator=(const CapturedEvents&) = delete;
  ~CapturedEvents();

  [[nodiscard]] std::vector<Captured> events() const;
  // The events with this message, in order.
  [[nodiscard]] std::vector<Captured> with_message(std::string_view message) const;

private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace kc::logging
