/*
 * Tests the "today" and "global" recording statistics and their JSON forms. The fixture writes
 * sidecars without wav files into day folders counted back from a fixed noon-UTC instant, and each
 * test reads the figures back through the blocking entry points with that instant. Words come from
 * transcript characters at five per word, rounded down: 52 characters give 10 words. The tests fix
 * which statuses count, where rounding happens, how words per minute saturates, how streaks run,
 * how the start-up offset picks today, and how listing and date failures surface.
 */
#include "audio/stats.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "common/json.hpp"
#include "fakes/recordings_fixture.hpp"

namespace velno::audio {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// A fixed "now" at noon UTC, so a day offset of 0 in seed() is the folder the today figures read.
const SystemTime kNow = testing::utc_time(2026, 5, 3, 12);

// Builds each store through the fixture's record() and add(), and owns the counter that keeps
// seeded uuids apart.
class StatsTest : public testing::RecordingsFixture {
 protected:
  // One recording in the folder of the day `days_ago` before 2026-05-03.
  void seed(int days_ago, RecordingStatus status, std::optional<std::uint64_t> characters, std::uint64_t duration_ms) {
    // Subtracts whole days from the fixed calendar day and formats the result, so seed(1, ...)
    // lands in the folder for the day before kNow.
    const std::string day =
        format_date(std::chrono::year_month_day{sys_days{std::chrono::year{2026} / 5 / 3} - days{days_ago}});
    // Every seeded recording is captured at 10:00Z, so its day comes only from its folder name.
    seed_in(day, status, characters, duration_ms);
  }
  void seed_in(const std::string& day, RecordingStatus status, std::optional<std::uint64_t> characters,
               std::uint64_t duration_ms) {
    // next_ makes the uuid unique ("r0", "r1", ...) across the whole test, including after a case
    // wipes the store.
    RecordingMetadata r = record("r" + std::to_string(next_++), day, day + "T10:00:00Z");
    r.status = status;
    r.transcript_length = characters;
    r.duration_ms = duration_ms;
    // No wav is written: the statistics read only sidecars.
    add(r, /*with_wav=*/false);
  }
  // Serializes into a string so tests can compare the exact key order and spelling of the today
  // JSON.
  static std::string json_of(const RecordingStats& s) {
    std::string out;
    json::Writer w{out};
    serialize_recording_stats(w, s);
    return out;
  }
  // The same for the global figures, whose JSON adds the longest streak, time saved and the
  // per-day rows.
  static std::string json_of(const RecordingStatsGlobal& s) {
    std::string out;
    json::Writer w{out};
    serialize_recording_stats_global(w, s);
    return out;
  }

  int next_ = 0;
};

// An empty or missing store yields zeros and an empty per-day list rather than an error.
TEST_F(StatsTest, EmptyStoreGivesZeros) {
  EXPECT_EQ(json_of(recording_stats_today_blocking(kNow).value()),
            R"({"count":0,"total_duration_ms":0,"total_words":0,"avg_wpm":0,"streak_days":0})");
  EXPECT_EQ(json_of(recording_stats_global_blocking(kNow).value()),
            R"({"count":0,"total_duration_ms":0,"total_words":0,"avg_wpm":0,"current_streak_days":0,)"
            R"("longest_streak_days":0,"time_saved_vs_typing_ms":0,"words_per_day":[]})");
}

// Today counts the pending recording (count 1, 60,000 ms), but its absent length gives 0 words.
// The streak is 0 because today has no sent recording, and yesterday's sent one is not part of
// today's count.
TEST_F(StatsTest, TodayCountsEveryStatusButOnlySentMakesAStreak) {
  seed(0, RecordingStatus::pending, std::nullopt, 60'000);
  seed(1, RecordingStatus::sent, 50, 1000);
  EXPECT_EQ(
      recording_stats_today_blocking(kNow).value(),
      (RecordingStats{.count = 1, .total_duration_ms = 60'000, .total_words = 0, .avg_wpm = 0, .streak_days = 0}));
}

// Today sums the characters first, so 4 + 4 = 8 becomes 1 word. Global rounds each recording, so
// 4/5 = 0 twice gives 0. The per-day row still counts both recordings and their 2000 ms.
TEST_F(StatsTest, TodayRoundsOnceGlobalRoundsPerRecording) {
  seed(0, RecordingStatus::sent, 4, 1000);
  seed(0, RecordingStatus::sent, 4, 1000);
  EXPECT_EQ(recording_stats_today_blocking(kNow).value().total_words, 1U);
  const RecordingStatsGlobal global = recording_stats_global_blocking(kNow).value();
  EXPECT_EQ(global.total_words, 0U);
  EXPECT_EQ(global.words_per_day, (std::vector<DayCount>{{"2026-05-03", 0, 2000, 2}}));
}

// 600 characters give 120 words, and 120 words over 60,000 ms give 120 per minute. Time saved is
// 120 words at 40 per minute, which is 180,000 ms, minus the 60,000 ms spoken, leaving 120,000.
TEST_F(StatsTest, WordsPerMinuteAndItsJsonForms) {
  seed(0, RecordingStatus::sent, 600, 60'000);
  EXPECT_EQ(json_of(recording_stats_today_blocking(kNow).value()),
            R"({"count":1,"total_duration_ms":60000,"total_words":120,"avg_wpm":120,"streak_days":1})");
  EXPECT_EQ(json_of(recording_stats_global_blocking(kNow).value()),
            R"({"count":1,"total_duration_ms":60000,"total_words":120,"avg_wpm":120,"current_streak_days":1,)"
            R"("longest_streak_days":1,"time_saved_vs_typing_ms":120000,)"
            R"("words_per_day":[{"date":"2026-05-03","words":120,"duration_ms":60000,"count":1}]})");
}

// words_per_minute computes words × 60,000 / duration_ms, and clamps the result into 32 bits
// instead of letting it wrap.
TEST(WordsPerMinute, SaturatesInsteadOfWrapping) {
  constexpr auto kMax32 = std::numeric_limits<std::uint32_t>::max();
  constexpr auto kMax64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t words;
    std::uint64_t duration_ms;
    std::uint32_t want;
  };
  // Zero duration gives 0. 60,000/60,001 rounds down to 0. 100,000 × 60,000 / 1 exceeds 32 bits.
  // (kMax64/2) × 60,000 exceeds 64 bits. kMax64 × 60,000 clamps to kMax64 before the division by
  // kMax64, which yields 1.
  const Case cases[] = {
      {"no duration", 100, 0, 0},
      {"rounded down", 1, 60'001, 0},
      {"exact", 120, 60'000, 120},
      {"beyond 32 bits: 6,000,000,000 would wrap to 1,705,032,704", 100'000, 1, kMax32},
      {"product beyond 64 bits", kMax64 / 2, 1, kMax32},
      {"product saturates before the division", kMax64, kMax64, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(words_per_minute(c.words, c.duration_ms), c.want);
  }
}

// 500,000 characters make 100,000 words in 1 ms, and both the today and global figures clamp that
// rate to the 32-bit maximum.
TEST_F(StatsTest, AHugeRateSaturatesEndToEnd) {
  seed(0, RecordingStatus::sent, 500'000, 1);
  EXPECT_EQ(recording_stats_today_blocking(kNow).value().avg_wpm, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(recording_stats_global_blocking(kNow).value().avg_wpm, std::numeric_limits<std::uint32_t>::max());
}

// 400 consecutive sent days: the today streak stops at 365, the global streaks count all 400, and
// the per-day rows run oldest first from 399 days before kNow.
TEST_F(StatsTest, TodayStreakStopsAt365AndGlobalRunsOn) {
  for (int d = 0; d < 400; ++d) seed(d, RecordingStatus::sent, 5, 1000);
  EXPECT_EQ(recording_stats_today_blocking(kNow).value().streak_days, 365U);
  const RecordingStatsGlobal global = recording_stats_global_blocking(kNow).value();
  EXPECT_EQ(global.current_streak_days, 400U);
  EXPECT_EQ(global.longest_streak_days, 400U);
  EXPECT_EQ(global.words_per_day.size(), 400U);
  EXPECT_EQ(global.words_per_day.front().date, "2025-03-30") << "oldest first";
  EXPECT_EQ(global.words_per_day.back().date, "2026-05-03");
}

// Current streak is the run of consecutive calendar days ending at the newest sent day, provided
// that day is yesterday or later (three days back gives 0). Longest is the longest run anywhere.
// The today streak counts back from today only.
TEST_F(StatsTest, Streaks) {
  struct Case {
    const char* name;
    std::vector<std::string> sent_days;
    std::vector<std::string> other_days;  // pending and failed recordings only
    std::uint32_t today_streak;
    std::uint32_t current;
    std::uint32_t longest;
  };
  // A future day extends the global run but not the today streak. The year-end case shows runs
  // cross year boundaries. The leap-day case shows that skipping the 29th breaks a run, so the
  // longest run is 1.
  const Case cases[] = {
      {"yesterday and the day before, none today", {"2026-05-02", "2026-05-01"}, {"2026-05-03"}, 0, 2, 2},
      {"newest active day three days ago", {"2026-04-30", "2026-04-20", "2026-04-19", "2026-04-18"}, {}, 0, 0, 3},
      {"a pending day does not bridge a gap", {"2026-05-03", "2026-05-01"}, {"2026-05-02"}, 1, 1, 1},
      {"a run across the year end", {"2025-12-30", "2025-12-31", "2026-01-01"}, {}, 0, 0, 3},
      {"the leap day between breaks a run", {"2024-02-28", "2024-03-01"}, {}, 0, 0, 1},
      {"an active day after today still counts", {"2026-05-04", "2026-05-03"}, {}, 1, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty store. seed_in recreates the folders it needs.
    std::filesystem::remove_all(store());
    for (const auto& day : c.sent_days) seed_in(day, RecordingStatus::sent, 10, 1000);
    // Days holding only pending and failed recordings must neither extend nor bridge a streak.
    for (const auto& day : c.other_days) {
      seed_in(day, RecordingStatus::pending, 10, 1000);
      seed_in(day, RecordingStatus::failed, 10, 1000);
    }
    EXPECT_EQ(recording_stats_today_blocking(kNow).value().streak_days, c.today_streak);
    const RecordingStatsGlobal global = recording_stats_global_blocking(kNow).value();
    EXPECT_EQ(global.current_streak_days, c.current);
    EXPECT_EQ(global.longest_streak_days, c.longest);
    EXPECT_EQ(global.words_per_day.size(), c.sent_days.size()) << "pending and failed days have no row";
  }
}

// With offset 0, today is the 3rd and the streak is 1, since the 4th is ahead of today. With +3600
// s, today becomes the 4th and both days form a streak of 2.
TEST_F(StatsTest, TodayFollowsTheStartUpOffset) {
  // 23:30 UTC is already the 4th at +01:00.
  const SystemTime late = testing::utc_time(2026, 5, 3, 23, 30);
  seed_in("2026-05-04", RecordingStatus::sent, 10, 1000);
  seed_in("2026-05-03", RecordingStatus::sent, 10, 1000);
  EXPECT_EQ(recording_stats_today_blocking(late).value().streak_days, 1U);
  set_local_offset(LocalOffset{3600});
  EXPECT_EQ(recording_stats_today_blocking(late).value().streak_days, 2U);
}

// Time saved is the typing time at 40 words per minute minus the spoken duration, clamped at 0
// when speaking was slower.
TEST_F(StatsTest, TimeSavedAgainstTyping) {
  struct Case {
    const char* name;
    std::uint64_t duration_ms;
    std::uint64_t want;
  };
  // 500 characters are 100 words, typed in 150,000 ms at 40 words per minute.
  const Case cases[] = {{"as long as typing", 150'000, 0}, {"faster", 100'000, 50'000}, {"slower", 200'000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store());
    seed(0, RecordingStatus::sent, 500, c.duration_ms);
    EXPECT_EQ(recording_stats_global_blocking(kNow).value().time_saved_vs_typing_ms, c.want);
  }
}

// Only sent recordings enter the global totals: 3 recordings, 6000 ms, 10 + 4 words. The sent one
// without a length adds 0 words but still gets a per-day row. Rows are date, words, duration_ms,
// count.
TEST_F(StatsTest, GlobalTotalsCountSentRecordingsOnly) {
  seed(0, RecordingStatus::sent, 52, 2000);     // 10 words
  seed(0, RecordingStatus::sent, 24, 3000);     // 4 words
  seed(0, RecordingStatus::failed, 500, 9000);  // ignored
  seed(2, RecordingStatus::sent, std::nullopt, 1000);
  seed(5, RecordingStatus::pending, 500, 9000);
  const RecordingStatsGlobal global = recording_stats_global_blocking(kNow).value();
  EXPECT_EQ(global.count, 3U);
  EXPECT_EQ(global.total_duration_ms, 6000U);
  EXPECT_EQ(global.total_words, 14U);
  EXPECT_EQ(global.words_per_day, (std::vector<DayCount>{{"2026-05-01", 0, 1000, 1}, {"2026-05-03", 14, 5000, 2}}));
}

// An invalid day-folder name matters only once it holds a sent recording. Then the global figures
// fail with an "unexpected" error whose message starts with the parse-date text. rfind(..., 0) ==
// 0 checks that prefix.
TEST_F(StatsTest, AnActiveDayThatIsNoDateFailsTheGlobalFigures) {
  seed_in("2026-13-40", RecordingStatus::pending, 10, 1000);
  seed(0, RecordingStatus::sent, 10, 1000);
  EXPECT_TRUE(recording_stats_global_blocking(kNow)) << "a folder without sent recordings is ignored";

  seed_in("2026-13-40", RecordingStatus::sent, 10, 1000);
  auto global = recording_stats_global_blocking(kNow);
  ASSERT_FALSE(global);
  EXPECT_EQ(global.error().kind(), ErrorKind::unexpected);
  EXPECT_EQ(fmt_app_error(global.error()).rfind("unexpected: parse date 2026-13-40: ", 0), 0U);
}

// A directory named like a sidecar makes its day's listing fail. For the day before today, the
// today streak just stops at 1, while the global figures fail with an io error. On today's own
// folder, the today figures fail too.
TEST_F(StatsTest, ListingFailures) {
  seed(0, RecordingStatus::sent, 10, 1000);
  seed(1, RecordingStatus::sent, 10, 1000);
  // An unreadable "json" entry fails its day's listing.
  std::filesystem::create_directories(store() / "2026-05-02" / "broken.json");
  EXPECT_EQ(recording_stats_today_blocking(kNow).value().streak_days, 1U)
      << "an unreadable earlier day ends the streak";
  EXPECT_EQ(recording_stats_global_blocking(kNow).error().kind(), ErrorKind::io);

  std::filesystem::create_directories(store() / "2026-05-03" / "broken.json");
  EXPECT_EQ(recording_stats_today_blocking(kNow).error().kind(), ErrorKind::io);
}

// Without an active account, both figure sets fail with the configuration error.
TEST_F(StatsTest, NoActiveAccount) {
  set_active_account(std::nullopt);
  const std::string want = "invalid configuration: no active account for user-scoped local storage";
  EXPECT_EQ(fmt_app_error(recording_stats_today_blocking(kNow).error()), want);
  EXPECT_EQ(fmt_app_error(recording_stats_global_blocking(kNow).error()), want);
}

}  // namespace
}  // namespace velno::audio
