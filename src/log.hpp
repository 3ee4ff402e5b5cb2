// Logging: structured events (level, target, message, fields) through one filter to the day's
// log file (via a lossy queue and a writer thread) and to the console. Any thread may log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "error.hpp"

namespace velno::log {

// Values are the verbosity used by filter levels: 0 is "off".
enum class Level : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

/// One named field. `quoted` values are texts, written in double quotes with escapes; the
/// others are written as their display text.
struct Field {
  std::string name;
  std::string value;
  bool quoted = false;
};

Field text(std::string_view name, std::string_view value);
Field value(std::string_view name, std::string display);
inline Field value(std::string_view name, const char* display) { return value(name, std::string{display}); }
Field value(std::string_view name, bool flag);
Field value(std::string_view name, std::int64_t number);
Field value(std::string_view name, std::uint64_t number);
inline Field value(std::string_view name, int number) { return value(name, std::int64_t{number}); }
inline Field value(std::string_view name, std::uint32_t number) { return value(name, std::uint64_t{number}); }
/// error=<the error's message>, the field every survived failure carries.
Field error(const AppError& e);

/// Logs one event. Never fails and never waits for the disk.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  emit(Level::warn, target, message, fields);
}

// ---------------------------------------------------------------------------------------
// Filter

/// Directives "level" or "target=level" (levels off/error/warn/info/debug/trace or 0..5).
/// The longest target that is a prefix of the event's target decides; a level alone covers
/// the targets no target directive covers; an event nothing covers is dropped.
class Filter {
 public:
  /// The filter for a VELNO_LOG value: nullopt (unset or not UTF-8) or a value with a piece
  /// that does not parse gives the default; an empty value gives a filter that passes nothing.
  static Filter from_env(const std::optional<std::string>& value);
  static Filter default_filter();

  bool enabled(Level level, std::string_view target) const;
  bool passes_nothing() const { return directives_.empty(); }

 private:
  struct Directive {
    std::optional<std::string> target;
    std::uint8_t verbosity;  // 0 = off
  };
  static std::optional<Directive> parse_directive(std::string_view piece);
  std::vector<Directive> directives_;
};

// ---------------------------------------------------------------------------------------
// Lines

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  std::optional<SystemTime> time;  // nullopt: the clock could not be read
};

/// One output line ending in a line feed: time, level, (file form) target, message, fields.
std::string format_line(const Event& event, bool with_target, bool with_colour);

/// Receives every event before the filter (tests, and tools that mirror the log).
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void on_event(const Event& event) = 0;
};
/// Installs (or, with nullptr, removes) the one observer. Not for use while other threads log.
void set_observer(Observer* observer);

// ---------------------------------------------------------------------------------------
// Files and installation

/// The log file of one UTC day, "velno.YYYY-MM-DD" in `folder`, opened for appending and
/// switched when a line is written at or after the next UTC midnight. Writer thread only.
class DailyFile {
 public:
  explicit DailyFile(std::filesystem::path folder) : folder_{std::move(folder)} {}
  ~DailyFile();
  DailyFile(const DailyFile&) = delete;
  DailyFile& operator=(const DailyFile&) = delete;

  /// Opens the file of `now`'s UTC date.
  Result<void> open(SystemTime now);
  /// Writes one line, switching files first when `now` has reached the next UTC midnight.
  void write(std::string_view line, SystemTime now);
  const std::filesystem::path& current_path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  SystemTime next_switch_{};
};

/// The bounded queue between logging threads and the writer thread. A full queue refuses
/// the new line at once (the caller never waits); lines leave in the order they entered.
class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity) : capacity_{capacity} {}

  /// False when the queue was full and the line was dropped.
  bool try_push(std::string line);
  /// Blocks until at least one line is queued, then takes every queued line.
  std::vector<std::string> take_all();
  /// Marks the taken lines as written (wakes wait_idle).
  void mark_written();
  /// Waits until every line is taken and written, or `max_wait` has passed.
  bool wait_idle(std::chrono::milliseconds max_wait);
  std::uint64_t dropped() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::string> lines_;
  bool writing_ = false;
  std::uint64_t dropped_ = 0;
};

enum class Console : std::uint8_t { stdout_stream, stderr_stream, none };

struct Options {
  Console console = Console::stdout_stream;
  std::size_t queue_capacity = 128'000;
};

/// Sets up the process-wide pipeline once: log folder (`Config` when it cannot be
/// resolved, `Io` when it cannot be created), the day's file (a failure ends the process),
/// the writer thread, the filter from VELNO_LOG, and the outputs. `Unexpected` when already
/// installed.
Result<void> init_logging(Options options = {});

/// The first line of every run: INFO "Velno starting up" with the version and the offset.
void log_starting_up(LocalOffset offset);

/// Waits until every queued line is written or `max_wait` has passed. Orderly exits call it
/// so that their last lines reach the file; a crash still loses what is queued.
void flush(std::chrono::milliseconds max_wait = std::chrono::milliseconds{1000});

/// The path of the file the writer uses now (empty before init_logging).
std::filesystem::path current_file();

}  // namespace velno::log
