// Local usage statistics computed from the recordings store on every call (nothing cached):
// today's figures with the streak, and the totals, day rows and streaks of the whole store.
// Both block on the file system; callers run them on the runtime's blocking pool.
#pragma once

#include "common/clock.hpp"
#include "common/types.hpp"
#include "error.hpp"

namespace velno::audio {

/// Words per minute: 0 without duration, else words × 60,000 / duration_ms, saturating
/// instead of wrapping.
std::uint32_t words_per_minute(std::uint64_t words, std::uint64_t duration_ms);

/// Every recording of today (local date of `now` in the start-up offset), whatever its
/// status, and the run of days ending today with a sent recording (at most 365).
Result<RecordingStats> recording_stats_today_blocking(SystemTime now);
/// Sent recordings of every day folder: totals, one row per active day (oldest first), the
/// current and longest runs of consecutive active days, and the time saved against typing.
/// Fails on the first day folder that cannot be listed or active day that is not a date.
Result<RecordingStatsGlobal> recording_stats_global_blocking(SystemTime now);

}  // namespace velno::audio
