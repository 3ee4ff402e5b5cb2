// The audio worker through AudioActor, on the scripted input service: the state table, the
// capture start's failures and what they leave on disk, the stop's result and sidecar, the
// level monitor and the release of an unfinished capture.
#include "audio/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/level.hpp"
#include "audio/storage.hpp"
#include "common/clock.hpp"
#include "common/file_ops.hpp"
#include "common/utf8.hpp"
#include "fakes/fake_audio_input.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/recordings_fixture.hpp"
#include "fakes/sha256_reference.hpp"
#include "fakes/temp_folder.hpp"
#include "runtime/runtime.hpp"

namespace velno::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SampleFormat;
using testing::FakeBuffer;
using testing::FakeDevice;
using Lines = std::vector<std::string>;
using I16 = std::vector<std::int16_t>;

constexpr auto kWaitLimit = 10s;  // only a broken worker takes this long

// Builds a scripted input device; the default mono 16 kHz i16 configuration is the one that
// records without a converter, and the accented default name is expected back unchanged in results
// and sidecars.
FakeDevice mic(std::string name = "Micrófono", platform::InputConfig config = {1, 16000, SampleFormat::i16}) {
  FakeDevice d;
  d.name = std::move(name);
  d.config = config;
  return d;
}

// Reads four bytes at the given offset as an unsigned value; the tests use offset 4 (the RIFF
// chunk size, file size minus 8) and offset 40 (the data chunk size). The caller must ensure at +
// 4 does not exceed the string's size.
std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);  // little-endian host
  return v;
}

// Reads every byte after the WAV header as a 16-bit sample, dropping an odd trailing byte; for
// example, 56 bytes give (56 - 44) / 2 = 6 samples. The caller passes at least a full header.
I16 samples_of(const std::string& wav) {
  I16 out((wav.size() - kWavHeaderBytes) / 2);
  std::memcpy(out.data(), wav.data() + kWavHeaderBytes, out.size() * 2);
  return out;
}

// Each test gets a fresh worker over the scripted input service, driven by the fixture's own
// clock, with callbacks that count capture changes and signal the worker's exit.
class AudioWorkerTest : public testing::RecordingsFixture {
 protected:
  // The level atomic is reached through input_level() rather than owned by the fixture, so it is
  // zeroed here and again in TearDown to keep one test's level from reaching the next.
  void SetUp() override {
    RecordingsFixture::SetUp();
    input_level().store(0.0F);
    // By default there is a single device, and it is the default.
    input_.set_devices({mic()});
    // The worker's time comes only from the fixture clock, so elapsed times move only through
    // advance(). on_exit fulfils the promise that end_worker waits on. The capture callback runs
    // on the worker thread, which is why both of its targets are atomics.
    auto actor = spawn_audio_worker(input_, AudioWorkerOptions{.now = [this] { return now(); },
                                                               .on_exit = [this] { worker_ended_.set_value(); },
                                                               .on_capture_change =
                                                                   [this](bool capturing) {
                                                                     capturing_told_ = capturing;
                                                                     ++capture_changes_;
                                                                   }});
    ASSERT_TRUE(actor);
    actor_ = std::move(*actor);
    ASSERT_EQ(status(), std::nullopt);  // the worker is up and has logged its first line
    log_.clear();
  }

  // The worker ends first, while the store still exists, so any capture it finalizes on exit is
  // written before the fixture removes its folders.
  void TearDown() override {
    end_worker();
    input_level().store(0.0F);
    RecordingsFixture::TearDown();
  }

  /// Drops the actor (the only sending end) and waits until the worker thread is done.
  void end_worker() {
    // A test that already called end_worker left actor_ null, so the call from TearDown does
    // nothing.
    if (!actor_) return;
    actor_.reset();
    // This is an ASSERT inside a void helper, so a failure returns only from this helper, not from
    // the test.
    ASSERT_EQ(worker_exit_.wait_for(kWaitLimit), std::future_status::ready);
  }

  // Runs the task on the runtime and blocks the test thread for up to kWaitLimit. On a timeout it
  // throws rather than hangs, and get() hands back the task's value.
  template <class T>
  T await(runtime::Task<T> task) {
    auto future = runtime_.spawn_future(std::move(task));
    if (future.wait_for(kWaitLimit) != std::future_status::ready) throw std::runtime_error("no reply from the worker");
    return future.get();
  }

  // Every capture in these tests asks for language "es". A nullopt device means the system
  // default.
  Result<Uuid> start(std::optional<std::string> device = std::nullopt) {
    return await(actor_->start("es", std::move(device)));
  }
  Result<RecordingResult> stop() { return await(actor_->stop()); }
  // Unwraps with value(), so a status request that gets no reply from the worker fails the test
  // through this call.
  std::optional<CaptureSnapshot> status() { return await(actor_->status()).value(); }
  Result<void> start_monitor(std::optional<std::string> device = std::nullopt) {
    return await(actor_->start_monitor(std::move(device)));
  }
  Result<void> stop_monitor() { return await(actor_->stop_monitor()); }

  // The clock is stored as a raw count in nanoseconds because the worker thread reads it while the
  // test thread advances it.
  MonotonicClock::time_point now() const { return MonotonicClock::time_point{MonotonicClock::duration{clock_.load()}}; }
  // For example, advance(1s + 999999us) adds 1,999,999,000 to the count.
  void advance(MonotonicClock::duration by) { clock_ += by.count(); }

  // The store folder joined with today's local date. Tests that use it assume the date does not
  // change between the start and the check.
  fs::path day_folder() const { return store() / today_local().value(); }
  // Lists regular files at any depth. When the store folder was never created it returns an empty
  // list, so start failures that create nothing can be checked without the iterator throwing.
  std::vector<fs::path> files_in_store() const {
    std::vector<fs::path> files;
    if (!fs::exists(store())) return files;
    for (const auto& entry : fs::recursive_directory_iterator(store())) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  testing::LogCapture log_;  // first in, last out: it outlives the worker's last line
  testing::FakeAudioInput input_;
  // Only the differences between readings matter to the tests; the starting value is simply
  // non-zero.
  std::atomic<MonotonicClock::rep> clock_{std::chrono::nanoseconds{5h}.count()};
  std::promise<void> worker_ended_;
  // The future is taken once, when the fixture is built, so end_worker can wait on it at any later
  // time.
  std::future<void> worker_exit_ = worker_ended_.get_future();
  std::atomic<int> capture_changes_{0};
  std::atomic<bool> capturing_told_{false};  // with the last change
  // Two worker threads let a test's await run while other tasks are in flight. The request tasks
  // run here, not on the worker thread.
  runtime::Runtime runtime_{
      runtime::Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .on_task_failure = {}}};
  // It is declared last so it is destroyed first, closing the channel before the runtime and the
  // exit promise are destroyed.
  std::shared_ptr<AudioActor> actor_;
};

// ---- Status and the state table ---------------------------------------------------------------

TEST_F(AudioWorkerTest, StatusIsAbsentWhileIdleAndTracksTheRunningCapture) {
  EXPECT_EQ(status(), std::nullopt);
  const Uuid uuid = start().value();
  EXPECT_EQ(status(), (CaptureSnapshot{uuid.to_string(), 0}));
  // 1,999,999 µs reads as 1999 ms, because the elapsed time is truncated, not rounded; one more
  // microsecond reaches 2000.
  advance(1s + 999999us);
  EXPECT_EQ(status(), (CaptureSnapshot{uuid.to_string(), 1999}));
  advance(1us);
  EXPECT_EQ(status()->elapsed_ms, 2000U);
  ASSERT_TRUE(stop());
  EXPECT_EQ(status(), std::nullopt);
}

// A refused start must not disturb anything: the running capture, the monitor and the log stay as
// they were.
TEST_F(AudioWorkerTest, AStartWhileRecordingFailsAndLeavesCaptureAndMonitorRunning) {
  const Uuid first = start().value();
  ASSERT_TRUE(start_monitor());
  log_.clear();

  const auto second = start();
  ASSERT_FALSE(second);
  EXPECT_EQ(fmt_app_error(second.error()), "invalid configuration: already recording — stop the current capture first");
  EXPECT_TRUE(log_.lines().empty()) << "nothing is logged";
  EXPECT_EQ(status()->uuid, first.to_string());
  // open_streams counts streams not yet released; streams() counts every stream ever built, so
  // both being 2 shows the refusal built nothing.
  EXPECT_EQ(input_.open_streams(), 2U) << "capture and monitor";
  EXPECT_EQ(input_.streams().size(), 2U) << "no stream was built for the refused start";
}

// The second loop pass and the check after a start/stop cycle show that stopping while idle gives
// the same error each time. fmt_app_error prefixes config errors with "invalid configuration: ".
TEST_F(AudioWorkerTest, AStopWhileIdleFailsTwiceTheSame) {
  for (int i = 0; i < 2; ++i) {
    const auto stopped = stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(fmt_app_error(stopped.error()), "invalid configuration: not recording — call start before stop");
  }
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  EXPECT_EQ(stop().error(), AppError::config("not recording — call start before stop"));
}

TEST_F(AudioWorkerTest, EachStartAndEndOfACaptureIsToldBeforeItsReply) {
  // value_or(false) turns an error into false as well, so a release that fails and one with
  // nothing to release look the same in the table.
  const auto release = [this] { return actor_->release_active_capture(kWaitLimit).value_or(false); };
  struct Step {
    const char* name;
    std::function<bool()> run;  // whether the request succeeded
    bool succeeds;
    int changes;     // told so far, once the reply is in
    bool capturing;  // what the last change told
  };
  // The rows share one worker and run in order, so each row's count is cumulative. Monitors,
  // status requests, refused starts and failed stops add nothing; only a start, a stop or a
  // release that succeeds does.
  const Step steps[] = {
      {"a stop while idle", [this] { return stop().has_value(); }, false, 0, false},
      {"a monitor", [this] { return start_monitor().has_value() && stop_monitor().has_value(); }, true, 0, false},
      {"a start", [this] { return start().has_value(); }, true, 1, true},
      {"a start while recording", [this] { return start().has_value(); }, false, 1, true},
      {"a status", [this] { return status().has_value(); }, true, 1, true},
      {"a stop", [this] { return stop().has_value(); }, true, 2, false},
      {"a start again", [this] { return start().has_value(); }, true, 3, true},
      {"a release", release, true, 4, false},
      {"a release with nothing to release", release, false, 4, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), step.succeeds);
    EXPECT_EQ(capture_changes_.load(), step.changes);
    EXPECT_EQ(capturing_told_.load(), step.capturing);
  }
  // Devices with no default index, so the next start fails before any capture exists.
  input_.set_devices({mic()}, std::nullopt);
  EXPECT_FALSE(start()) << "no default device";
  EXPECT_EQ(capture_changes_.load(), 4) << "a failed start changes nothing";
  input_.set_devices({mic()});
  ASSERT_TRUE(start());
  // The start just before this made the count 5; the capture the worker releases on its way out
  // makes it 6.
  end_worker();
  EXPECT_EQ(capture_changes_.load(), 6) << "the worker's end releases the capture";
  EXPECT_FALSE(capturing_told_.load());
}

// The capture and the monitor are separate streams on the same service. Here only the monitor's
// samples move the level: a peak of 16384 reads as exactly 0.5.
TEST_F(AudioWorkerTest, MonitorAndCaptureRunTogether) {
  ASSERT_TRUE(start());
  const auto capture = input_.last_stream();
  ASSERT_TRUE(start_monitor());
  const auto monitor = input_.last_stream();
  ASSERT_NE(capture, monitor);

  ASSERT_TRUE(monitor->deliver(I16{16384}));
  EXPECT_EQ(input_level().load(), 0.5F);
  ASSERT_TRUE(stop_monitor());
  EXPECT_TRUE(monitor->is_released());
  // stop_monitor zeroes the level even though the capture is still delivering.
  EXPECT_EQ(input_level().load(), 0.0F) << "reset even while a capture runs";
  EXPECT_FALSE(capture->is_released()) << "the recording goes on";

  ASSERT_TRUE(capture->deliver(I16{1, 2, 3}));
  const RecordingResult result = stop().value();
  EXPECT_EQ(result.samples_written, 3U);
}

// Stopping the capture releases only its own stream, and the monitor keeps driving the level;
// -16384 also reads as 0.5, so the sign does not matter.
TEST_F(AudioWorkerTest, TheCapturesStopLeavesTheMonitorAlone) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(start_monitor());
  const auto monitor = input_.last_stream();
  ASSERT_TRUE(stop());
  EXPECT_FALSE(monitor->is_released());
  ASSERT_TRUE(monitor->deliver(I16{-16384}));
  EXPECT_EQ(input_level().load(), 0.5F);
}

// After 8192 sets the level to 0.25, the start releases the monitor but keeps 0.25 until the
// capture's own samples arrive.
TEST_F(AudioWorkerTest, AStartReleasesTheMonitorAndTheLevelThenFollowsTheCapture) {
  ASSERT_TRUE(start_monitor());
  const auto monitor = input_.last_stream();
  ASSERT_TRUE(monitor->deliver(I16{8192}));
  ASSERT_TRUE(start());
  EXPECT_TRUE(monitor->is_released());
  EXPECT_EQ(input_level().load(), 0.25F) << "the start does not reset the level";
  ASSERT_TRUE(input_.last_stream()->deliver(I16{16384}));
  EXPECT_EQ(input_level().load(), 0.5F);
  ASSERT_TRUE(stop());
  EXPECT_EQ(input_level().load(), 0.0F);
}

// Starting a capture closes the monitor before the storage checks run, so even a start refused for
// lack of an account leaves no monitor. Unlike a failed monitor start, it does not reset the
// level.
TEST_F(AudioWorkerTest, AFailedStartStillEndsTheMonitor) {
  ASSERT_TRUE(start_monitor());
  const auto monitor = input_.last_stream();
  ASSERT_TRUE(monitor->deliver(I16{8192}));
  // Without an active account the user-scoped store cannot be resolved, so the start fails before
  // any folder is made.
  set_active_account(std::nullopt);

  const auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), AppError::config("no active account for user-scoped local storage"));
  EXPECT_TRUE(monitor->is_released());
  EXPECT_EQ(input_.open_streams(), 0U);
  EXPECT_EQ(input_level().load(), 0.25F) << "the level keeps the monitor's last value";
  EXPECT_FALSE(fs::exists(store())) << "nothing is created on disk";
  EXPECT_EQ(log_.lines().back(),
            "WARN velno_lib::audio::session: capture start failed error=invalid configuration: no active account "
            "for user-scoped local storage");
}

// ---- Start failures and what they leave -----------------------------------------------------

TEST_F(AudioWorkerTest, StartFailuresWithTheirErrorsAndWhatTheyLeaveOnDisk) {
  // The rows show the order of the start's steps. The device's default configuration is read
  // before any file exists; the WAV is created next; then the resampler's channel check, the
  // format check, the stream build and play follow, each leaving a header-only file.
  struct Case {
    const char* name;
    FakeDevice device;
    std::string error;
    bool header_only_wav;  // else nothing on disk
  };
  const auto with = [](platform::InputConfig config) { return mic("Mic", config); };
  FakeDevice no_config = mic();
  no_config.config_error = "source vanished";
  FakeDevice no_build = mic();
  no_build.build_error = "pa_stream_connect_record: No such entity";
  FakeDevice no_play = mic();
  no_play.play_error = "pa_stream_cork: Connection terminated";
  const std::vector<Case> cases = {
      {"no default configuration", no_config, "unexpected: default_input_config: source vanished", false},
      {"zero channels", with({0, 48000, SampleFormat::f32}),
       "invalid configuration: streaming resampler: source has zero channels", true},
      {"zero channels before an unsupported format", with({0, 48000, SampleFormat::i24}),
       "invalid configuration: streaming resampler: source has zero channels", true},
      {"signed 24-bit", with({1, 48000, SampleFormat::i24}), "unexpected: unsupported sample format: I24", true},
      {"signed 32-bit", with({2, 44100, SampleFormat::i32}), "unexpected: unsupported sample format: I32", true},
      {"unsigned 8-bit", with({1, 16000, SampleFormat::u8}), "unexpected: unsupported sample format: U8", true},
      {"64-bit float", with({1, 16000, SampleFormat::f64}), "unexpected: unsupported sample format: F64", true},
      {"a format without a name", with({1, 16000, SampleFormat::other}),
       "unexpected: unsupported sample format: Unknown", true},
      {"the service cannot build the stream", no_build,
       "unexpected: build_input_stream: pa_stream_connect_record: No such entity", true},
      {"the stream does not start", no_play, "unexpected: stream play: pa_stream_cork: Connection terminated", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is emptied before each row, so the file count belongs to that row alone.
    fs::remove_all(store());
    input_.set_devices({c.device});
    log_.clear();

    const auto started = start();
    ASSERT_FALSE(started);
    EXPECT_EQ(fmt_app_error(started.error()), c.error);
    EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::audio::session: capture start failed error=" + c.error}));
    EXPECT_EQ(status(), std::nullopt);
    EXPECT_EQ(input_.open_streams(), 0U);

    const auto files = files_in_store();
    if (c.header_only_wav) {
      ASSERT_EQ(files.size(), 1U);
      EXPECT_EQ(files[0].parent_path(), day_folder());
      EXPECT_EQ(files[0].extension(), ".wav");
      const std::string wav = testing::read_file(files[0]);
      ASSERT_EQ(wav.size(), kWavHeaderBytes) << "the header alone";
      // With no data, the RIFF size is 44 - 8 = 36 and the data size is 0.
      EXPECT_EQ(le32_at(wav, 4), 36U);
      EXPECT_EQ(le32_at(wav, 40), 0U);
    } else {
      EXPECT_TRUE(files.empty());
    }
  }
}

// This failure comes even before the store folder is created.
TEST_F(AudioWorkerTest, NoDefaultDeviceFailsBeforeAnythingIsCreated) {
  input_.set_devices({mic()}, std::nullopt);
  const auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), AppError::config("no default input device available"));
  EXPECT_FALSE(fs::exists(store()));
}

// Device names match exactly, with case: "auriculares" does not find "Auriculares", so the start
// falls back to the default at index 0 and logs the name it was asked for.
TEST_F(AudioWorkerTest, APreferredDeviceIsUsedAndAMissingOneFallsBackWithAWarning) {
  input_.set_devices({mic("Integrado"), mic("Auriculares")}, 0);
  ASSERT_TRUE(start("Auriculares"));
  EXPECT_EQ(input_.last_stream()->device_index(), 1U);
  EXPECT_EQ(stop().value().device_name, "Auriculares");

  log_.clear();
  ASSERT_TRUE(start("auriculares"));
  EXPECT_EQ(input_.last_stream()->device_index(), 0U);
  EXPECT_EQ(log_.lines().front(),
            "WARN velno_lib::audio::session: preferred input device not found; falling back to system default "
            "device=\"auriculares\"");
  EXPECT_EQ(stop().value().device_name, "Integrado");
}

// A device whose name cannot be read is recorded as "unknown" in both the stop's result and the
// sidecar.
TEST_F(AudioWorkerTest, ADeviceWhoseNameCannotBeReadRecordsAsUnknown) {
  FakeDevice nameless = mic();
  nameless.name_error = "no description";
  input_.set_devices({nameless});
  ASSERT_TRUE(start());
  const RecordingResult result = stop().value();
  EXPECT_EQ(result.device_name, "unknown");
  EXPECT_EQ(find_recording(result.uuid).value().device_name, "unknown");
}

// ---- Start and stop results ---------------------------------------------------------------------

TEST_F(AudioWorkerTest, A16kMonoCaptureStoresExactlyTheSamplesDeliveredWithTheirHash) {
  const Uuid uuid = start().value();
  const auto stream = input_.last_stream();
  EXPECT_TRUE(stream->is_playing());
  EXPECT_EQ(stream->config(), (platform::StreamConfig{.channels = 1, .sample_rate = 16000}));
  ASSERT_TRUE(stream->deliver(I16{0, 1000, -1000, 32767}));
  ASSERT_TRUE(stream->deliver(I16{-32768, 5}));
  // 2,345,678 µs gives duration_ms 2345, the same truncation as status.
  advance(2345678us);

  const RecordingResult result = stop().value();
  // The stop answers before it releases the stream; the worker's next request waits for that.
  EXPECT_EQ(status(), std::nullopt);
  EXPECT_TRUE(stream->is_released());

  const fs::path wav = day_folder() / (uuid.to_string() + ".wav");
  const std::string bytes = testing::read_file(wav);
  EXPECT_EQ(result.uuid, uuid.to_string());
  EXPECT_EQ(result.path, wav.string());
  EXPECT_EQ(result.sidecar_path, (day_folder() / (uuid.to_string() + ".json")).string());
  EXPECT_EQ(result.duration_ms, 2345U);
  EXPECT_EQ(result.sample_rate, 16000U);
  EXPECT_EQ(result.channels, 1U);
  EXPECT_EQ(result.samples_written, 6U);
  // 44 header bytes plus 2 bytes for each of the 6 samples gives 56.
  EXPECT_EQ(result.bytes_written, 44U + 2U * 6U);
  EXPECT_EQ(result.bytes_written, bytes.size());
  EXPECT_EQ(result.device_name, "Micrófono");
  EXPECT_EQ(result.wav_sha256, testing::sha256_hex(bytes));
  EXPECT_EQ(le32_at(bytes, 40), 12U);
  // Each sample × (1/32767) then × 32767, truncated: the 16-bit rule, not a copy.
  I16 expected;
  for (std::int16_t v : I16{0, 1000, -1000, 32767, -32768, 5}) {
    expected.push_back(sample_to_i16(static_cast<float>(v) * (1.0F / 32767.0F)));
  }
  EXPECT_EQ(samples_of(bytes), expected);
  // The most negative input comes back as -32767: -32768 × (1/32767) lies just past -1, and the
  // conversion returns it as -32767 rather than -32768.
  EXPECT_EQ(samples_of(bytes)[4], -32767);
}

// A 48 kHz stereo float source is stored as 16 kHz mono. The sidecar keeps the stored rate and
// channels but the source's sample format, and its status starts as pending.
TEST_F(AudioWorkerTest, TheStopWritesThePendingSidecar) {
  input_.set_devices({mic("Estéreo", {2, 48000, SampleFormat::f32})});
  const std::string before = now_rfc3339().value();
  const Uuid uuid = start().value();
  const std::string after = now_rfc3339().value();
  // 2 × 4800 floats are 4800 stereo frames, 0.1 s at 48 kHz, which matches the 100 ms advance.
  ASSERT_TRUE(input_.last_stream()->deliver(std::vector<float>(2 * 4800, 0.25F)));
  advance(100ms);
  const RecordingResult result = stop().value();

  RecordingMetadata want;
  want.version = 1;
  want.uuid = uuid.to_string();
  want.wav_path = result.path;
  want.wav_sha256 = result.wav_sha256;
  want.device_name = "Estéreo";
  want.sample_rate = 16000;
  want.channels = 1;
  want.sample_format = "F32";
  want.duration_ms = 100;
  want.samples_written = result.samples_written;
  want.bytes_written = result.bytes_written;
  want.language = "es";
  want.status = RecordingStatus::pending;
  RecordingMetadata got = find_recording(uuid.to_string()).value();
  // Both bounds are strings from the same formatter as captured_at, and the checks compare them as
  // text.
  EXPECT_GE(got.captured_at, before);
  EXPECT_LE(got.captured_at, after);
  want.captured_at = got.captured_at;
  EXPECT_EQ(got, want);
  // 4,800 frames at 48 kHz, padded to whole chunks and flushed: about a third of them.
  EXPECT_GE(result.samples_written, 1600U);
  EXPECT_EQ(result.bytes_written, 44U + 2U * result.samples_written);
  for (const auto& entry : fs::directory_iterator{file_ops::path_from_text(result.path).value().parent_path()}) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary is left";
  }
}

// The rows differ in whether the start sets up a converter. With one, a stop straight after the
// start still writes samples from the flush, even though nothing was delivered. Without one,
// nothing was delivered and nothing is written.
TEST_F(AudioWorkerTest, AStopRightAfterTheStartStillFlushesTheConverter) {
  struct Case {
    const char* name;
    platform::InputConfig config;
    bool converter;
  };
  const Case cases[] = {{"48 kHz float", {1, 48000, SampleFormat::f32}, true},
                        {"44.1 kHz stereo", {2, 44100, SampleFormat::i16}, true},
                        {"16 kHz mono, no converter", {1, 16000, SampleFormat::i16}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_.set_devices({mic("Mic", c.config)});
    ASSERT_TRUE(start());
    const RecordingResult result = stop().value();
    if (c.converter) {
      EXPECT_GT(result.samples_written, 0U);
    } else {
      EXPECT_EQ(result.samples_written, 0U);
    }
    EXPECT_EQ(result.bytes_written, 44U + 2U * result.samples_written);
    // The size on disk must equal the reported bytes_written, so the header and the data are
    // complete once the stop replies.
    EXPECT_EQ(fs::file_size(file_ops::path_from_text(result.path).value()), result.bytes_written);
  }
}

// The start logs two lines, stream opened and then started. The path appears in debug-quoted form,
// built here with the same helpers the worker would use.
TEST_F(AudioWorkerTest, TheStartAndStopLogTheirLines) {
  input_.set_devices({mic("Mic", {2, 48000, SampleFormat::f32})});
  const std::string uuid = start().value().to_string();
  const fs::path wav = day_folder() / (uuid + ".wav");
  EXPECT_EQ(log_.lines(),
            (Lines{"INFO velno_lib::audio::session: capture stream opened (streaming resample enabled) "
                   "device=\"Mic\" source_sample_rate=48000 source_channels=2 target_sample_rate=16000 "
                   "target_channels=1 sample_format=\"F32\" path=" +
                       utf8::debug_quoted(file_ops::path_text(wav)),
                   "INFO velno_lib::audio::session: capture started uuid=\"" + uuid + "\" device=\"Mic\""}));
  log_.clear();
  advance(1500ms);
  const RecordingResult r = stop().value();
  // The stop's line reports the source rate and channels alongside the stored counts and the hash.
  EXPECT_EQ(log_.lines(), (Lines{"INFO velno_lib::audio::session: capture finalized (already 16 kHz mono on disk) "
                                 "uuid=\"" +
                                 uuid + "\" duration_ms=1500 samples_written=" + std::to_string(r.samples_written) +
                                 " bytes_written=" + std::to_string(r.bytes_written) +
                                 " source_sample_rate=48000 source_channels=2 sha256=\"" + r.wav_sha256 + "\""}));
}

// A stream error is only logged. The capture stays open, the fake accepts no further data, and the
// stop writes the 3 samples from before: 44 + 2 × 3 = 50 bytes.
TEST_F(AudioWorkerTest, AStreamFailureKeepsTheCaptureOpenWithWhatArrivedBefore) {
  ASSERT_TRUE(start());
  const auto stream = input_.last_stream();
  ASSERT_TRUE(stream->deliver(I16{7, 8, 9}));
  ASSERT_TRUE(stream->fail("PulseAudio stream failed: Entity killed"));
  EXPECT_FALSE(stream->deliver(I16{1})) << "no data after the error";
  EXPECT_TRUE(
      log_.contains("WARN velno_lib::audio::stream: audio input stream error error=PulseAudio stream "
                    "failed: Entity killed"));
  ASSERT_NE(status(), std::nullopt);
  const RecordingResult result = stop().value();
  EXPECT_EQ(result.samples_written, 3U);
  EXPECT_EQ(result.bytes_written, 50U);
}

TEST_F(AudioWorkerTest, ACaptureOverMidnightStaysInItsStartingDay) {
  // The day folder is fixed at the start; nothing at the stop reads the date again.
  const std::string uuid = start().value().to_string();
  const fs::path wav = day_folder() / (uuid + ".wav");
  // The offset changes after the start and before the stop.
  set_local_offset(LocalOffset{23 * 3600});  // the local date moves on (for most of the day)
  const RecordingResult result = stop().value();
  EXPECT_EQ(result.path, wav.string());
  EXPECT_TRUE(fs::exists(sidecar_path_for(wav)));
}

// The request is sent straight on the channel and its reply receiver is dropped at once. The
// worker handles requests in order, so the status that follows sees the capture already running.
TEST_F(AudioWorkerTest, ACallerThatGoesAwayDoesNotUndoItsStart) {
  auto channel = runtime::oneshot<Result<Uuid>>();
  ASSERT_TRUE(actor_->send(StartRequest{"es", std::nullopt, std::move(channel.sender)}));
  { auto gone = std::move(channel.receiver); }
  const auto snapshot = status();  // served after the start
  ASSERT_NE(snapshot, std::nullopt);
  const RecordingResult result = stop().value();
  EXPECT_EQ(result.uuid, snapshot->uuid);
}

// ---- Devices and the monitor ------------------------------------------------------------------

TEST_F(AudioWorkerTest, ListsDevicesInTheServicesOrderMarkingTheDefaultByName) {
  FakeDevice unreadable = mic("Roto");
  unreadable.name_error = "gone";
  struct Case {
    const char* name;
    std::vector<FakeDevice> devices;
    std::optional<std::size_t> default_index;
    std::vector<AudioDevice> want;
  };
  const std::vector<Case> cases = {
      {"no devices", {}, std::nullopt, {}},
      {"the default", {mic("A"), mic("B")}, 1, {{"A", false}, {"B", true}}},
      {"no default", {mic("A"), mic("B")}, std::nullopt, {{"A", false}, {"B", false}}},
      {"two devices with the default's name",
       {mic("A"), mic("B"), mic("A")},
       2,
       {{"A", true}, {"B", false}, {"A", true}}},
      {"an unreadable name is left out", {mic("A"), unreadable}, 0, {{"A", true}}},
      {"the default's name unreadable", {mic("A"), unreadable}, 1, {{"A", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_.set_devices(c.devices, c.default_index);
    EXPECT_EQ(await(actor_->list_devices()).value(), c.want);
    // Each listing must release every device handle it opened, whatever the row.
    EXPECT_EQ(input_.live_device_handles(), 0U) << "every handle is released";
  }
  // A failure of the listing itself comes back as an unexpected error carrying the service's text.
  input_.fail_listing("connection lost");
  EXPECT_EQ(await(actor_->list_devices()).error(), AppError::unexpected("input_devices: connection lost"));
}

// A second start_monitor releases the first stream and zeroes the level before it opens the new
// one. With no name given, the log line shows None.
TEST_F(AudioWorkerTest, AMonitorOnlyMovesTheLevelAndASecondOneReplacesTheFirst) {
  ASSERT_TRUE(start_monitor());
  const auto first = input_.last_stream();
  ASSERT_TRUE(first->deliver(I16{16384}));
  EXPECT_EQ(input_level().load(), 0.5F);

  ASSERT_TRUE(start_monitor());
  EXPECT_TRUE(first->is_released());
  EXPECT_EQ(input_level().load(), 0.0F) << "reset before the second opens";
  ASSERT_TRUE(stop_monitor());
  EXPECT_EQ(input_.open_streams(), 0U);
  EXPECT_TRUE(files_in_store().empty()) << "a monitor records nothing";
  EXPECT_EQ(log_.lines(), (Lines{"INFO velno_lib::audio::session: input monitor started device=None",
                                 "INFO velno_lib::audio::session: input monitor started device=None"}));
}

// An unknown name falls back to the default at index 1. The warning and the started line both keep
// the name that was asked for.
TEST_F(AudioWorkerTest, AMonitorWithAnUnknownNameOpensTheDefault) {
  input_.set_devices({mic("Integrado"), mic("USB")}, 1);
  ASSERT_TRUE(start_monitor("Bluetooth"));
  EXPECT_EQ(input_.last_stream()->device_index(), 1U);
  EXPECT_EQ(log_.lines(),
            (Lines{"WARN velno_lib::audio::session: preferred input device not found; falling back to system default "
                   "device=\"Bluetooth\"",
                   "INFO velno_lib::audio::session: input monitor started device=\"Bluetooth\""}));
}

// A failed monitor start has already released the previous monitor and zeroed the level, so
// nothing is left open and the level is not stale.
TEST_F(AudioWorkerTest, AFailedMonitorStartLeavesNoMonitorAndTheLevelAtZero) {
  FakeDevice bad = mic("Raro", {1, 48000, SampleFormat::i24});
  input_.set_devices({mic("Bueno"), bad}, 0);
  ASSERT_TRUE(start_monitor());
  const auto first = input_.last_stream();
  ASSERT_TRUE(first->deliver(I16{16384}));
  log_.clear();

  const auto started = start_monitor("Raro");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), AppError::unexpected("unsupported sample format: I24"));
  EXPECT_TRUE(first->is_released());
  EXPECT_EQ(input_.open_streams(), 0U);
  EXPECT_EQ(input_level().load(), 0.0F);
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::audio::session: input monitor start failed "
                                 "error=unexpected: unsupported sample format: I24"}));

  struct Case {
    const char* name;
    FakeDevice device;
    std::optional<std::size_t> default_index;
    AppError error;
  };
  FakeDevice no_config = mic();
  no_config.config_error = "gone";
  FakeDevice no_play = mic();
  no_play.play_error = "corked";
  FakeDevice no_build = mic();
  no_build.build_error = "refused";
  // The monitor's play error says "monitor stream play", where the capture's says "stream play";
  // the other texts match the capture's.
  const std::vector<Case> cases = {
      {"no default device", mic(), std::nullopt, AppError::config("no default input device available")},
      {"no configuration", no_config, 0, AppError::unexpected("default_input_config: gone")},
      {"not buildable", no_build, 0, AppError::unexpected("build_input_stream: refused")},
      {"does not start", no_play, 0, AppError::unexpected("monitor stream play: corked")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_.set_devices({c.device}, c.default_index);
    EXPECT_EQ(start_monitor().error(), c.error);
    EXPECT_EQ(input_.open_streams(), 0U);
  }
}

// stop_monitor succeeds with no monitor open and still zeroes the level.
TEST_F(AudioWorkerTest, StopMonitorWithoutAMonitorStillResetsTheLevel) {
  input_level().store(0.75F);
  ASSERT_TRUE(stop_monitor());
  EXPECT_EQ(input_level().load(), 0.0F);
}

// ---- Unfinished captures ------------------------------------------------------------------------

TEST_F(AudioWorkerTest, ReleasingTheActiveCaptureFinalizesTheWavWithoutASidecar) {
  // With no capture running, the release returns false, not an error.
  EXPECT_EQ(actor_->release_active_capture(1s), false) << "nothing to release";
  ASSERT_TRUE(start_monitor());
  // The devices change after the first monitor opened, so the capture and the second monitor use a
  // 48 kHz float source.
  input_.set_devices({mic("Mic", {1, 48000, SampleFormat::f32})});
  const std::string uuid = start().value().to_string();
  ASSERT_TRUE(start_monitor());  // a monitor opened while recording
  // Streams in build order: index 0 is the first monitor, released by the start; index 1 is the
  // capture; index 2 is the monitor opened while recording.
  const auto capture = input_.streams()[1];
  ASSERT_TRUE(capture->deliver(std::vector<float>(3 * 1024, 0.5F)));  // three whole chunks: written now
  ASSERT_TRUE(capture->deliver(std::vector<float>(100, 0.5F)));       // pending: dropped
  ASSERT_TRUE(input_.last_stream()->deliver(std::vector<float>{0.25F}));

  // Unlike a stop, the release writes no sidecar and does not flush the converter, so the 100
  // pending frames are lost. It also leaves the monitor and the level alone, and the next stop
  // finds nothing recording.
  EXPECT_EQ(actor_->release_active_capture(1s), true);
  EXPECT_TRUE(capture->is_released());
  EXPECT_FALSE(input_.last_stream()->is_released()) << "the monitor stays";
  EXPECT_EQ(input_level().load(), 0.25F) << "the level is left alone";
  EXPECT_EQ(status(), std::nullopt);
  EXPECT_EQ(stop().error(), AppError::config("not recording — call start before stop"));

  const fs::path wav = day_folder() / (uuid + ".wav");
  const std::string bytes = testing::read_file(wav);
  ASSERT_GT(bytes.size(), kWavHeaderBytes);
  // Both sizes are patched from the bytes actually written: data = size - 44 and RIFF = size - 8.
  EXPECT_EQ(le32_at(bytes, 40), bytes.size() - kWavHeaderBytes) << "the header holds the real size";
  EXPECT_EQ(le32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(files_in_store(), std::vector<fs::path>{wav}) << "no sidecar";
}

// Closing the channel makes the worker release the monitor and the capture and finalize the WAV
// without a sidecar.
TEST_F(AudioWorkerTest, TheWorkersEndReleasesMonitorAndCaptureAndFinalizesTheWav) {
  const std::string uuid = start().value().to_string();
  const auto capture = input_.last_stream();
  // 5000 samples of value 100; at 16 kHz mono they are stored one for one, so the data is 5000 × 2
  // = 10000 bytes.
  ASSERT_TRUE(capture->deliver(I16(5000, 100)));
  ASSERT_TRUE(start_monitor());
  const auto monitor = input_.last_stream();

  end_worker();
  EXPECT_TRUE(capture->is_released());
  EXPECT_TRUE(monitor->is_released());
  const std::string bytes = testing::read_file(day_folder() / (uuid + ".wav"));
  EXPECT_EQ(bytes.size(), 44U + 10000U);
  EXPECT_EQ(le32_at(bytes, 40), 10000U);
  EXPECT_EQ(files_in_store().size(), 1U) << "no sidecar";
  EXPECT_EQ(log_.lines().back(), "INFO velno_lib::audio::session: audio worker thread exiting (channel closed)");
}

// ---- The channel without a worker -----------------------------------------------------------------

class AudioActorTest : public ::testing::Test {
 protected:
  template <class T>
  T await(runtime::Task<T> task) {
    auto future = runtime_.spawn_future(std::move(task));
    if (future.wait_for(kWaitLimit) != std::future_status::ready) throw std::runtime_error("no reply");
    return future.get();
  }
  runtime::Runtime runtime_{
      runtime::Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .on_task_failure = {}}};
};

// Once the receiver is dropped, every operation gets the same error. release_active_capture
// returns its Result directly rather than as a task.
TEST_F(AudioActorTest, EveryOperationFailsOnceTheWorkerIsGone) {
  RequestChannel channel = make_request_channel();
  AudioActor actor{std::move(channel.sender)};
  { RequestReceiver gone = std::move(channel.receiver); }
  const AppError disconnected = AppError::unexpected("audio worker disconnected");
  EXPECT_EQ(await(actor.start("es", std::nullopt)).error(), disconnected);
  EXPECT_EQ(await(actor.stop()).error(), disconnected);
  EXPECT_EQ(await(actor.status()).error(), disconnected);
  EXPECT_EQ(await(actor.list_devices()).error(), disconnected);
  EXPECT_EQ(await(actor.start_monitor("Mic")).error(), disconnected);
  EXPECT_EQ(await(actor.stop_monitor()).error(), disconnected);
  EXPECT_EQ(actor.release_active_capture(1s).error(), disconnected);
}

// Turns a task with any result type into its error alone, so one table can hold every operation.
template <class T>
runtime::Task<std::optional<AppError>> error_of(runtime::Task<Result<T>> task) {
  Result<T> outcome = co_await std::move(task);
  if (outcome) co_return std::nullopt;
  co_return outcome.error();
}

TEST_F(AudioActorTest, ARequestDroppedUnansweredGivesEachOperationsText) {
  struct Case {
    const char* text;
    std::function<runtime::Task<std::optional<AppError>>(AudioActor&)> call;
  };
  const std::vector<Case> cases = {
      {"audio worker dropped start reply", [](AudioActor& a) { return error_of(a.start("es", std::nullopt)); }},
      {"audio worker dropped stop reply", [](AudioActor& a) { return error_of(a.stop()); }},
      {"audio worker dropped status reply", [](AudioActor& a) { return error_of(a.status()); }},
      {"audio worker dropped list-devices reply", [](AudioActor& a) { return error_of(a.list_devices()); }},
      {"audio worker dropped start-monitor reply", [](AudioActor& a) { return error_of(a.start_monitor({})); }},
      {"audio worker dropped stop-monitor reply", [](AudioActor& a) { return error_of(a.stop_monitor()); }},
  };
  // Each row uses a fresh channel. The call runs on the runtime while the test thread takes its
  // request and destroys it without replying, and the call then reports its own operation's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RequestChannel channel = make_request_channel();
    AudioActor actor{std::move(channel.sender)};
    auto error = runtime_.spawn_future(c.call(actor));
    // This blocks until the spawned call has sent its request.
    auto request = channel.receiver.receive();  // taken, then dropped unanswered
    ASSERT_TRUE(request);
    request.reset();
    ASSERT_EQ(error.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(error.get(), AppError::unexpected(c.text));
  }
}

// Nothing ever takes the request, so the release waits the full 20 ms and puts the timeout, in
// milliseconds, in its error.
TEST_F(AudioActorTest, AReleaseThatTheWorkerDoesNotReachInTimeIsAnError) {
  RequestChannel channel = make_request_channel();
  AudioActor actor{std::move(channel.sender)};
  EXPECT_EQ(actor.release_active_capture(20ms).error(),
            AppError::unexpected("audio worker did not release the active capture within 20 ms"));
}

// The copy is a second sender. The request queued through it is still delivered after both senders
// are gone, and only the next receive reports the channel closed.
TEST(RequestChannel, ClosesOnlyWhenEmptyAndEverySenderIsGone) {
  RequestChannel channel = make_request_channel();
  auto second = std::make_optional<RequestSender>(channel.sender);
  auto reply = runtime::oneshot<std::monostate>();
  ASSERT_TRUE(second->send(StopMonitorRequest{std::move(reply.sender)}));
  { RequestSender gone = std::move(channel.sender); }
  second.reset();
  EXPECT_TRUE(channel.receiver.receive().has_value()) << "the queued request comes first";
  EXPECT_FALSE(channel.receiver.receive().has_value());
}

// The failed send returns the request itself as its error, so the caller gets it back.
TEST(RequestChannel, ASendAfterTheReceiverIsGoneHandsTheRequestBack) {
  RequestChannel channel = make_request_channel();
  { RequestReceiver gone = std::move(channel.receiver); }
  auto reply = runtime::oneshot<bool>();
  auto sent = channel.sender.send(ReleaseCaptureRequest{std::move(reply.sender)});
  ASSERT_FALSE(sent);
  EXPECT_TRUE(std::holds_alternative<ReleaseCaptureRequest>(sent.error()));
}

// The result is seconds × 1000 plus whole milliseconds of the nanoseconds, saturating at the
// largest 64-bit value. That value, 18,446,744,073,709,551,615, is max / 1000 × 1000 plus 615, so
// 615,000,000 ns reaches it exactly and 616,000,000 ns would overflow. Negative durations give 0,
// and 1,999,999 µs gives 1999.
TEST(ElapsedMillis, WholeSecondsAndMillisecondsOfTheRestSaturating) {
  EXPECT_EQ(millis_from_parts(0, 999'999), 0U);
  EXPECT_EQ(millis_from_parts(2, 345'678'901), 2345U);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(millis_from_parts(max / 1000, 0), max / 1000 * 1000);
  EXPECT_EQ(millis_from_parts(max / 1000, 615'000'000), max) << "exactly the largest value";
  EXPECT_EQ(millis_from_parts(max / 1000, 616'000'000), max);
  EXPECT_EQ(millis_from_parts(max / 1000 + 1, 0), max);
  EXPECT_EQ(millis_from_parts(max, 999'999'999), 18'446'744'073'709'551'615U);
  EXPECT_EQ(elapsed_millis(-5ms), 0U);
  EXPECT_EQ(elapsed_millis(1999999us), 1999U);
}

}  // namespace
}  // namespace velno::audio
