/*
 * Structured logging for the process. emit hands every event to an optional observer unfiltered,
 * and events that pass the Filter go to a dated file and, optionally, to a coloured console. The
 * file side runs through a bounded LineQueue drained by one detached writer thread, which owns a
 * DailyFile that moves to a new file at each UTC midnight. init_logging installs the single
 * Pipeline once; before that, emit reaches only an observer, flush does nothing and current_file
 * is empty. Caller text is escaped before it reaches any line.
 */
#include "log.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/file_ops.hpp"
#include "common/paths.hpp"
#include "common/system.hpp"
#include "common/utf8.hpp"

namespace velno::log {

namespace {

using namespace std::chrono;

constexpr char kHex[] = "0123456789abcdef";

// Filter texts of the HTTP client, HTTP protocol and TLS layers restate the overall level.
constexpr std::string_view kDefaultFilter = "info,velno=debug,curl=info,httplib=info,openssl=info";

// Control characters that would drive a terminal are written as visible escapes; line breaks
// and tabs pass unchanged, so a multi-line message spans several lines.
void append_sanitized(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case 0x1B:
        out += "\\x1b";
        ++i;
        continue;
      case 0x07:
        out += "\\x07";
        ++i;
        continue;
      case 0x08:
        out += "\\x08";
        ++i;
        continue;
      case 0x0C:
        out += "\\x0c";
        ++i;
        continue;
      case 0x7F:
        out += "\\x7f";
        ++i;
        continue;
      default: break;
    }
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += "\\u{";
        out.push_back(kHex[next >> 4]);
        out.push_back(kHex[next & 0x0F]);
        out += "}";
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    // Info and warn carry a leading space, so every level takes five columns and the text after it
    // lines up.
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
  }
  return "     ";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

// An absent time gives a placeholder. Otherwise the time splits into its UTC day and the
// microseconds since that day's midnight, giving YYYY-MM-DDTHH:MM:SS.ffffffZ; a year above 9999
// gets a leading plus sign.
std::string format_time(const std::optional<SystemTime>& time) {
  if (!time) return "<unknown time>";
  const auto day = floor<days>(*time);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> clock{floor<microseconds>(*time - day)};
  char buffer[48];
  const int y = static_cast<int>(date.year());
  std::snprintf(buffer, sizeof buffer, "%s%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", y > 9999 ? "+" : "", y,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
  return buffer;
}

// Accepts one digit 0..5 or a level name in any letter case, and returns its index in kNames, so
// off is 0 and trace is 5; "WARN" and "2" both give 2. Anything else, such as "6", gives nullopt.
std::optional<std::uint8_t> parse_level(std::string_view text) {
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return static_cast<std::uint8_t>(text[0] - '0');
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const auto& name = kNames[i];
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char lower = (text[k] >= 'A' && text[k] <= 'Z') ? static_cast<char>(text[k] - 'A' + 'a') : text[k];
      same = same && lower == name[k];
    }
    if (same) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The writer thread: owns the day's file and writes queued lines in order.
class Writer {
 public:
  // path_ is read through file_ in this initializer list, so file_ must stay declared before
  // path_; reordering them would dereference an empty pointer.
  Writer(std::unique_ptr<DailyFile> file, std::size_t capacity)
      : file_{std::move(file)}, queue_{capacity}, path_{file_->current_path()} {}

  void start() {
    // Never joined: the writer lives as long as the process.
    std::thread thread{[this] { run(); }};
    pthread_setname_np(thread.native_handle(), "velno-log");
    thread.detach();
  }

  // A full queue drops the line and counts it, so the caller never blocks.
  void push(std::string line) { queue_.try_push(std::move(line)); }
  void log_starting_up(LocalOffset offset) {
    info("velno_lib", "Velno starting up",
         {text("version", VELNO_VERSION), value("local_offset", format_offset(offset))});
  }

  // Waits at most max_wait for the queue to empty and the current batch to finish; a timeout just
  // returns.
  void flush(milliseconds max_wait) { queue_.wait_idle(max_wait); }

  std::filesystem::path current_path() {
    std::lock_guard lock{path_mutex_};
    return path_;
  }

 private:
  // Each batch is taken whole and written in order, stamped with the time of writing, which
  // decides the file switch. The path is then republished under path_mutex_ so current_path sees a
  // switch. mark_written comes last, so flush returns only after the batch is written.
  [[noreturn]] void run() {
    for (;;) {
      for (const auto& line : queue_.take_all()) file_->write(line, system_clock::now());
      {
        std::lock_guard lock{path_mutex_};
        path_ = file_->current_path();
      }
      queue_.mark_written();
    }
  }

  std::unique_ptr<DailyFile> file_;
  LineQueue queue_;
  std::mutex path_mutex_;
  std::filesystem::path path_;
};

// What init_logging installs: the filter for file and console, the writer for the file, and the
// console stream, or null for none.
struct Pipeline {
  Filter filter;
  std::unique_ptr<Writer> writer;
  std::FILE* console = nullptr;
};

// Installed once and never freed: logging lives as long as the process.
std::atomic<Pipeline*> g_pipeline{nullptr};
std::atomic<Observer*> g_observer{nullptr};
// Serializes init_logging so two concurrent calls cannot both install; emit reads g_pipeline
// without it.
std::mutex g_install_mutex;

// The message goes to standard error, which is flushed first because _Exit runs no exit handlers
// and flushes no stdio.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// Floors to the UTC day and adds one, e.g. 13:05 UTC gives the next 00:00 UTC, matching the UTC
// date in the file's name.
SystemTime next_utc_midnight(SystemTime now) { return floor<days>(now) + days{1}; }

}  // namespace

// text fields are marked quoted, so format_line prints them through utf8::debug_quoted; value
// fields print as given.
Field text(std::string_view name, std::string_view value) { return Field{std::string{name}, std::string{value}, true}; }
Field value(std::string_view name, std::string display) { return Field{std::string{name}, std::move(display), false}; }
Field value(std::string_view name, bool flag) { return value(name, std::string{flag ? "true" : "false"}); }
Field value(std::string_view name, std::int64_t number) { return value(name, std::to_string(number)); }
Field value(std::string_view name, std::uint64_t number) { return value(name, std::to_string(number)); }
Field error(const AppError& e) { return value("error", fmt_app_error(e)); }

// A piece without '=' is a level for every target. With '=', both sides are trimmed, so "velno =
// debug" parses, while an empty target as in "=debug" or an unknown level rejects the piece.
std::optional<Filter::Directive> Filter::parse_directive(std::string_view piece) {
  const std::size_t eq = piece.find('=');
  if (eq == std::string_view::npos) {
    auto level = parse_level(piece);
    if (!level) return std::nullopt;
    return Directive{std::nullopt, *level};
  }
  const std::string_view target = trim(piece.substr(0, eq));
  auto level = parse_level(trim(piece.substr(eq + 1)));
  if (target.empty() || !level) return std::nullopt;
  return Directive{std::string{target}, *level};
}

// An unset or non-UTF-8 value, or any piece that fails to parse, gives the whole default filter,
// never a partial one. Empty pieces are skipped, so a value of only blanks and commas leaves no
// directive and nothing passes.
Filter Filter::from_env(const std::optional<std::string>& value) {
  if (!value || !utf8::is_valid(*value)) return default_filter();
  Filter filter;
  std::string_view rest = *value;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim(rest.substr(0, comma));
    if (!piece.empty()) {
      auto directive = parse_directive(piece);
      if (!directive) return default_filter();
      filter.directives_.push_back(std::move(*directive));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return filter;
}

// Unlike from_env, a bad piece is skipped with a note on standard error, and the rest are kept.
Filter Filter::default_filter() {
  Filter filter;
  std::string_view rest = kDefaultFilter;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (auto directive = parse_directive(piece)) {
      filter.directives_.push_back(std::move(*directive));
    } else if (!piece.empty()) {
      std::fprintf(stderr, "ignoring invalid default log directive\n");
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return filter;
}

// The directive whose target is the longest plain-text prefix of the event's target decides, with
// later ones winning ties. Without one, the last target-less directive decides; with neither,
// nothing passes. The event passes when its level's numeric value is at most the verbosity, with
// off at 0. E.g. under the default filter, target velno_lib matches velno, giving 4, and any other
// target gets info, 3.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* decider = nullptr;
  std::size_t best = 0;
  const Directive* fallback = nullptr;
  for (const auto& d : directives_) {
    if (!d.target) {
      fallback = &d;  // the last level-alone directive wins
    } else if (target.starts_with(*d.target) && (decider == nullptr || d.target->size() >= best)) {
      decider = &d;
      best = d.target->size();
    }
  }
  if (decider == nullptr) decider = fallback;
  return decider != nullptr && static_cast<std::uint8_t>(level) <= decider->verbosity;
}

// The file line carries the target and no colour; the console line is the reverse. E.g. a file
// line reads time, two spaces, INFO, then velno_lib: message name=value. Every caller-supplied
// part passes through append_sanitized.
std::string format_line(const Event& event, bool with_target, bool with_colour) {
  std::string line;
  if (with_colour) line += kDim;
  line += format_time(event.time);
  if (with_colour) line += kReset;
  line += ' ';
  if (with_colour) line += level_colour(event.level);
  line += level_text(event.level);
  if (with_colour) line += kReset;
  line += ' ';
  if (with_target) {
    append_sanitized(line, event.target);
    line += ": ";
  }
  append_sanitized(line, event.message);
  for (const auto& field : event.fields) {
    line += ' ';
    if (with_colour) line += kItalic;
    append_sanitized(line, field.name);
    if (with_colour) {
      line += kReset;
      line += kDim;
    }
    line += '=';
    if (with_colour) line += kReset;
    append_sanitized(line, field.quoted ? utf8::debug_quoted(field.value) : field.value);
  }
  line += '\n';
  return line;
}

// Notifies after releasing the lock, so the woken writer does not block on it again.
bool LineQueue::try_push(std::string line) {
  {
    std::lock_guard lock{mutex_};
    if (lines_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    lines_.push_back(std::move(line));
  }
  wake_.notify_one();
  return true;
}

// Blocks until a line is queued, then takes the whole queue and marks a batch in progress until
// mark_written.
std::vector<std::string> LineQueue::take_all() {
  std::unique_lock lock{mutex_};
  wake_.wait(lock, [this] { return !lines_.empty(); });
  writing_ = true;
  return std::exchange(lines_, {});
}

void LineQueue::mark_written() {
  {
    std::lock_guard lock{mutex_};
    writing_ = false;
  }
  idle_.notify_all();
}

// True once the queue is empty and no batch is being written within max_wait; false on timeout.
bool LineQueue::wait_idle(milliseconds max_wait) {
  std::unique_lock lock{mutex_};
  return idle_.wait_for(lock, max_wait, [this] { return lines_.empty() && !writing_; });
}

std::uint64_t LineQueue::dropped() const {
  std::lock_guard lock{mutex_};
  return dropped_;
}

void set_observer(Observer* observer) { g_observer.store(observer, std::memory_order_release); }

// With neither observer nor pipeline, nothing is built. The Event points at the caller's message
// and fields, so it is only good during this call.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  Observer* observer = g_observer.load(std::memory_order_acquire);
  Pipeline* pipeline = g_pipeline.load(std::memory_order_acquire);
  if (observer == nullptr && pipeline == nullptr) return;
  const bool passes = pipeline != nullptr && pipeline->filter.enabled(level, target);
  if (observer == nullptr && !passes) return;

  const Event event{level, target, message, std::span<const Field>{fields.begin(), fields.size()},
                    SystemTime{system_clock::now()}};
  if (observer != nullptr) observer->on_event(event);
  if (!passes) return;
  pipeline->writer->push(format_line(event, true, false));
  if (pipeline->console != nullptr) {
    const std::string line = format_line(event, false, true);
    // One call per line keeps lines whole; a missing or closed stream just loses the line.
    std::fwrite(line.data(), 1, line.size(), pipeline->console);
    std::fflush(pipeline->console);
  }
}

DailyFile::~DailyFile() {
  if (fd_ >= 0) file_ops::close(fd_);
}

// Names the file after the UTC date. A failed open leaves the descriptor, path and switch time as
// they were, so writing goes on in the old file.
Result<void> DailyFile::open(SystemTime now) {
  auto date = local_date_at(now, LocalOffset{0});
  if (!date) return fail(date.error());
  const std::filesystem::path path = folder_ / ("velno." + *date);
  const int fd = file_ops::open(path, file_ops::OpenMode::append_private);
  if (fd < 0) return fail(AppError::io(std::error_code{errno, std::generic_category()}));
  if (fd_ >= 0) file_ops::close(fd_);
  fd_ = fd;
  path_ = path;
  next_switch_ = next_utc_midnight(now);
  return {};
}

void DailyFile::write(std::string_view line, SystemTime now) {
  // A failed switch keeps the old file and tries again with the next line.
  if (now >= next_switch_ || fd_ < 0) (void)open(now);
  if (fd_ < 0) return;
  // A write may take only part of the line, so the rest is written again. An interrupted write is
  // retried, and any other failure or zero-byte write drops what remains.
  while (!line.empty()) {
    const long long n = file_ops::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the application is never told about a failed log write
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The folder is created before the install lock is taken, and a second call fails with unexpected.
// Failing to open the first file or to start the writer ends the process through fatal instead of
// returning.
Result<void> init_logging(Options options) {
  auto folder = logs_dir();
  if (!folder) return fail(folder.error());
  if (auto created = create_private_dirs(*folder); !created) return fail(created.error());

  std::lock_guard install{g_install_mutex};
  if (g_pipeline.load() != nullptr) {
    return fail(AppError::unexpected("initializing logging failed: logging is already installed in this process"));
  }

  auto file = std::make_unique<DailyFile>(*folder);
  if (auto opened = file->open(SystemTime{system_clock::now()}); !opened) {
    fatal("initializing rolling file appender failed: " + fmt_app_error(opened.error()));
  }
  auto writer = std::make_unique<Writer>(std::move(file), options.queue_capacity);
  try {
    writer->start();
  } catch (const std::system_error& e) {
    fatal(std::string{"failed to spawn the log writer thread velno-log: "} + e.what());
  }

  std::optional<std::string> env;
  if (const char* raw = std::getenv("VELNO_LOG")) env = raw;

  // A closed standard output must not end the process on the next console line.
  sys::ignore_broken_pipes();

  auto* pipeline = new Pipeline{Filter::from_env(env), std::move(writer), nullptr};
  switch (options.console) {
    case Console::stdout_stream: pipeline->console = stdout; break;
    case Console::stderr_stream: pipeline->console = stderr; break;
    case Console::none: break;
  }
  // Published last with release ordering, so an emit that loads it with acquire sees its filter,
  // writer and console fully set.
  g_pipeline.store(pipeline, std::memory_order_release);
  return {};
}

void log_starting_up(LocalOffset offset) {
  info("velno_lib", "Velno starting up",
       {text("version", VELNO_VERSION), value("local_offset", format_offset(offset))});
}

void flush(milliseconds max_wait) {
  if (Pipeline* pipeline = g_pipeline.load(std::memory_order_acquire)) pipeline->writer->flush(max_wait);
}

// The writer's copy of its current file, refreshed after each batch.
std::filesystem::path current_file() {
  Pipeline* pipeline = g_pipeline.load(std::memory_order_acquire);
  return pipeline != nullptr ? pipeline->writer->current_path() : std::filesystem::path{};
}

}  // namespace velno::log
