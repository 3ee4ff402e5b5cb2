/*
 * Computes usage figures fresh on each call from the recordings store, through list_recording_days
 * and list_day_recordings. Today's figures count every recording of the local day, whatever its
 * status, then walk back one day at a time to count the streak of days with a sent recording.
 * Global figures keep only sent recordings and build one row per active day, oldest first, then
 * parse the row dates to find streaks. Every sum saturates instead of wrapping.
 */
#include "audio/stats.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "audio/storage.hpp"

namespace velno::audio {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::uint64_t kCharactersPerWord = 5;
constexpr std::uint64_t kTypingBaselineWpm = 40;
// At the 40 wpm baseline this is 60,000 / 40 = 1,500 ms per typed word.
constexpr std::uint64_t kMsPerTypedWord = 60'000 / kTypingBaselineWpm;
constexpr std::uint32_t kMaxTodayStreak = 365;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Sums of values read from user-writable files: saturate rather than wrap into nonsense.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }
// The b != 0 test keeps the overflow check from dividing by zero; a zero factor gives 0.
std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMaxU64 / b ? kMaxU64 : a * b; }
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) { return a > kMaxU32 - b ? kMaxU32 : a + b; }

// The start-up offset's calendar day of `now`, the same day local_date_at names.
sys_days local_day(SystemTime now) {
  return std::chrono::floor<days>(now + std::chrono::seconds{local_offset().seconds});
}

bool has_sent_recording(const std::vector<RecordingMetadata>& records) {
  return std::any_of(records.begin(), records.end(),
                     [](const RecordingMetadata& r) { return r.status == RecordingStatus::sent; });
}

}  // namespace

std::uint32_t words_per_minute(std::uint64_t words, std::uint64_t duration_ms) {
  if (duration_ms == 0) return 0;
  // Example: 300 words over 120,000 ms gives 300 × 60,000 / 120,000 = 150 wpm; a result above the
  // uint32 range is clamped to its maximum.
  const std::uint64_t wpm = mul_saturating(words, 60'000) / duration_ms;
  return wpm > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(wpm);
}

Result<RecordingStats> recording_stats_today_blocking(SystemTime now) {
  auto today = local_date_at(now, local_offset());
  if (!today) return fail(today.error());
  auto records = list_day_recordings(*today);
  if (!records) return fail(records.error());

  RecordingStats stats;
  std::uint64_t characters = 0;
  for (const RecordingMetadata& r : *records) {
    stats.count = add_saturating(stats.count, 1U);
    stats.total_duration_ms = add_saturating(stats.total_duration_ms, r.duration_ms);
    characters = add_saturating(characters, r.transcript_length.value_or(0));
  }
  // Example: transcripts of 7 and 8 characters give 15 / 5 = 3 words, where rounding each
  // recording first would give only 2.
  stats.total_words = characters / kCharactersPerWord;  // rounded once, on the day's total
  stats.avg_wpm = words_per_minute(stats.total_words, stats.total_duration_ms);

  // Today's folder is listed again here, like every earlier day; a day that cannot be
  // listed just ends the streak. The nanosecond time type keeps these years four digits.
  sys_days day = local_day(now);
  // The loop stops at the first day without a sent recording, or once the streak reaches 365.
  while (stats.streak_days < kMaxTodayStreak) {
    auto day_records = list_day_recordings(format_date(std::chrono::year_month_day{day}));
    if (!day_records || !has_sent_recording(*day_records)) break;
    ++stats.streak_days;
    day -= days{1};
  }
  return stats;
}

Result<RecordingStatsGlobal> recording_stats_global_blocking(SystemTime now) {
  auto day_names = list_recording_days();
  if (!day_names) return fail(day_names.error());

  RecordingStatsGlobal stats;
  for (const std::string& name : *day_names) {
    auto records = list_day_recordings(name);
    if (!records) return fail(records.error());
    DayCount row{.date = name};
    for (const RecordingMetadata& r : *records) {
      if (r.status != RecordingStatus::sent) continue;
      // Unlike today's figure, words are rounded per recording here, so a 7-character transcript
      // adds 1 word.
      row.words = add_saturating(row.words, r.transcript_length.value_or(0) / kCharactersPerWord);
      row.duration_ms = add_saturating(row.duration_ms, r.duration_ms);
      row.count = add_saturating(row.count, 1U);
    }
    if (row.count == 0) continue;
    stats.total_words = add_saturating(stats.total_words, row.words);
    stats.total_duration_ms = add_saturating(stats.total_duration_ms, row.duration_ms);
    stats.count = add_saturating(stats.count, row.count);
    stats.words_per_day.push_back(std::move(row));
  }
  // list_recording_days answers newest first; reversing gives the oldest-first order that the
  // streak scan below relies on.
  std::reverse(stats.words_per_day.begin(), stats.words_per_day.end());
  stats.avg_wpm = words_per_minute(stats.total_words, stats.total_duration_ms);

  const std::uint64_t typing_ms = mul_saturating(stats.total_words, kMsPerTypedWord);
  // Example: 100 words take 150,000 ms to type; against 60,000 ms of dictation that saves 90,000
  // ms. Slower dictation saves 0, never a negative amount.
  stats.time_saved_vs_typing_ms = typing_ms > stats.total_duration_ms ? typing_ms - stats.total_duration_ms : 0;

  // With no active day, both streak fields keep their default values.
  if (stats.words_per_day.empty()) return stats;

  std::vector<sys_days> active;
  active.reserve(stats.words_per_day.size());
  for (const DayCount& row : stats.words_per_day) {
    auto date = parse_date(row.date);
    if (!date) return fail(date.error());
    active.emplace_back(*date);
  }
  std::uint32_t run = 1;
  std::uint32_t longest = 1;
  for (std::size_t i = 1; i < active.size(); ++i) {
    // A gap resets run to 1, so after the loop run is the length of the run ending at the newest
    // day. Example: days 1, 2, 4, 5, 6 give longest 3 and run 3.
    run = active[i] == active[i - 1] + days{1} ? add_saturating(run, 1U) : 1U;
    longest = std::max(longest, run);
  }
  stats.longest_streak_days = longest;
  // The newest active day counts while it is today or yesterday (or lies after today).
  stats.current_streak_days = local_day(now) - active.back() < days{2} ? run : 0;
  return stats;
}

}  // namespace velno::audio
