/*
 * Checks the startup cleanup of one account's files: clean_account_leftovers deletes stale .tmp
 * files and repairs WAV captures killed before their header sizes were written. Anything that may
 * belong to a capture still under way, or that is not ours, is left alone. put seeds files with
 * chosen modification times relative to now_ and this run's start; leftover_before takes those two
 * times and gives the cutoff below which a file counts as left over. The sweep tests show
 * retention deleting killed captures by their file time with the same protection.
 */
#include "audio/leftovers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/retention.hpp"
#include "audio/storage.hpp"
#include "audio/streaming.hpp"
#include "audio/transform.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/recordings_fixture.hpp"
#include "fakes/temp_folder.hpp"

namespace velno::audio {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::minutes;

// Sets a file's modification time, to the second.
void set_modified(const fs::path& path, SystemTime at) {
  // Flooring to seconds matches what the repair test later reads back through regular_file_time.
  std::error_code error;
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::floor<std::chrono::seconds>(at)), error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

std::string read_all(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a capture killed mid-way leaves: our header with both sizes still zero, then samples.
std::string killed_capture(std::size_t sample_bytes) {
  // With no size given, both the RIFF and data sizes stay zero, as a capture killed before
  // finishing leaves them.
  const auto header = wav_header_16k_mono(std::nullopt);
  std::string bytes{header.begin(), header.end()};
  for (std::size_t i = 0; i < sample_bytes; ++i) bytes.push_back(static_cast<char>(i & 0x7F));
  return bytes;
}

class LeftoversTest : public testing::RecordingsFixture {
 protected:
  // Read once, so every file time and cutoff in a test refers to the same instant.
  const SystemTime now_ = SystemTime{std::chrono::system_clock::now()};
  // This run started a minute ago: what it wrote since may still be under way.
  const SystemTime started_ = now_ - minutes{1};
  // Notes sit beside the store, not inside it.
  fs::path notes() const { return store().parent_path() / "notes"; }
  fs::path day() const { return store() / "2026-05-03"; }
  // Creates parent folders, writes the bytes, then sets the time, so writing cannot disturb the
  // chosen time.
  fs::path put(const fs::path& path, const std::string& bytes, SystemTime modified) const {
    fs::create_directories(path.parent_path());
    std::ofstream{path, std::ios::binary} << bytes;
    set_modified(path, modified);
    return path;
  }
};

// 10-minute-old .tmp files go and a 5-second-old one stays; a non-.tmp file, a folder named .tmp,
// a symlink named .tmp and its target all stay.
TEST_F(LeftoversTest, StaleTemporariesGoAndEverythingElseStays) {
  const SystemTime old = now_ - minutes{10};
  const SystemTime fresh = now_ - std::chrono::seconds{5};
  const fs::path stale_note = put(notes() / "2026-05-03-10-00-abcd1234.md.tmp", "half a note", old);
  const fs::path fresh_note = put(notes() / "2026-05-03-10-01-abcd1235.md.tmp", "being saved", fresh);
  const fs::path note = put(notes() / "kept.md", "---\ncreated_at: x\n---\n", old);
  const fs::path stale_sidecar = put(day() / "a.json.tmp", "{", old);
  const fs::path sidecar = put(day() / "b.json", "{}", old);
  fs::create_directories(day() / "folder.tmp");
  // A link named like a temporary is not ours: neither it nor its target is touched.
  const fs::path target = put(root_ / "outside.tmp", "x", old);
  // Only on platforms where the fixture reports symlinks work.
  if (testing::kSymlinks) fs::create_symlink(target, notes() / "link.tmp");

  testing::LogCapture log;
  clean_account_leftovers(now_, started_);
  EXPECT_FALSE(fs::exists(stale_note));
  EXPECT_FALSE(fs::exists(stale_sidecar));
  for (const fs::path& kept : {fresh_note, note, sidecar, day() / "folder.tmp", target}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  if (testing::kSymlinks) {
    EXPECT_TRUE(fs::is_symlink(notes() / "link.tmp"));
  }
  // A second pass removes 0, showing the first pass already did all the work.
  EXPECT_EQ(remove_stale_temp_files(notes(), now_, started_), 0U) << "nothing is left to remove";
}

// The data size becomes the sample bytes rounded down to whole 16-bit samples: 3201 → 3200, i.e.
// 1600 samples, and the file is cut to header plus 3200, dropping the half sample.
TEST_F(LeftoversTest, AKilledCaptureGetsTheSizesItsLengthImplies) {
  struct Case {
    const char* name;
    std::size_t sample_bytes;
    std::uint32_t want_data;
  };
  for (const Case& c :
       {Case{"whole samples", 3200, 3200}, Case{"a half sample at the end", 3201, 3200}, Case{"no samples", 0, 0}}) {
    SCOPED_TRACE(c.name);
    const fs::path wav = put(day() / "killed.wav", killed_capture(c.sample_bytes), now_ - minutes{10});
    const auto before = WavReader::open(wav);
    ASSERT_TRUE(before) << before.error();
    // With a data size of zero the reader sees no samples until the repair.
    ASSERT_EQ(before->samples_on_disk(), 0U) << "as left, the audio reads as empty";

    clean_account_leftovers(now_, started_);
    auto reader = WavReader::open(wav);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->samples_on_disk(), c.want_data / 2);
    EXPECT_EQ(fs::file_size(wav), kWavHeaderBytes + c.want_data);
    const auto want_header = wav_header_16k_mono(c.want_data);
    EXPECT_EQ(read_all(wav).substr(0, kWavHeaderBytes), std::string(want_header.begin(), want_header.end()));
    EXPECT_EQ(regular_file_time(wav), std::chrono::floor<std::chrono::seconds>(now_ - minutes{10}))
        << "the file time still says when the capture last wrote";
    // A second repair reports false: the header already matches the length, so nothing is done.
    auto again = repair_orphaned_wav(wav);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "a repaired file is left as it is";
    // Removed so each case writes its own file fresh.
    fs::remove(wav);
  }
}

TEST_F(LeftoversTest, OnlyStaleOrphansOfOurWriterAreRepaired) {
  const std::string killed = killed_capture(320);
  const fs::path recent = put(day() / "recent.wav", killed, now_ - std::chrono::seconds{10});
  const fs::path with_sidecar = put(day() / "listed.wav", killed, now_ - minutes{10});
  put(day() / "listed.json", "{}", now_ - minutes{10});
  std::string foreign = killed;
  // Byte 22 is the channel count in a standard WAV header.
  foreign[22] = 2;  // two channels: not a header our capture writes
  const fs::path other = put(day() / "other.wav", foreign, now_ - minutes{10});

  // Files without a sidecar, in path order; with_sidecar is not listed, and the foreign file is
  // listed yet never repaired.
  EXPECT_EQ(orphaned_wavs(day()), (std::vector<fs::path>{other, recent}));
  clean_account_leftovers(now_, started_);
  EXPECT_EQ(read_all(recent), killed) << "may be the capture under way";
  EXPECT_EQ(read_all(with_sidecar), killed) << "a recording with a sidecar is not an orphan";
  EXPECT_EQ(read_all(other), foreign);
}

// A killed capture has no sidecar, so retention goes by file time: 31 days old is removed, 29 days
// kept, logging wiped=1.
TEST_F(LeftoversTest, TheSweepRemovesOrphansByTheirFileTime) {
  const SystemTime sweep_at = testing::utc_time(2026, 5, 3, 12);
  const fs::path old = put(day() / "old.wav", killed_capture(32), sweep_at - days{31});
  const fs::path young = put(day() / "young.wav", killed_capture(32), sweep_at - days{29});
  testing::LogCapture log;
  ASSERT_TRUE(sweep_old_audio(30, sweep_at));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO velno_lib::commands: audio retention sweep complete wiped=1 "
                                                   "retention_days=30"}));
}

// A capture killed just before the application was started again is younger than the age
// rule, but no capture of this run wrote it: the new run repairs it (and removes the
// interrupted saves) at once instead of leaving it for a later start.
TEST_F(LeftoversTest, WhatAnEarlierRunLeftIsALeftoverAtOnce) {
  // Restarted 5 s ago: leftover_before gives the restart time when it is later than now −
  // kLeftoverMinAge, else that age bound.
  const SystemTime restarted = now_ - std::chrono::seconds{5};
  const std::string killed = killed_capture(3200);
  // Written before the restart, so repaired despite its young age: 3200 bytes → 1600 samples.
  const fs::path before_restart = put(day() / "killed.wav", killed, now_ - std::chrono::seconds{20});
  // Written after the restart, so it may be the current capture and is untouched.
  const fs::path this_run = put(day() / "running.wav", killed, now_ - std::chrono::seconds{1});
  const fs::path temporary = put(notes() / "2026-05-03-10-00-abcd1234.md.tmp", "half", now_ - std::chrono::seconds{20});

  EXPECT_EQ(leftover_before(now_, restarted), restarted);
  EXPECT_EQ(leftover_before(now_, now_ - std::chrono::hours{1}), now_ - kLeftoverMinAge);
  clean_account_leftovers(now_, restarted);
  auto reader = WavReader::open(before_restart);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->samples_on_disk(), 1600U);
  EXPECT_EQ(read_all(this_run), killed) << "may be the capture under way";
  EXPECT_FALSE(fs::exists(temporary));
}

// The sweep counts a killed capture like a recording, by its file time, but never one that may
// still be written: even with a retention of 0 days.
TEST_F(LeftoversTest, TheSweepNeverTakesACaptureOfThisRunThatMayBeUnderWay) {
  // With zero-day retention every killed capture is past the age rule, so only the leftover cutoff
  // protects the newest; here it falls between 3 minutes and 10 seconds ago.
  const SystemTime restarted = now_ - minutes{5};
  struct Case {
    const char* name;
    SystemTime modified;
    bool swept;
  };
  const Case cases[] = {
      {"killed before this run", now_ - minutes{6}, true},
      {"left by this run over two minutes ago", now_ - minutes{3}, true},
      {"written by this run a moment ago", now_ - std::chrono::seconds{10}, false},
  };
  for (const Case& c : cases) put(day() / (std::string{c.name} + ".wav"), killed_capture(32), c.modified);
  testing::LogCapture log;
  // The third argument is this run's start, feeding the same cutoff as the repair.
  ASSERT_TRUE(sweep_old_audio(0, now_, restarted));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(day() / (std::string{c.name} + ".wav")), !c.swept);
  }
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO velno_lib::commands: audio retention sweep complete wiped=2 "
                                                   "retention_days=0"}));
}

}  // namespace
}  // namespace velno::audio
