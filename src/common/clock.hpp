// Clock helpers: the local UTC offset taken once at start-up, today's local date, the current
// UTC time as RFC 3339 text, and the calendar-date parser. Callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace velno {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

/// A UTC offset in whole seconds (east of UTC positive).
struct LocalOffset {
  std::int32_t seconds = 0;
  friend bool operator==(const LocalOffset&, const LocalOffset&) = default;
};

/// Asks the system for the local time at `at` under its time-zone settings. UTC when the
/// lookup fails or gives a difference of 26 hours or more.
LocalOffset query_local_offset(SystemTime at);
/// "+01:00:00", "-03:30:00"; UTC is "+00:00:00".
std::string format_offset(LocalOffset offset);

/// The process-wide offset: written once by start-up before other threads exist, then only
/// read. UTC until written.
void set_local_offset(LocalOffset offset);
LocalOffset local_offset();

/// Today's date in the start-up offset, as "YYYY-MM-DD".
Result<std::string> today_local();
/// The current UTC time, e.g. "2024-03-07T10:20:30.5Z".
Result<std::string> now_rfc3339();
/// Reads exactly "YYYY-MM-DD" naming a date that exists; anything else is `Unexpected`
/// "parse date <text>: <reason>".
Result<std::chrono::year_month_day> parse_date(std::string_view text);

/// The date of `at` in `offset`; what today_local answers for the current instant.
Result<std::string> local_date_at(SystemTime at, LocalOffset offset);
/// `at` in RFC 3339 form; what now_rfc3339 answers for the current instant.
Result<std::string> format_rfc3339(SystemTime at);
/// "YYYY-MM-DD" of a valid date with a four-digit year.
std::string format_date(std::chrono::year_month_day date);

}  // namespace velno
