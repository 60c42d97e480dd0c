/*
 * Formats events as text lines and carries them to a log sink, and holds the start-up code that
 * puts this in place. An event that passes the filter is stamped and formatted by the file
 * subscriber, then written under its lock through a wrapper that stops at a byte limit.
 * Initialisation also sets a terminate handler, so an uncaught exception is logged before the
 * process ends. For tests, a capturing subscriber can override the installed one and keep events
 * in memory.
 */
#include "kc/logging/init.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>

#include "dispatch.hpp"
#include "kc/logging/filter.hpp"
#include "log_file.hpp"

namespace kc::logging {
namespace {

// Each text is five characters wide, padded on the left, so messages start at the same column
// whatever the level.
std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?????";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year. Day 0 of 1970
  // becomes 719468, which gives era 4, year of era 369 and day of year 306, and so 1970-01-01.
  z += 719468;
  // Subtracting 146096 first makes the division round down for negative days too, which keeps doe
  // within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each five of them from there take 153 days; 10 and 11 are
  // January and February.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next civil year.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

// The sink behind a size limit: the line that would take it past the limit
// is replaced by the one that says so, and nothing more is written.
class SizeLimitedSink final : public LogSink {
public:
  SizeLimitedSink(std::unique_ptr<LogSink> sink, std::uint64_t max_bytes)
      : sink_(std::move(sink)), max_bytes_(max_bytes), notice_bytes_(notice(0).size()) {}

  void write(std::string_view line) override {
    if (stopped_) return;
    // Room for the notice is kept back at each check, so it still fits when a line does not. With
    // a limit of 400 and a notice of 103 bytes, the lines may take 297.
    if (written_ + line.size() + notice_bytes_ > max_bytes_) {
      // Stays set, so a later, shorter line that would still fit cannot follow the notice.
      stopped_ = true;
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      sink_->write(notice(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
      return;
    }
    written_ += line.size();
    sink_->write(line);
  }

private:
  [[nodiscard]] std::string notice(std::int64_t unix_micros) const {
    const std::vector<Field> fields{display("limit_bytes", max_bytes_)};
    return format_line(Event{Level::Warn, "kc_logging", "log size limit reached; later events are not written", fields},
                       unix_micros);
  }

  std::unique_ptr<LogSink> sink_;
  // Must be declared before notice_bytes_, whose initialiser calls notice() and so reads this
  // value.
  std::uint64_t max_bytes_;
  std::size_t notice_bytes_;
  std::uint64_t written_ = 0;
  bool stopped_ = false;
};

class FileSubscriber final : public Subscriber {
public:
  FileSubscriber(Filter filter, std::unique_ptr<LogSink> file) : filter_(std::move(filter)), file_(std::move(file)) {}

  bool enabled(Level level, std::string_view target) const override { return filter_.enabled(level, target); }

  // The line is formatted before the lock is taken, so threads wait for each other only while
  // writing. Two lines may therefore land slightly out of the order of their times. The lock also
  // guards the byte count in the size-limited sink.
  void record(const Event& event) override {
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::string line = format_line(event, micros);
    std::lock_guard lock(mutex_);
    file_->write(line);
  }

private:
  Filter filter_;
  std::mutex mutex_;
  std::unique_ptr<LogSink> file_;
};

// An uncaught exception or an explicit std::terminate: the C++ form of a panic.
[[noreturn]] void on_terminate() {
  std::string payload;
  // Null when std::terminate was called with no exception in flight; the payload then stays empty,
  // as it does for an exception not derived from std::exception.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      payload = e.what();
    } catch (...) {
    }
  }
  log_panic(format_panic_info("<uncaught exception>", 0, 0, payload));
  end_process_after_panic();
}

}  // namespace

std::string format_line(const Event& event, std::int64_t unix_micros) {
  // Rounds down for times before 1970: -1 microsecond gives second -1 and 999999 microseconds, so
  // the fraction is never negative.
  const std::int64_t seconds = unix_micros >= 0 ? unix_micros / 1000000 : (unix_micros - 999999) / 1000000;
  const auto micros = static_cast<unsigned>(unix_micros - seconds * 1000000);
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const auto day_seconds = static_cast<unsigned>(seconds - days * 86400);
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);

  std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} ", year, month, day, day_seconds / 3600,
                                 day_seconds / 60 % 60, day_seconds % 60, micros, level_text(event.level));
  line += format_message(event.message, event.fields);
  line.push_back('\n');
  return line;
}

namespace {

// Whether a text written as it stands could be read as something else: as
// no value, as a quoted one, as a further name=value after a space, or as
// escapes (a raw line break would even forge a line of its own).
bool misreadable(std::string_view text) {
  if (text.empty() || text.front() == '"' || needs_escapes(text)) return true;
  for (std::size_t space = text.find(' '); space != std::string_view::npos;) {
    // For the last word next is npos; the count is then huge and substr cuts it to the end of the
    // text. The first word is not searched, so "a=b" stands as it is.
    const std::size_t next = text.find(' ', space + 1);
    if (text.substr(space + 1, next - space - 1).find('=') != std::string_view::npos) return true;
    space = next;
  }
  return false;
}

// Rendered values were cut before they were rendered; this only bounds a
// value that came some other way, past what any rendered one can reach.
constexpr std::size_t kMaxRenderedBytes = 8 * kMaxFieldBytes;

}  // namespace

std::string format_message(std::string_view message, const std::vector<Field>& fields) {
  std::string text = cut_text(message, kMaxMessageBytes);
  for (const Field& field : fields) {
    text.push_back(' ');
    text += field.name;
    text.push_back('=');
    if (field.form == FieldForm::Rendered) {
      // Only escaped, not quoted: a rendered value may carry quotes of its own.
      append_escaped(text, cut_text(field.value, kMaxRenderedBytes), /* in_quotes */ false);
      continue;
    }
    // Text may come from a peer (a module id, an error naming one).
    const std::string value = cut_text(field.value, kMaxFieldBytes);
    // Quoting comes after the cut, so the closing quote cannot be cut off.
    text += misreadable(value) ? quote(value) : value;
  }
  return text;
}

// The line break before the payload reaches the log as it is, because format_message cuts a
// message but does not escape it. A panic with a payload thus takes at least two lines.
std::string format_panic_info(std::string_view file, std::uint32_t line, std::uint32_t column,
                              std::string_view payload) {
  std::string text = fmt::format("panicked at {}:{}:{}", file, line, column);
  if (!payload.empty()) {
    text += ":\n";
    text += payload;
  }
  return text;
}

void init_logging(std::string_view component, const std::filesystem::path& base_folder) {
  const std::filesystem::path folder = base_folder / "logs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // With no subscriber installed events are dropped, so the program runs on without a log.
  if (ec) return;
  init_logging_to(LogFile::open(folder / fmt::format("{}.log", component)));
}

std::unique_ptr<LogSink> size_limited(std::unique_ptr<LogSink> sink, std::uint64_t max_bytes) {
  return std::make_unique<SizeLimitedSink>(std::move(sink), max_bytes);
}

std::unique_ptr<LogSink> open_log_sink(const std::filesystem::path& path) { return LogFile::open(path); }

void init_logging_to(std::unique_ptr<LogSink> sink) {
  if (!sink) return;
  // The environment is read once, here. The first subscriber installed stays for the life of the
  // process; a later one is turned away.
  install_subscriber(
      std::make_unique<FileSubscriber>(Filter::from_environment(), size_limited(std::move(sink), kMaxLogFileBytes)));
  std::set_terminate(on_terminate);
}

// Takes events of every level, and copies their texts so that they outlast the call that emitted
// them.
struct CapturedEvents::Sink final : Subscriber {
  mutable std::mutex mutex;
  std::vector<Captured> events;

  bool enabled(Level, std::string_view) const override { return true; }
  void record(const Event& event) override {
    std::lock_guard lock(mutex);
    events.push_back({event.level, std::string(event.target), std::string(event.message), event.fields});
  }
};

// Gives the first field of that name, or null. The pointer is good only as long as this captured
// event.
const std::string* CapturedEvents::Captured::field(std::string_view name) const {
  for (const Field& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

// The override holds for the whole process, and there is one at a time: the destructor clears it
// and does not bring back an earlier one.
CapturedEvents::CapturedEvents() : sink_(std::make_shared<Sink>()) { detail::set_override(sink_); }

CapturedEvents::~CapturedEvents() { detail::set_override(nullptr); }

std::vector<CapturedEvents::Captured> CapturedEvents::events() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->events;
}

std::vector<CapturedEvents::Captured> CapturedEvents::with_message(std::string_view message) const {
  std::vector<Captured> out;
  for (auto& e : events()) {
    // events() returned a copy, so moving out of it leaves the captured list whole.
    if (e.message == message) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kc::logging
