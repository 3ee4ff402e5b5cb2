/*
 * Tests the capture callbacks that turn device buffers into a level reading and normalised mono
 * samples, plus device selection and stream opening. Each format callback gets a buffer for a
 * shared PipelineSlot. It stores the buffer's peak in the process-wide input level. When the slot
 * holds a pipeline and its lock is not poisoned, it also mixes frames to mono into the pipeline's
 * pending samples, which are converted and written as enough gather. Selection takes a device by
 * exact name or falls back to the system default with a warning. Opening builds, but does not
 * start, a stream for each format that has a callback.
 */
#include "audio/stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/level.hpp"
#include "fakes/fake_audio_input.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/temp_folder.hpp"

namespace velno::audio {
namespace {

using platform::SampleFormat;
using testing::FakeBuffer;
using testing::FakeDevice;
using Floats = std::vector<float>;
using Lines = std::vector<std::string>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The normalising factor as the capture defines it: the float nearest to 1/32767.
constexpr float kScale = 1.0F / 32767.0F;

// input_level() is shared by every test in the process, so the planted value lets a stale reading
// from an earlier test be told apart from one the callback just stored.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { input_level().store(-1.0F); }  // no callback ever writes -1
  void TearDown() override { input_level().store(0.0F); }

  /// A slot holding a capture pipeline at `rate` with `channels`; at 48 kHz a buffer shorter
  /// than one converter chunk stays pending, so the normalised samples can be read back.
  std::shared_ptr<PipelineSlot> pipeline_slot(std::uint32_t rate, std::uint16_t channels) {
    auto writer = create_wav_writer(folder_.path() / "capture.wav");
    auto resampler = create_stream_resampler(rate, channels);
    // EXPECT_TRUE rather than ASSERT_TRUE, since gtest's fatal ASSERT macros only compile in
    // functions returning void.
    EXPECT_TRUE(writer && resampler);
    // The slot wraps an engaged optional, so callbacks find a pipeline; a default-constructed
    // slot, as in the monitor test, is empty.
    return std::make_shared<PipelineSlot>(
        std::optional<StreamingPipeline>{std::in_place, std::move(*resampler), std::move(*writer), channels});
  }

  // Copies the pending samples while holding the slot lock; the double dereference requires that
  // the slot still holds a pipeline.
  static Floats pending_of(PipelineSlot& slot) { return (*slot.lock())->pending; }
  static float level() { return input_level().load(); }

  // gtest builds a new fixture object per test, so each test gets its own TempFolder to hold
  // capture.wav.
  testing::TempFolder folder_;
};

// Routes a FakeBuffer to the data callback for its alternative. Any other alternative throws, so a
// mistyped case fails instead of passing without running a callback.
void feed(PipelineSlot& slot, const FakeBuffer& buffer) {
  if (const auto* f = std::get_if<std::vector<float>>(&buffer)) return on_input_f32(slot, *f);
  if (const auto* u = std::get_if<std::vector<std::uint16_t>>(&buffer)) return on_input_u16(slot, *u);
  if (const auto* i = std::get_if<std::vector<std::int16_t>>(&buffer)) return on_input_i16(slot, *i);
  throw std::logic_error("no data callback for this buffer type");
}

// Floats compared exactly; a NaN matches a NaN.
void expect_same_floats(const Floats& got, const Floats& want) {
  // The ASSERT returns from this helper only, so the loop never reads past the shorter vector
  // while the calling test keeps running.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "sample " << i;
    } else {
      // Exact equality works because each expected value is built with the same float operations
      // in the same order; the three-channel case, for example, sums from 0 left to right before
      // scaling.
      EXPECT_EQ(got[i], want[i]) << "sample " << i;
    }
  }
}

// Each case feeds one buffer to a fresh 48 kHz pipeline, then checks the level (peak magnitude,
// capped at 1) and the pending mono samples. Integer samples are measured against 32768 for the
// level but scaled by kScale for the samples. For example, u16 49152 is 49152 - 32768 = 16384, so
// the level is 16384 / 32768 = 0.5 and the sample is 16384 * kScale.
TEST_F(StreamTest, EachFormatsLevelAndNormalisation) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    FakeBuffer buffer;
    float level;
    // The samples after mixing to mono; they stay pending because each buffer here is shorter than
    // one converter chunk.
    Floats pending;
  };
  // In the stereo case the five samples make two whole frames plus one left over. The level still
  // sees 0.9, but only (0.1, 0.2) and (0.3, 0.4) are mixed, each summed from zero and halved. With
  // three channels and two samples no frame is complete, so nothing is pending though the level is
  // 0.5.
  const std::vector<Case> cases = {
      {"f32 as it is", 1, Floats{0.25F, -0.75F, 0.0F}, 0.75F, {0.25F, -0.75F, 0.0F}},
      {"f32 NaN never wins the peak and is kept for the 16-bit rule", 1, Floats{kNaN, 0.5F}, 0.5F, {kNaN, 0.5F}},
      {"f32 beyond full scale gives 1", 1, Floats{-2.0F}, 1.0F, {-2.0F}},
      {"f32 infinity gives 1", 1, Floats{kInf}, 1.0F, {kInf}},
      {"f32 empty buffer", 1, Floats{}, 0.0F, {}},
      {"u16 zero is a full negative swing", 1, std::vector<std::uint16_t>{0}, 1.0F, {-32768.0F * kScale}},
      {"u16 midpoint is silence", 1, std::vector<std::uint16_t>{32768}, 0.0F, {0.0F}},
      {"u16 quarter above", 1, std::vector<std::uint16_t>{49152, 32768}, 0.5F, {16384.0F * kScale, 0.0F}},
      {"u16 top", 1, std::vector<std::uint16_t>{65535}, 32767.0F / 32768.0F, {32767.0F * kScale}},
      {"i16 minimum gives exactly 1", 1, std::vector<std::int16_t>{-32768}, 1.0F, {-32768.0F * kScale}},
      {"i16 half scale", 1, std::vector<std::int16_t>{16384}, 0.5F, {16384.0F * kScale}},
      {"i16 maximum", 1, std::vector<std::int16_t>{32767, -1}, 32767.0F / 32768.0F, {1.0F, -kScale}},
      {"i16 empty buffer", 1, std::vector<std::int16_t>{}, 0.0F, {}},
      {"stereo: level over all 5 samples, 2 frames, the fifth dropped",
       2,
       Floats{0.1F, 0.2F, 0.3F, 0.4F, 0.9F},
       0.9F,
       {(0.0F + 0.1F + 0.2F) * 0.5F, (0.0F + 0.3F + 0.4F) * 0.5F}},
      {"fewer samples than channels", 3, Floats{0.5F, -0.25F}, 0.5F, {}},
      {"three channels summed in order times 1/3",
       3,
       std::vector<std::int16_t>{100, 200, 300},
       300.0F / 32768.0F,
       {(0.0F + 100.0F * kScale + 200.0F * kScale + 300.0F * kScale) * (1.0F / 3.0F)}},
  };
  // Each case gets its own pipeline and writer from the fixture, so pending samples never carry
  // from one case into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 48 kHz keeps every buffer in the table shorter than a chunk, so all of its mixed samples can
    // be read back.
    const auto slot = pipeline_slot(48000, c.channels);
    feed(*slot, c.buffer);
    EXPECT_EQ(level(), c.level);
    expect_same_floats(pending_of(*slot), c.pending);
  }
}

// A u16 0 or an i16 -32768 normalises to a value just under -1, which the pending buffer keeps as
// it is. The later 16-bit conversion clamps it to -32767, so a full negative swing never wraps.
TEST_F(StreamTest, NegativeFullScaleNormalisesJustBelowMinusOne) {
  EXPECT_LT(-32768.0F * kScale, -1.0F);
  EXPECT_EQ(sample_to_i16(-32768.0F * kScale), -32767) << "the 16-bit rule limits it again";
}

// At 16 kHz mono no converter runs, so each buffer is converted and written in the same callback.
// After buffers of 4 and 1 samples nothing is pending and 4 + 1 = 5 samples are counted.
TEST_F(StreamTest, A16kMonoCaptureWritesEachBufferThroughAtOnce) {
  const auto slot = pipeline_slot(16000, 1);
  on_input_i16(*slot, std::vector<std::int16_t>{0, 1000, -32768, 32767});
  on_input_i16(*slot, std::vector<std::int16_t>{-5});
  auto guard = slot->lock();
  EXPECT_TRUE((*guard)->pending.empty());
  EXPECT_EQ((*guard)->samples_written, 5U);
}

// A default-constructed slot holds no pipeline. The callback still stores the level (u16 49152
// gives 0.5) and leaves the slot empty.
TEST_F(StreamTest, AMonitorSlotOnlyMovesTheLevel) {
  PipelineSlot empty;
  on_input_u16(empty, std::vector<std::uint16_t>{49152});
  EXPECT_EQ(level(), 0.5F);
  EXPECT_FALSE(empty.lock()->has_value());
}

// The test expects that leaving the scope by an exception while a guard is held poisons the slot's
// lock. Each later callback then logs one warning and skips the pipeline, yet still stores the
// level: 16384 gives 0.5, then 8192 gives 0.25. Empty pending shows that neither buffer was
// appended.
TEST_F(StreamTest, APoisonedSlotSkipsEveryBufferButTheLevelStillMoves) {
  const auto slot = pipeline_slot(48000, 1);
  try {
    auto guard = slot->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  // Capture starts after the poisoning, so only the callbacks' warnings are counted.
  testing::LogCapture log;
  on_input_i16(*slot, std::vector<std::int16_t>{16384});
  EXPECT_EQ(level(), 0.5F);
  on_input_i16(*slot, std::vector<std::int16_t>{8192});
  EXPECT_EQ(level(), 0.25F);
  const std::string warning =
      "WARN velno_lib::audio::stream: pipeline mutex poisoned during callback error=poisoned lock: another task "
      "failed inside";
  EXPECT_EQ(log.lines(), (Lines{warning, warning}));
  EXPECT_TRUE(pending_of(*slot).empty());
}

// Clearing the writer makes every write fail; each callback logs the error once and carries on. At
// 16 kHz mono each buffer is written at once, so a failure drops its samples: after 2 + 1 samples
// nothing is pending and samples_written stays 0.
TEST_F(StreamTest, AWriteFailureIsLoggedAndTheNextBufferIsProcessedAsUsual) {
  const auto slot = pipeline_slot(16000, 1);
  (*slot->lock())->writer.reset();  // as if finalized: every write fails
  testing::LogCapture log;
  on_input_i16(*slot, std::vector<std::int16_t>{1, 2});
  on_input_i16(*slot, std::vector<std::int16_t>{3});
  const std::string warning =
      "WARN velno_lib::audio::stream: streaming pipeline error error=unexpected: writer already finalized";
  EXPECT_EQ(log.lines(), (Lines{warning, warning}));
  auto guard = slot->lock();
  ASSERT_TRUE(guard->has_value()) << "the pipeline stays in its slot";
  EXPECT_TRUE((*guard)->pending.empty()) << "the failed buffers' samples are lost, not retried";
  EXPECT_EQ((*guard)->samples_written, 0U);
}

// The error callback logs the service's message unchanged after "error=".
TEST_F(StreamTest, TheErrorCallbackLogsTheServicesText) {
  testing::LogCapture log;
  on_stream_error("PulseAudio stream failed: Entity killed");
  EXPECT_EQ(log.lines(), (Lines{"WARN velno_lib::audio::stream: audio input stream error error=PulseAudio stream "
                                "failed: Entity killed"}));
}

// The label is the short upper-case name, except that i24 reports "Unknown" just like the
// catch-all other.
TEST(SampleFormatLabel, ShortNamesExceptI24) {
  struct Case {
    SampleFormat format;
    const char* label;
  };
  const Case cases[] = {{SampleFormat::i8, "I8"},   {SampleFormat::i16, "I16"}, {SampleFormat::i24, "Unknown"},
                        {SampleFormat::i32, "I32"}, {SampleFormat::i64, "I64"}, {SampleFormat::u8, "U8"},
                        {SampleFormat::u16, "U16"}, {SampleFormat::u32, "U32"}, {SampleFormat::u64, "U64"},
                        {SampleFormat::f32, "F32"}, {SampleFormat::f64, "F64"}, {SampleFormat::other, "Unknown"}};
  // The label is streamed into the failure message so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(sample_format_label(c.format), c.label) << c.label;
}

// ---- Device selection -----------------------------------------------------------------------

FakeDevice device(std::string name, std::uint32_t rate = 16000) {
  // Only the name and the default config's rate are set; every other field keeps FakeDevice's
  // defaults.
  FakeDevice d;
  d.name = std::move(name);
  d.config.sample_rate = rate;
  return d;
}

// Flattens a device to name and rate so cases can compare with ==. The rate tells apart the two
// devices named Twin.
struct Chosen {
  std::string name;
  std::uint32_t rate = 0;
  friend bool operator==(const Chosen&, const Chosen&) = default;
};

Chosen chosen(const platform::InputDevice& d) {
  // A name that cannot be read shows as "<unreadable>". value() throws if the selected device has
  // no default config, which fails the test.
  return Chosen{d.name().value_or("<unreadable>"), d.default_input_config().value().sample_rate};
}

// The default is list index 0, the 48 kHz USB mic. Matching is an exact comparison, so a different
// letter case or a trailing space misses and falls back with a warning that quotes the requested
// name. Of the two devices named Twin, the first (22050 Hz) wins. The device set up as "Bluetooth"
// cannot report its name, so asking for "Bluetooth" also falls back.
TEST(SelectInputDevice, ChoosesByExactNameElseFallsBackToTheDefaultWithAWarning) {
  const std::string fallback =
      "WARN velno_lib::audio::session: preferred input device not found; falling back to system default device=";
  struct Case {
    const char* name;
    std::optional<std::string> preferred;
    Chosen want;
    Lines log;
  };
  const std::vector<Case> cases = {
      {"no preferred name: the default, silently", std::nullopt, {"Micrófono USB", 48000}, {}},
      {"exact name", "Headset", {"Headset", 44100}, {}},
      {"the first of two devices with the name", "Twin", {"Twin", 22050}, {}},
      {"letter case differs", "headset", {"Micrófono USB", 48000}, {fallback + "\"headset\""}},
      {"no trimming", "Headset ", {"Micrófono USB", 48000}, {fallback + "\"Headset \""}},
      {"no device has it", "Bluetooth", {"Micrófono USB", 48000}, {fallback + "\"Bluetooth\""}},
  };
  testing::FakeAudioInput input;
  FakeDevice unreadable = device("Bluetooth");
  unreadable.name_error = "name gone";
  input.set_devices({device("Micrófono USB", 48000), unreadable, device("Headset", 44100), device("Twin", 22050),
                     device("Twin", 8000)},
                    0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    auto selected = select_input_device(input, c.preferred);
    // On failure the error is formatted into the message before the test stops.
    ASSERT_TRUE(selected) << fmt_app_error(selected.error());
    EXPECT_EQ(chosen(**selected), c.want);
    EXPECT_EQ(log.lines(), c.log);
  }
}

// When listing fails, selection returns the default device, here the same Mic, and logs one line
// whose text is not checked.
TEST(SelectInputDevice, AnUnreadableListFallsBackToTheDefault) {
  testing::FakeAudioInput input;
  input.set_devices({device("Mic")}, 0);
  input.fail_listing("connection lost");
  testing::LogCapture log;
  auto selected = select_input_device(input, "Mic");
  ASSERT_TRUE(selected);
  EXPECT_EQ((*selected)->name(), "Mic");
  EXPECT_EQ(log.lines().size(), 1U);
}

// Without a default device, both no preference and an unmatched name give a config error. A name
// that matches needs no default.
TEST(SelectInputDevice, NoDefaultDeviceIsAConfigError) {
  testing::FakeAudioInput input;
  input.set_devices({device("Mic")}, std::nullopt);
  for (const std::optional<std::string>& preferred : {std::optional<std::string>{}, std::optional<std::string>{"X"}}) {
    auto selected = select_input_device(input, preferred);
    ASSERT_FALSE(selected);
    EXPECT_EQ(selected.error(), AppError::config("no default input device available"));
  }
  EXPECT_EQ(select_input_device(input, "Mic").value()->name(), "Mic") << "a named device needs no default";
}

// ---- Opening ----------------------------------------------------------------------------------

TEST(OpenInputStream, RefusesEveryFormatWithoutADataCallback) {
  // Every format in the list lacks a data callback; f32, u16 and i16, which feed dispatches, are
  // not listed. The error text calls i24 "I24", though sample_format_label reports it as
  // "Unknown".
  struct Case {
    SampleFormat format;
    const char* name;
  };
  const Case cases[] = {{SampleFormat::i8, "I8"},   {SampleFormat::i24, "I24"}, {SampleFormat::i32, "I32"},
                        {SampleFormat::i64, "I64"}, {SampleFormat::u8, "U8"},   {SampleFormat::u32, "U32"},
                        {SampleFormat::u64, "U64"}, {SampleFormat::f64, "F64"}, {SampleFormat::other, "Unknown"}};
  testing::FakeAudioInput input;
  input.set_devices({device("Mic")});
  const auto mic = input.default_input_device();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = std::make_shared<PipelineSlot>();
    auto stream = open_input_stream(*mic, 1, 16000, c.format, slot);
    ASSERT_FALSE(stream);
    EXPECT_EQ(fmt_app_error(stream.error()), std::string{"unexpected: unsupported sample format: "} + c.name);
    // A use count of 1 means open_input_stream kept no copy of the shared_ptr after refusing, so
    // the test alone owns the slot.
    EXPECT_EQ(slot.use_count(), 1) << "the slot reference is released";
  }
  // No stream was built in the fake for any refused format.
  EXPECT_TRUE(input.streams().empty());
}

// The stream is built from the requested channels and rate, with the sample format recorded
// separately, and is not started by opening.
TEST(OpenInputStream, BuildsAnUnstartedStreamWithTheDevicesConfiguration) {
  testing::FakeAudioInput input;
  FakeDevice d = device("Mic");
  d.config = {.channels = 2, .sample_rate = 48000, .sample_format = SampleFormat::f32};
  input.set_devices({d});
  auto stream =
      open_input_stream(*input.default_input_device(), 2, 48000, SampleFormat::f32, std::make_shared<PipelineSlot>());
  ASSERT_TRUE(stream);
  const auto built = input.last_stream();
  EXPECT_EQ(built->config(), (platform::StreamConfig{.channels = 2, .sample_rate = 48000}));
  EXPECT_EQ(built->format(), SampleFormat::f32);
  EXPECT_FALSE(built->is_playing());
}

// A build error from the device comes back as an unexpected error: the service's message prefixed
// with "build_input_stream: ".
TEST(OpenInputStream, ABuildFailureCarriesTheServicesText) {
  testing::FakeAudioInput input;
  FakeDevice d = device("Mic");
  d.build_error = "pa_stream_connect_record: No such entity";
  input.set_devices({d});
  auto stream =
      open_input_stream(*input.default_input_device(), 1, 16000, SampleFormat::i16, std::make_shared<PipelineSlot>());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), AppError::unexpected("build_input_stream: pa_stream_connect_record: No such entity"));
}

}  // namespace
}  // namespace velno::audio
