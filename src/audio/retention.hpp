// Retention sweep: once per start, deletes the WAV files of recordings captured more than the
// configured number of days ago, and orphaned capture WAVs by their file time; sidecars stay.
// Also the RFC 3339 reader it compares capture times with. The sweep blocks on the file system
// (the runtime's blocking pool).
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include "audio/leftovers.hpp"
#include "common/clock.hpp"
#include "error.hpp"

namespace velno::audio {

/// An instant as seconds since the Unix epoch plus nanoseconds; holds every RFC 3339 time.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

Instant instant_of(SystemTime at);

/// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a space in place of "T"
/// are accepted too, as RFC 3339 allows. Fraction digits past the ninth are read and dropped;
/// a leap second (":60") reads as the following second. `Unexpected` "parse rfc3339: ...".
Result<Instant> parse_rfc3339(std::string_view text);

/// Deletes the WAV of every listed recording captured strictly before `now` minus
/// `retention_days` × 24 h, whatever its status, and every WAV without a sidecar (a killed
/// capture) last modified before then that is a leftover by the rule of leftover_before (never
/// the capture under way), logging what it skips; fails only when the day folders cannot be
/// listed (for instance with no active account).
Result<void> sweep_old_audio(std::uint32_t retention_days, SystemTime now,
                             SystemTime process_start = process_start_time());

/// The whole work of the start-up sweep task: sweep_old_audio, and a warning when it fails.
void run_retention_sweep(std::uint32_t retention_days, SystemTime now);

}  // namespace velno::audio
