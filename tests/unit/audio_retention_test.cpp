/*
 * Tests the RFC 3339 reader the retention sweep depends on, then the sweep. sweep_old_audio reads
 * each recording's sidecar, parses captured_at and deletes the WAV when capture is strictly before
 * now minus the retention, keeping the sidecar. A bad time, failed delete or unreadable day folder
 * is logged as a warning and the sweep goes on, reporting the count in an INFO line.
 * run_retention_sweep wraps it and logs a failure instead of returning it. SweepTest seeds
 * recordings through the shared fixture.
 */
#include "audio/retention.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>

#include "audio/storage.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/recordings_fixture.hpp"

namespace velno::audio {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::seconds;

// Fractions keep nine digits and truncate the rest (…1234567899 → 123456789); offsets are removed
// to give UTC; lower-case letters and a space separator are allowed; second 60 rolls into the next
// minute; pre-epoch times have negative seconds with non-negative nanoseconds.
TEST(Rfc3339, ReadsInstants) {
  const Instant epoch_day = instant_of(testing::utc_time(2026, 5, 3));
  struct Case {
    const char* name;
    const char* text;
    Instant want;
  };
  const Case cases[] = {
      {"what now_rfc3339 writes", "2026-05-03T00:00:00Z", epoch_day},
      {"a fraction", "2026-05-03T00:00:00.5Z", {epoch_day.seconds, 500'000'000}},
      {"nine fraction digits", "2026-05-03T00:00:00.000000001Z", {epoch_day.seconds, 1}},
      {"fraction digits past the ninth dropped", "2026-05-03T00:00:00.1234567899Z", {epoch_day.seconds, 123'456'789}},
      {"east offset", "2026-05-03T02:30:00+02:30", epoch_day},
      {"west offset", "2026-05-02T19:00:00-05:00", epoch_day},
      {"zero offset", "2026-05-03T00:00:00+00:00", epoch_day},
      {"lower-case letters", "2026-05-03t00:00:00z", epoch_day},
      {"space separator", "2026-05-03 00:00:00Z", epoch_day},
      {"leap second", "2026-05-02T23:59:60Z", epoch_day},
      {"before the epoch", "1969-12-31T23:59:59Z", {-1, 0}},
      {"leap day", "2024-02-29T00:00:00Z", instant_of(testing::utc_time(2024, 2, 29))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << fmt_app_error(parsed.error());
    EXPECT_EQ(*parsed, c.want);
  }
}

// Each refusal reads "unexpected: parse rfc3339: " followed by one of four causes: premature end,
// invalid characters, trailing input or out of range.
TEST(Rfc3339, Refusals) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"empty", "", "premature end of input"},
      {"date only", "2026-05-03", "premature end of input"},
      {"no offset", "2026-05-03T10:00:00", "premature end of input"},
      {"one-digit month", "2026-5-03T10:00:00Z", "input contains invalid characters"},
      {"slashes", "2026/05/03T10:00:00Z", "input contains invalid characters"},
      {"empty fraction", "2026-05-03T10:00:00.Z", "input contains invalid characters"},
      {"offset without colon", "2026-05-03T10:00:00+0200", "input contains invalid characters"},
      {"text after", "2026-05-03T10:00:00Z ", "trailing input"},
      {"month 13", "2026-13-03T10:00:00Z", "input is out of range"},
      {"no 29 February", "2023-02-29T10:00:00Z", "input is out of range"},
      {"hour 24", "2026-05-03T24:00:00Z", "input is out of range"},
      {"second 61", "2026-05-03T10:00:61Z", "input is out of range"},
      {"offset hour 24", "2026-05-03T10:00:00+24:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_rfc3339(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(fmt_app_error(parsed.error()), std::string{"unexpected: parse rfc3339: "} + c.want);
  }
}

// now_ is fixed, so day folders and cutoffs are the same on every run.
class SweepTest : public testing::RecordingsFixture {
 protected:
  const SystemTime now_ = testing::utc_time(2026, 5, 3, 12);

  // A recording with its WAV, captured at `captured_at` (written as RFC 3339 text).
  RecordingMetadata seed(const std::string& uuid, SystemTime captured_at,
                         RecordingStatus status = RecordingStatus::sent) {
    // A zero local offset makes the day folder the UTC date of capture.
    const std::string day = local_date_at(captured_at, LocalOffset{}).value();
    // Stores the capture time as RFC 3339 text, the form the sweep parses back.
    RecordingMetadata r = record(uuid, day, format_rfc3339(captured_at).value());
    r.status = status;
    add(r);
    return r;
  }
  // Look at the files on disk, not at the metadata.
  static bool has_wav(const RecordingMetadata& r) { return fs::exists(testing::wav_file(r)); }
  static bool has_sidecar(const RecordingMetadata& r) { return fs::exists(sidecar_path_for(testing::wav_file(r))); }
};

// The cutoff is strict: 30 days and 1 second ago is deleted, exactly 30 days kept; status is
// ignored, every sidecar stays, and wiped=3 counts the three old ones.
TEST_F(SweepTest, DeletesAudioOlderThanTheRetentionWhateverItsStatus) {
  const RecordingMetadata old_sent = seed("old-sent", now_ - days{30} - seconds{1});
  const RecordingMetadata old_pending = seed("old-pending", now_ - days{40}, RecordingStatus::pending);
  const RecordingMetadata old_failed = seed("old-failed", now_ - days{31}, RecordingStatus::failed);
  const RecordingMetadata at_cutoff = seed("at-cutoff", now_ - days{30});
  const RecordingMetadata recent = seed("recent", now_ - days{29} - hours{23});

  testing::LogCapture log;
  ASSERT_TRUE(sweep_old_audio(30, now_));
  EXPECT_FALSE(has_wav(old_sent));
  EXPECT_FALSE(has_wav(old_pending));
  EXPECT_FALSE(has_wav(old_failed));
  EXPECT_TRUE(has_wav(at_cutoff)) << "captured exactly at the cutoff keeps its audio";
  EXPECT_TRUE(has_wav(recent));
  for (const auto& r : {old_sent, old_pending, old_failed, at_cutoff, recent}) EXPECT_TRUE(has_sidecar(r)) << r.uuid;
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO velno_lib::commands: audio retention sweep complete wiped=3 "
                                                   "retention_days=30"}));
}

// The +02:00 text shows an hour two hours later than UTC, which read as text would not fall before
// the cutoff; parsed as an instant it is 1 second past.
TEST_F(SweepTest, CapturesWithOffsetsCompareAsInstants) {
  // 30 days and 1 second ago, written with a +02:00 offset: its local text reads later.
  RecordingMetadata r = seed("offset", now_ - days{30} - seconds{1});
  // Rewriting the sidecar after seeding is what changes the stored capture time.
  r.captured_at = "2026-04-03T13:59:59+02:00";
  ASSERT_TRUE(write_sidecar(testing::wav_file(r), r));
  ASSERT_TRUE(sweep_old_audio(30, now_));
  EXPECT_FALSE(has_wav(r));
}

// With 0 days the cutoff is now_ itself: a second earlier is deleted, the same instant kept.
TEST_F(SweepTest, ZeroDaysTakesEverythingCapturedBeforeTheSweep) {
  const RecordingMetadata before = seed("before", now_ - seconds{1});
  const RecordingMetadata same_instant = seed("same", now_);
  ASSERT_TRUE(sweep_old_audio(0, now_));
  EXPECT_FALSE(has_wav(before));
  EXPECT_TRUE(has_wav(same_instant));
}

// wiped counts recordings past the cutoff even when their WAV is already gone, so each run logs 2
// again.
TEST_F(SweepTest, AudioAlreadyGoneIsCountedAgainAtEveryStart) {
  seed("a", now_ - days{40});
  seed("b", now_ - days{50});
  testing::LogCapture log;
  ASSERT_TRUE(sweep_old_audio(30, now_));
  ASSERT_TRUE(sweep_old_audio(30, now_));
  const std::string line = "INFO velno_lib::commands: audio retention sweep complete wiped=2 retention_days=30";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
}

// The unparsable time is skipped with a warning naming the UUID, and the good recording is still
// swept.
TEST_F(SweepTest, ABadCaptureTimeIsSkippedWithAWarning) {
  RecordingMetadata bad = seed("bad", now_ - days{40});
  bad.captured_at = "ayer por la tarde";
  ASSERT_TRUE(write_sidecar(testing::wav_file(bad), bad));
  const RecordingMetadata good = seed("good", now_ - days{40});

  testing::LogCapture log;
  ASSERT_TRUE(sweep_old_audio(30, now_));
  EXPECT_TRUE(has_wav(bad));
  EXPECT_FALSE(has_wav(good));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "WARN velno_lib::commands: sweep: bad captured_at error=unexpected: parse rfc3339: input contains "
                "invalid characters uuid=\"bad\"",
                "INFO velno_lib::commands: audio retention sweep complete wiped=1 retention_days=30"}));
}

// A wav_path outside the store is refused, the file there is kept, and only the warning is logged,
// with no completion line, as in the tests here where nothing is deleted.
TEST_F(SweepTest, AWavPathOutsideTheStoreIsNeverDeleted) {
  const fs::path victim = root_ / "important.wav";
  std::ofstream{victim} << "keep me";
  RecordingMetadata r = seed("outside", now_ - days{40});
  const fs::path own_wav = testing::wav_file(r);
  r.wav_path = victim.string();
  ASSERT_TRUE(write_sidecar(own_wav, r));

  testing::LogCapture log;
  ASSERT_TRUE(sweep_old_audio(30, now_));
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN velno_lib::commands: sweep: delete failed "
                                                   "error=invalid configuration: refusing a wav_path outside the "
                                                   "recordings directory uuid=\"outside\""}));
}

TEST_F(SweepTest, FailuresOfOneDayOrOneFileDoNotStopTheSweep) {
  const RecordingMetadata stuck = seed("stuck", now_ - days{40});
  fs::remove(testing::wav_file(stuck));
  // A folder with content in the WAV's place makes the delete fail with an I/O error.
  fs::create_directories(testing::wav_file(stuck) / "x");  // a WAV that cannot be unlinked
  const RecordingMetadata unreadable_day = seed("other", now_ - days{50});
  // A folder named like a sidecar makes listing that day fail, so its recording is never reached
  // and keeps its WAV.
  fs::create_directories(testing::wav_file(unreadable_day).parent_path() / "broken.json");
  const RecordingMetadata fine = seed("fine", now_ - days{60});

  testing::LogCapture log;
  ASSERT_TRUE(sweep_old_audio(30, now_));
  EXPECT_FALSE(has_wav(fine));
  EXPECT_TRUE(has_wav(unreadable_day));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_THAT(lines[0], ::testing::StartsWith("WARN velno_lib::commands: sweep: delete failed error=I/O error: "));
  EXPECT_THAT(lines[0], ::testing::EndsWith(" uuid=\"stuck\""));
  EXPECT_THAT(lines[1],
              ::testing::StartsWith("WARN velno_lib::commands: sweep: failed to list date error=I/O error: "));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" date=\"2026-03-14\""));
  // Only "fine" was deleted, so wiped=1 after the two warnings.
  EXPECT_EQ(lines[2], "INFO velno_lib::commands: audio retention sweep complete wiped=1 retention_days=30");
}

// Neither a missing nor an empty store logs anything, through either entry point.
TEST_F(SweepTest, EmptyOrMissingStoreIsSilent) {
  testing::LogCapture log;
  ASSERT_TRUE(sweep_old_audio(30, now_));
  fs::create_directories(store());
  ASSERT_TRUE(sweep_old_audio(30, now_));
  run_retention_sweep(30, now_);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// The largest retention must not wrap the cutoff around: even a capture at the epoch keeps its
// audio.
TEST_F(SweepTest, TheLargestRetentionDeletesNothing) {
  const RecordingMetadata r = seed("a", testing::utc_time(1970, 1, 1));
  testing::LogCapture log;
  ASSERT_TRUE(sweep_old_audio(std::numeric_limits<std::uint32_t>::max(), now_));
  EXPECT_TRUE(has_wav(r));
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// With no active account the sweep returns a config error, and run_retention_sweep logs it with
// the day count and deletes nothing.
TEST_F(SweepTest, WithoutAnAccountTheTaskWarnsAndDeletesNothing) {
  const RecordingMetadata r = seed("a", now_ - days{40});
  set_active_account(std::nullopt);
  EXPECT_EQ(fmt_app_error(sweep_old_audio(30, now_).error()),
            "invalid configuration: no active account for user-scoped local storage");
  testing::LogCapture log;
  run_retention_sweep(30, now_);
  EXPECT_TRUE(has_wav(r));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN velno_lib: audio retention sweep failed "
                                                   "error=invalid configuration: no active account for user-scoped "
                                                   "local storage days=30"}));
}

}  // namespace
}  // namespace velno::audio
