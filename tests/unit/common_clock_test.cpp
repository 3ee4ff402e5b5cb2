/*
 * Checks the clock helpers: RFC 3339 text for UTC instants, local dates taken from a fixed offset,
 * the stored offset that today_local reads, offsets read from POSIX TZ rules, and strict date
 * parsing. Every instant is built with utc, so results do not depend on the machine's zone. Only
 * the offset query reads the process zone, which ScopedTimeZone sets around each of its cases and
 * then puts back.
 */
#include "common/clock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace velno {
namespace {

using namespace std::chrono;
using ::testing::StartsWith;

// Adds the time of day to a calendar day counted from the epoch, so a date such as 1969-07-20
// gives a negative count, and the helpers must format it all the same.
SystemTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds ns = nanoseconds{0}) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + ns;
}

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  // Keeps the earlier TZ before overwriting it. tzset makes the C library read TZ again, so a
  // query made straight after the constructor sees the new zone.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Puts TZ back as it was, or removes it if it was unset; otherwise the zone of the last case
  // would carry over into every later test in the process.
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was unset at construction, which tells the destructor to unset it rather than
  // set it.
  std::optional<std::string> saved_;
};

TEST(Rfc3339, FractionDropsTrailingZerosAndVanishesWhenZero) {
  struct Case {
    const char* name;
    SystemTime at;
    std::string want;
  };
  // The fraction is written to nine digits and then its trailing zeros are dropped: 120000 ns is
  // 0.000120000 s, which prints as ".00012", and a whole second prints with no dot at all.
  const Case cases[] = {
      {"half second", utc(2024, 3, 7, 10, 20, 30, 500ms), "2024-03-07T10:20:30.5Z"},
      {"whole second", utc(2024, 3, 7, 10, 20, 30), "2024-03-07T10:20:30Z"},
      {"nanoseconds", utc(2024, 3, 7, 0, 0, 0, 123456789ns), "2024-03-07T00:00:00.123456789Z"},
      {"microseconds", utc(1999, 12, 31, 23, 59, 59, 120000ns), "1999-12-31T23:59:59.00012Z"},
      {"before the epoch", utc(1969, 7, 20, 20, 17, 40), "1969-07-20T20:17:40Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_rfc3339(c.at).value(), c.want);
  }
}

TEST(Rfc3339, NowIsUtcText) {
  // The date part YYYY-MM-DD is ten characters long, so index 10 is the separator before the time.
  const auto text = now_rfc3339().value();
  EXPECT_EQ(text.back(), 'Z');
  EXPECT_EQ(text[10], 'T');
}

TEST(LocalDate, FollowsTheStartUpOffset) {
  struct Case {
    const char* name;
    SystemTime at;
    LocalOffset offset;
    std::string want;
  };
  // 23:30 UTC plus 3600 s is 00:30 on 8 March. 02:00 on 1 March minus 5 h is 21:00 on 29 February,
  // since 2024 is a leap year. 22:00 on 31 December plus 2.5 h is 00:30 in the new year.
  const Case cases[] = {
      {"east offset crosses midnight", utc(2024, 3, 7, 23, 30, 0), LocalOffset{3600}, "2024-03-08"},
      {"no offset gives the UTC date", utc(2024, 3, 7, 23, 30, 0), LocalOffset{0}, "2024-03-07"},
      {"west offset goes back a day", utc(2024, 3, 1, 2, 0, 0), LocalOffset{-5 * 3600}, "2024-02-29"},
      {"year boundary", utc(2023, 12, 31, 22, 0, 0), LocalOffset{2 * 3600 + 1800}, "2024-01-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_date_at(c.at, c.offset).value(), c.want);
  }
}

TEST(LocalDate, TodayUsesTheStoredOffset) {
  // Uses offsets of +14 h, −11 h and zero. set_local_offset changes shared state, and today_local
  // must read that stored value, not the machine zone.
  for (const LocalOffset offset : {LocalOffset{14 * 3600}, LocalOffset{-11 * 3600}, LocalOffset{0}}) {
    set_local_offset(offset);
    EXPECT_EQ(local_offset(), offset);
    // Bracketed by two readings so that a run across midnight cannot fail it.
    const auto before = local_date_at(system_clock::now(), offset).value();
    const auto today = today_local().value();
    const auto after = local_date_at(system_clock::now(), offset).value();
    EXPECT_TRUE(today == before || today == after) << today;
  }
}

TEST(LocalOffsetQuery, ReadsTheTimeZoneRulesAtTheInstant) {
#ifdef _WIN32
  GTEST_SKIP() << "the cases are POSIX TZ rules; Windows takes its zone from the system, not from TZ";
#endif
  struct Case {
    const char* name;
    const char* tz;
    SystemTime at;
    std::int32_t want_seconds;
    std::string want_text;
  };
  // POSIX TZ strings count hours west of UTC, so "CET-1" is one hour east (+3600) and "<-03>3" is
  // three hours west (−10800). The angle brackets only quote the zone name. The last case, 1 min
  // 45 s east, is +105 s.
  const Case cases[] = {
      {"UTC", "UTC0", utc(2024, 1, 15, 12, 0, 0), 0, "+00:00:00"},
      {"central Europe in winter", "CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 1, 15, 12, 0, 0), 3600, "+01:00:00"},
      {"central Europe in summer", "CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 7, 15, 12, 0, 0), 7200, "+02:00:00"},
      {"half hour east", "<+0530>-5:30", utc(2024, 7, 15, 12, 0, 0), 19800, "+05:30:00"},
      {"west", "<-03>3", utc(2024, 7, 15, 12, 0, 0), -10800, "-03:00:00"},
      {"seconds", "<+0000145>-0:01:45", utc(2024, 7, 15, 12, 0, 0), 105, "+00:01:45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTimeZone zone{c.tz};
    const LocalOffset offset = query_local_offset(c.at);
    EXPECT_EQ(offset.seconds, c.want_seconds);
    EXPECT_EQ(format_offset(offset), c.want_text);
  }
}

TEST(ParseDate, AcceptsExistingDatesOnly) {
  const auto ok = parse_date("2024-02-29");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, year{2024} / month{2} / day{29});
  EXPECT_EQ(format_date(*ok), "2024-02-29");

  // Each one breaks one rule of the form: four digits, a dash, two-digit month and day, a day that
  // exists (2023 is no leap year, April has 30 days), and no sign, spaces or other separators.
  const std::string rejected[] = {"2023-02-29", "2024-2-29", "2024/02/29", "2024-02-29 ", "2024-13-01", "2024-00-10",
                                  "2024-04-31", "24-02-29",  "",           "2024-02-2x",  "+024-02-29", "2024-02"};
  for (const auto& text : rejected) {
    SCOPED_TRACE(text);
    auto result = parse_date(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::unexpected);
    // The message names the input, so a caller sees which text failed to parse.
    EXPECT_THAT(fmt_app_error(result.error()), StartsWith("unexpected: parse date " + text + ": "));
  }
}

}  // namespace
}  // namespace velno
