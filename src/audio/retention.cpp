#include "audio/retention.hpp"

#include <chrono>
#include <filesystem>
#include <string>

#include "audio/leftovers.hpp"
#include "audio/storage.hpp"
#include "common/file_ops.hpp"
#include "log.hpp"

namespace velno::audio {

namespace {

constexpr std::string_view kSweepTarget = "velno_lib::commands";
constexpr std::string_view kTaskTarget = "velno_lib";
constexpr std::int64_t kSecondsPerDay = 86'400;

// Reads RFC 3339 text left to right; each step refuses with the reason.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_{text} {}

  Result<Instant> read() {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(4, year) || !literal("-") || !digits(2, month) || !literal("-") || !digits(2, day) || !literal("Tt ") ||
        !digits(2, hour) || !literal(":") || !digits(2, minute) || !literal(":") || !digits(2, second)) {
      return refuse();
    }
    std::uint32_t nanos = 0;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      const std::size_t first = at_;
      std::uint32_t scale = 100'000'000;
      for (; at_ < text_.size() && is_digit(text_[at_]); ++at_) {
        nanos += static_cast<std::uint32_t>(text_[at_] - '0') * scale;
        scale /= 10;
      }
      if (at_ == first) return refuse();
    }
    std::int64_t offset_seconds = 0;
    if (literal("Zz")) {
      offset_seconds = 0;
    } else if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
      const bool west = text_[at_] == '-';
      ++at_;
      unsigned offset_hours = 0, offset_minutes = 0;
      if (!digits(2, offset_hours) || !literal(":") || !digits(2, offset_minutes)) return refuse();
      if (offset_hours > 23 || offset_minutes > 59) return out_of_range();
      offset_seconds = (west ? -1 : 1) * static_cast<std::int64_t>(offset_hours * 3600 + offset_minutes * 60);
    } else {
      return refuse();
    }
    if (at_ != text_.size()) return fail(AppError::unexpected("parse rfc3339: trailing input"));

    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                                           std::chrono::day{day}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return out_of_range();
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    // A leap second (":60") is the instant one second after ":59".
    const std::int64_t seconds = days * kSecondsPerDay + static_cast<std::int64_t>(hour * 3600 + minute * 60 + second);
    return Instant{seconds - offset_seconds, nanos};
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool digits(std::size_t count, unsigned& out) {
    if (text_.size() - at_ < count) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (!is_digit(c)) return false;
      out = out * 10U + static_cast<unsigned>(c - '0');
    }
    at_ += count;
    return true;
  }

  // One character out of `accepted`.
  bool literal(std::string_view accepted) {
    if (at_ >= text_.size() || accepted.find(text_[at_]) == std::string_view::npos) return false;
    ++at_;
    return true;
  }

  tl::unexpected<AppError> refuse() const {
    return fail(AppError::unexpected(at_ >= text_.size() ? "parse rfc3339: premature end of input"
                                                         : "parse rfc3339: input contains invalid characters"));
  }
  static tl::unexpected<AppError> out_of_range() {
    return fail(AppError::unexpected("parse rfc3339: input is out of range"));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Instant instant_of(SystemTime at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  return Instant{seconds.time_since_epoch().count(), static_cast<std::uint32_t>((at - seconds).count())};
}

Result<Instant> parse_rfc3339(std::string_view text) { return Rfc3339Reader{text}.read(); }

Result<void> sweep_old_audio(std::uint32_t retention_days, SystemTime now, SystemTime process_start) {
  // Seconds since the epoch in 64 bits reach far past any retention a u32 of days can ask
  // for, so the cutoff is always representable.
  Instant cutoff = instant_of(now);
  cutoff.seconds -= static_cast<std::int64_t>(retention_days) * kSecondsPerDay;

  auto days = list_recording_days();
  if (!days) return fail(days.error());
  auto root = recordings_dir();
  if (!root) return fail(root.error());
  std::uint32_t wiped = 0;
  for (const std::string& day : *days) {
    // A capture killed before its sidecar was written is kept by its file time alone; a WAV
    // still being written has no sidecar either, so only leftovers count.
    const SystemTime leftovers = leftover_before(now, process_start);
    for (const std::filesystem::path& wav : orphaned_wavs(*root / day)) {
      const auto modified = regular_file_time(wav);
      if (!modified || !(*modified < leftovers) || !(instant_of(*modified) < cutoff)) continue;
      if (auto removed = remove_file_if_exists(wav); !removed) {
        log::warn(kSweepTarget, "sweep: delete failed",
                  {log::error(removed.error()), log::text("path", file_ops::path_text(wav))});
        continue;
      }
      if (wiped < UINT32_MAX) ++wiped;
    }
    auto records = list_day_recordings(day);
    if (!records) {
      log::warn(kSweepTarget, "sweep: failed to list date", {log::error(records.error()), log::text("date", day)});
      continue;
    }
    for (const RecordingMetadata& record : *records) {
      auto captured = parse_rfc3339(record.captured_at);
      if (!captured) {
        log::warn(kSweepTarget, "sweep: bad captured_at",
                  {log::error(captured.error()), log::text("uuid", record.uuid)});
        continue;
      }
      if (!(*captured < cutoff)) continue;
      auto wav = checked_wav_path(record);
      auto removed = wav ? remove_file_if_exists(*wav) : Result<void>{fail(wav.error())};
      if (!removed) {
        log::warn(kSweepTarget, "sweep: delete failed", {log::error(removed.error()), log::text("uuid", record.uuid)});
        continue;
      }
      if (wiped < UINT32_MAX) ++wiped;
    }
  }
  if (wiped > 0) {
    log::info(kSweepTarget, "audio retention sweep complete",
              {log::value("wiped", wiped), log::value("retention_days", retention_days)});
  }
  return {};
}

void run_retention_sweep(std::uint32_t retention_days, SystemTime now) {
  if (auto swept = sweep_old_audio(retention_days, now); !swept) {
    log::warn(kTaskTarget, "audio retention sweep failed",
              {log::error(swept.error()), log::value("days", retention_days)});
  }
}

}  // namespace velno::audio
