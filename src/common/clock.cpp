/*
 * Keeps one process-wide UTC offset in an atomic, asks the system for it through
 * sys::local_utc_offset_seconds, and turns nanosecond time points into "YYYY-MM-DD" and RFC 3339
 * text, plus a strict date parser. today_local reads whatever set_local_offset last stored, so
 * until start-up stores an offset, local dates are UTC dates. Year checks come before formatting
 * so the four-digit forms stay exact.
 */
#include "common/clock.hpp"

#include "common/system.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace velno {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Relaxed order is enough: the one store happens before other threads start, and starting a thread
// already orders it before their loads.
std::atomic<std::int32_t> g_local_offset_seconds{0};

// Used as an exclusive bound: an offset of exactly ±93600 seconds is refused as well.
constexpr std::int32_t kMaxOffsetSeconds = 26 * 3600;

// Nanosecond time points only reach the years 1678 to 2261, so this holds today; it keeps the
// "YYYY" form honest should the time type ever widen.
bool has_four_digit_year(const std::chrono::year_month_day& date) {
  return static_cast<int>(date.year()) >= 0 && static_cast<int>(date.year()) <= 9999;
}

std::string two_digits(unsigned value) {
  char buffer[3];
  // The % 100 keeps the text to two digits, so the three-byte buffer never truncates; 7 gives
  // "07".
  std::snprintf(buffer, sizeof buffer, "%02u", value % 100U);
  return buffer;
}

}  // namespace

LocalOffset query_local_offset(SystemTime at) {
  // time_t counts whole seconds, so the nanoseconds are cut before asking.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<seconds>(at));
  const std::optional<std::int32_t> known = sys::local_utc_offset_seconds(t);
  if (!known) return LocalOffset{};
  const long offset = *known;
  if (offset <= -kMaxOffsetSeconds || offset >= kMaxOffsetSeconds) return LocalOffset{};
  return LocalOffset{static_cast<std::int32_t>(offset)};
}

std::string format_offset(LocalOffset offset) {
  // Works on the magnitude and prints the sign apart; -12600 gives 12600, then 3, 30 and 0, so
  // "-03:30:00".
  const std::int32_t total = offset.seconds < 0 ? -offset.seconds : offset.seconds;
  const auto part = [&](std::int32_t value) { return two_digits(static_cast<unsigned>(value)); };
  return std::string{offset.seconds < 0 ? "-" : "+"} + part(total / 3600) + ":" + part(total / 60 % 60) + ":" +
         part(total % 60);
}

void set_local_offset(LocalOffset offset) { g_local_offset_seconds.store(offset.seconds, std::memory_order_relaxed); }

LocalOffset local_offset() { return LocalOffset{g_local_offset_seconds.load(std::memory_order_relaxed)}; }

std::string format_date(std::chrono::year_month_day date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

Result<std::string> local_date_at(SystemTime at, LocalOffset offset) {
  // Shifting the instant by the offset and then taking its UTC day gives the local date; 23:30 UTC
  // with +3600 becomes 00:30 of the next day.
  const SystemTime local = offset.seconds == 0 ? at : at + seconds{offset.seconds};
  // floor, not truncation, so instants before 1970 fall on the earlier day.
  const std::chrono::year_month_day date{floor<days>(local)};
  if (!has_four_digit_year(date)) return fail(AppError::unexpected("format local date: year out of range"));
  return format_date(date);
}

Result<std::string> format_rfc3339(SystemTime at) {
  const auto day = floor<days>(at);
  const std::chrono::year_month_day date{day};
  if (!has_four_digit_year(date)) return fail(AppError::unexpected("format rfc3339: year out of range"));
  // The time since that day's midnight, always at least zero and under 24 hours, because floor was
  // used.
  const std::chrono::hh_mm_ss<nanoseconds> time{at - day};
  std::string text = format_date(date) + "T" + two_digits(static_cast<unsigned>(time.hours().count())) + ":" +
                     two_digits(static_cast<unsigned>(time.minutes().count())) + ":" +
                     two_digits(static_cast<unsigned>(time.seconds().count()));
  if (const auto nanos = time.subseconds().count(); nanos != 0) {
    char fraction[16];
    // Zero-padded to nine digits, then trailing zeros dropped: 500000000 ns gives ".500000000",
    // then ".5".
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    std::string digits = fraction;
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  return text + "Z";
}

Result<std::string> today_local() { return local_date_at(std::chrono::system_clock::now(), local_offset()); }

Result<std::string> now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

Result<std::chrono::year_month_day> parse_date(std::string_view text) {
  const auto refuse = [&](std::string_view reason) {
    return fail(AppError::unexpected("parse date " + std::string{text} + ": " + std::string{reason}));
  };
  const auto digits_at = [&](std::size_t from, std::size_t count, unsigned& out) {
    // Checked before any index, so short text fails as missing digits instead of reading past the
    // end.
    if (from + count > text.size()) return false;
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10U + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  if (!digits_at(0, 4, year)) return refuse("the year must be four digits");
  if (text.size() < 5 || text[4] != '-') return refuse("expected '-' after the year");
  if (!digits_at(5, 2, month)) return refuse("the month must be two digits");
  if (month < 1 || month > 12) return refuse("the month must be from 01 to 12");
  if (text.size() < 8 || text[7] != '-') return refuse("expected '-' after the month");
  if (!digits_at(8, 2, day)) return refuse("the day must be two digits");
  // Only overlong text is left to catch here; text shorter than ten characters already failed at
  // the day digits.
  if (text.size() > 10) return refuse("unexpected characters after the day");
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                                         std::chrono::day{day}};
  // ok() refuses dates the calendar lacks, such as 2023-02-29 or day 00.
  if (!date.ok()) return refuse("the day does not exist in that month");
  return date;
}

}  // namespace velno
