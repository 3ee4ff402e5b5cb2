/*
 * Tests the streaming path that turns mono float samples into a 16 kHz mono 16-bit WAV file. A
 * pipeline holds a resampler chosen by source rate and channel count, a WavWriter, a pending float
 * buffer and a count of written samples. drain_pipeline_to_i16 converts whole chunks from pending,
 * at most 64 per call, and write_i16_samples appends the result. finish_pipeline converts the rest
 * as a zero-padded partial chunk plus a zero flush chunk, then finalizes the header. The writer
 * buffers bytes and keeps both header sizes zero until it is finalized or destroyed.
 */
#include "audio/streaming.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velno::audio {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
// The converter's input chunk size in frames; the inputs below are sized as multiples of it plus
// remainders.
constexpr std::size_t kN = dsp::kChunkFrames;

Bytes read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return Bytes{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

std::uint32_t le32_at(const Bytes& bytes, std::size_t at) {
  // Reads a little-endian 32-bit value. The top byte is widened to uint32 before the shift by 24,
  // because the other bytes are promoted to int, where a high bit shifted into the sign would
  // overflow.
  return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8U) | (bytes[at + 2] << 16U)) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24U);
}

std::vector<std::int16_t> samples_of(const Bytes& wav) {
  // The count is payload bytes divided by 2, so a trailing odd byte is ignored; the file must be
  // at least one header long.
  std::vector<std::int16_t> out((wav.size() - kWavHeaderBytes) / 2);
  std::memcpy(out.data(), wav.data() + kWavHeaderBytes, out.size() * 2);  // little-endian host
  return out;
}

// A fixed seed gives the pipeline and the reference identical input on every run. Values within
// ±0.8 never reach the clamp in the 16-bit conversion.
std::vector<float> noise(std::size_t n, unsigned seed = 3) {
  std::mt19937 rng{seed};
  std::uniform_real_distribution<float> dist{-0.8F, 0.8F};
  std::vector<float> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

// What the converter for `rate` makes of `input`: whole chunks, the rest zero-padded, a chunk
// of zeros; as 16-bit samples. The reference the pipeline's file must match.
std::vector<std::int16_t> reference_output(std::uint32_t rate, const std::vector<float>& input) {
  // A converter separate from the pipeline's, so the comparison checks how the pipeline chunks,
  // pads and flushes.
  auto converter = build_converter(converter_kind_for_rate(rate), rate).value();
  std::vector<std::int16_t> out;
  std::size_t at = 0;
  // Whole chunks first. For example, an input of 3 * kN + 300 makes three calls here, one padded
  // call and one flush: five process calls in all.
  for (; at + kN <= input.size(); at += kN) {
    convert_output_to_i16(converter->process(std::span<const float>{input}.subspan(at, kN)).value(), out);
  }
  std::vector<float> padded(kN, 0.0F);
  if (at < input.size()) {
    std::copy(input.begin() + static_cast<std::ptrdiff_t>(at), input.end(), padded.begin());
    convert_output_to_i16(converter->process(padded).value(), out);
    // Re-zeroing after the partial chunk makes the flush chunk all zeros. When the input is whole
    // chunks, the partial step is skipped and only the flush runs.
    std::fill(padded.begin(), padded.end(), 0.0F);
  }
  convert_output_to_i16(converter->process(padded).value(), out);
  return out;
}

// A converter that passes chunks through and fails on the calls it is told to.
class ScriptedConverter final : public dsp::Converter {
 public:
  // failing_calls lists zero-based call indices that return an error instead of output.
  explicit ScriptedConverter(std::vector<int> failing_calls) : failing_{std::move(failing_calls)} {}
  std::size_t input_frames() const override { return kN; }
  std::size_t max_output_frames() const override { return kN; }
  dsp::DspResult<std::span<const float>> process(std::span<const float> chunk) override {
    // The post-increment makes the first call index 0, the numbering the failure cases use.
    const int call = calls_++;
    if (std::find(failing_.begin(), failing_.end(), call) != failing_.end()) {
      return tl::unexpected{"scripted failure " + std::to_string(call)};
    }
    // The output equals the input, a ratio-1 pass-through. The returned span points into out_ and
    // stays valid only until the next call.
    out_.assign(chunk.begin(), chunk.end());
    return std::span<const float>{out_};
  }

 private:
  std::vector<int> failing_;
  int calls_ = 0;
  std::vector<float> out_;
};

class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory joins the process id and the test name, so parallel processes and tests never
    // share files. Removing it first clears leftovers from an aborted run.
    dir_ = fs::temp_directory_path() / ("velno-streaming-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    wav_ = dir_ / "capture.wav";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // value() throws on a failed factory, which gtest reports as a test failure.
  StreamingPipeline make_pipeline(std::uint32_t rate, std::uint16_t channels = 1) {
    return StreamingPipeline{create_stream_resampler(rate, channels).value(), create_wav_writer(wav_).value(),
                             channels};
  }

  // What the data callback does with one mono buffer: append, drain, write what came out.
  static void feed(StreamingPipeline& pipeline, std::span<const float> mono) {
    pipeline.pending.insert(pipeline.pending.end(), mono.begin(), mono.end());
    auto drained = drain_pipeline_to_i16(pipeline);
    // These ASSERTs return from this helper only, not from the calling test.
    ASSERT_TRUE(drained.has_value()) << fmt_app_error(drained.error());
    // The write is skipped when a call drained nothing, for example while less than one chunk is
    // pending at 48 kHz.
    if (!drained->empty()) {
      ASSERT_TRUE(write_i16_samples(pipeline, *drained).has_value());
    }
  }

  fs::path dir_;
  fs::path wav_;
};

// The rule clamps to [-1, 1], multiplies by 32767 and truncates toward zero, and NaN gives 0. So
// 0.5 * 32767 = 16383.5 becomes 16383, 0.99999 gives 32766.67 and so 32766, and -1 gives -32767,
// never -32768.
TEST(SampleToI16, FollowsTheClampScaleTruncateRule) {
  struct Case {
    const char* name;
    float in;
    std::int16_t want;
  };
  const Case cases[] = {
      {"full scale", 1.0F, 32767},
      {"negative full scale is not -32768", -1.0F, -32767},
      {"half truncates down", 0.5F, 16383},
      {"negative half truncates toward zero", -0.5F, -16383},
      {"above full scale clips", 2.0F, 32767},
      {"below negative full scale clips", -2.0F, -32767},
      {"just below -1 (a decoded -32768) clips", -32768.0F / 32767.0F, -32767},
      {"tiny negative truncates to zero", -0.00001F, 0},
      {"just below full scale", 0.99999F, 32766},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
      {"+infinity", std::numeric_limits<float>::infinity(), 32767},
      {"-infinity", -std::numeric_limits<float>::infinity(), -32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sample_to_i16(c.in), c.want);
  }
}

// Until finalized, offsets 4 (RIFF size) and 40 (data size) hold zero. Finalizing with a data byte
// count writes count + 36 and count there and leaves every other byte unchanged.
TEST(WavHeader, BytesBeforeAndAfterFinalizing) {
  const Bytes open_header = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                             ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D,
                             0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  const auto unfinalized = wav_header_16k_mono(std::nullopt);
  EXPECT_EQ(Bytes(unfinalized.begin(), unfinalized.end()), open_header);

  Bytes closed_header = open_header;
  closed_header[4] = 36 + 20;  // RIFF size for 10 samples
  closed_header[40] = 20;      // data size
  const auto finalized = wav_header_16k_mono(20);
  EXPECT_EQ(Bytes(finalized.begin(), finalized.end()), closed_header);
}

TEST_F(StreamingTest, WriterKeepsZeroSizesUntilFinalizedThenFillsThem) {
  auto writer = WavWriter::create(wav_);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  // 5000 samples make 10000 bytes, more than one write buffer. i * 7 - 20000 wraps in size_t for
  // small i, and the cast to int16 brings back the intended value modulo 2^16.
  std::vector<std::int16_t> samples(5000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 7 - 20000);
  ASSERT_TRUE(writer->write_samples(samples).has_value());

  Bytes midway = read_file(wav_);
  // Only whole buffers reached the disk before finalizing; the rest is still held by the writer.
  EXPECT_EQ(midway.size(), kWavHeaderBytes + WavWriter::kBufferBytes) << "one full buffer reached the file";
  EXPECT_EQ(le32_at(midway, 4), 0U);
  EXPECT_EQ(le32_at(midway, 40), 0U);

  // finalize flushes the remainder and writes both sizes: 10000 data bytes and a RIFF size of
  // 10036.
  ASSERT_TRUE(writer->finalize().has_value());
  const Bytes done = read_file(wav_);
  ASSERT_EQ(done.size(), kWavHeaderBytes + 2 * samples.size());
  EXPECT_EQ(le32_at(done, 4), 36 + 2 * samples.size());
  EXPECT_EQ(le32_at(done, 40), 2 * samples.size());
  EXPECT_EQ(samples_of(done), samples);
  EXPECT_EQ(done[44], static_cast<std::uint8_t>(0xE0)) << "-20000 = 0xB1E0, low byte first";
  EXPECT_EQ(done[45], static_cast<std::uint8_t>(0xB1));
}

// Destroying an unfinalized writer finalizes it: 300 samples give 600 data bytes and a RIFF size
// of 636.
TEST_F(StreamingTest, DroppedWriterFinalizesItself) {
  {
    auto writer = WavWriter::create(wav_);
    ASSERT_TRUE(writer.has_value());
    const std::vector<std::int16_t> samples(300, 1234);
    ASSERT_TRUE(writer->write_samples(samples).has_value());
  }
  const Bytes file = read_file(wav_);
  ASSERT_EQ(file.size(), kWavHeaderBytes + 600);
  EXPECT_EQ(le32_at(file, 4), 36U + 600U);
  EXPECT_EQ(le32_at(file, 40), 600U);
}

TEST_F(StreamingTest, WriterCreationFailuresNameTheStep) {
  // A missing directory fails at the create step, and the error gives the path and the system's
  // message.
  auto missing_dir = create_wav_writer(dir_ / "no-such-dir" / "x.wav");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind(), ErrorKind::unexpected);
  EXPECT_EQ(fmt_app_error(missing_dir.error()), "unexpected: WAV writer creation failed: create " +
                                                    (dir_ / "no-such-dir" / "x.wav").string() +
                                                    ": No such file or directory");
  // /dev/full accepts the open but fails the header write, so the error names the write step. The
  // check is skipped where that device does not exist.
  if (fs::exists("/dev/full")) {
    auto full = create_wav_writer("/dev/full");  // accepts the open, refuses the header
    ASSERT_FALSE(full);
    EXPECT_EQ(fmt_app_error(full.error()), "unexpected: WAV writer creation failed: write: No space left on device");
  }
}

TEST(StreamResamplerChoice, ByRateAndChannelCount) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    ResamplerKind want;
  };
  const Case cases[] = {
      {"16 kHz mono needs no converter", 16000, 1, ResamplerKind::none},
      {"16 kHz stereo runs the FFT converter at ratio 1", 16000, 2, ResamplerKind::fft},
      {"48 kHz", 48000, 1, ResamplerKind::fft},
      {"32 kHz stereo", 32000, 2, ResamplerKind::fft},
      {"44.1 kHz", 44100, 2, ResamplerKind::sinc},
      {"22.05 kHz", 22050, 1, ResamplerKind::sinc},
      {"8 kHz upsamples", 8000, 1, ResamplerKind::sinc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resampler = create_stream_resampler(c.rate, c.channels);
    ASSERT_TRUE(resampler.has_value());
    EXPECT_EQ(resampler->kind, c.want);
    // The converter is null exactly when no conversion is needed, which here is only 16 kHz mono;
    // 16 kHz stereo still runs the FFT converter.
    EXPECT_EQ(resampler->converter == nullptr, c.want == ResamplerKind::none);
  }

  // Zero channels is rejected as a configuration error before any converter is built. A zero rate
  // reaches FFT construction and brings back its message.
  auto zero_channels = create_stream_resampler(48000, 0);
  ASSERT_FALSE(zero_channels);
  EXPECT_EQ(fmt_app_error(zero_channels.error()),
            "invalid configuration: streaming resampler: source has zero channels");
  auto zero_rate = create_stream_resampler(0, 1);
  ASSERT_FALSE(zero_rate);
  EXPECT_EQ(fmt_app_error(zero_rate.error()),
            "unexpected: FFT resampler construction for streaming failed: sample rates must be positive "
            "(input 0 Hz, output 16000 Hz)");
}

// With no converter, buffers of 1000 and 500 samples are written as they arrive. Finishing adds
// nothing, the data size is 1500 * 2 = 3000 bytes, and the samples equal a direct conversion of
// the input.
TEST_F(StreamingTest, SixteenKilohertzMonoWritesExactlyWhatArrives) {
  auto pipeline = make_pipeline(16000);
  const auto input = noise(1500);
  feed(pipeline, std::span<const float>{input}.first(1000));
  EXPECT_EQ(pipeline.samples_written, 1000U);
  EXPECT_TRUE(pipeline.pending.empty());
  feed(pipeline, std::span<const float>{input}.subspan(1000));
  ASSERT_TRUE(finish_pipeline(pipeline).has_value());

  EXPECT_EQ(pipeline.samples_written, 1500U);
  const Bytes file = read_file(wav_);
  ASSERT_EQ(file.size(), kWavHeaderBytes + 2 * 1500);
  EXPECT_EQ(le32_at(file, 40), 3000U);
  std::vector<std::int16_t> want;
  convert_pending_to_i16(input, want);
  EXPECT_EQ(samples_of(file), want);
}

// Each case feeds 441-sample buffers, the last one shorter, then compares the file with
// reference_output. The partial chunk, the flush and both header sizes must all match. Zero frames
// at 48 kHz still give samples, from the flush alone.
TEST_F(StreamingTest, FinishPushesOutThePartialChunkAndTheConverterDelay) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::size_t frames;
  };
  const Case cases[] = {
      {"44.1 kHz, callbacks and a partial chunk", 44100, 3 * kN + 300},
      {"48 kHz, callbacks and a partial chunk", 48000, 5 * kN + 17},
      {"8 kHz, whole chunks only", 8000, 4 * kN},
      {"1,023 pending samples at 22.05 kHz", 22050, kN - 1},
      {"shorter than a chunk at 44.1 kHz", 44100, 500},
      {"nothing at all at 48 kHz", 48000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipeline = make_pipeline(c.rate);
    const auto input = noise(c.frames);
    // Uneven buffers, as a device delivers them.
    for (std::size_t at = 0; at < input.size(); at += 441) {
      feed(pipeline, std::span<const float>{input}.subspan(at, std::min<std::size_t>(441, input.size() - at)));
    }
    // Draining after every buffer leaves less than one chunk pending.
    EXPECT_LT(pipeline.pending.size(), kN);
    ASSERT_TRUE(finish_pipeline(pipeline).has_value());

    const auto want = reference_output(c.rate, input);
    const Bytes file = read_file(wav_);
    EXPECT_EQ(samples_of(file), want);
    EXPECT_EQ(pipeline.samples_written, want.size());
    EXPECT_EQ(file.size(), kWavHeaderBytes + 2 * pipeline.samples_written);
    EXPECT_EQ(le32_at(file, 40), 2 * want.size());
    EXPECT_EQ(le32_at(file, 4), 36 + 2 * want.size());
    // For input under one chunk, the output is bounded by two chunks' worth at 16 kHz plus 2
    // samples of slack; chunk_out is kN scaled by 16000 / rate.
    if (c.frames < kN) {
      // Only the partial chunk (if any) and the flush: two chunks' worth at most.
      const double chunk_out = static_cast<double>(kN) * 16000.0 / c.rate;
      EXPECT_LE(static_cast<double>(want.size()), 2 * chunk_out + 2);
      EXPECT_GT(want.size(), 0U);
    }
  }
}

// With 70 * kN + 5 samples pending, one drain converts 64 chunks and leaves 6 * kN + 5, starting
// with sample 64 * kN.
TEST_F(StreamingTest, OneCallbackDrainsAtMostSixtyFourChunks) {
  auto pipeline = make_pipeline(44100);
  const auto input = noise(70 * kN + 5);
  pipeline.pending.assign(input.begin(), input.end());
  auto drained = drain_pipeline_to_i16(pipeline);
  ASSERT_TRUE(drained.has_value());
  EXPECT_EQ(pipeline.pending.size(), 6 * kN + 5);
  EXPECT_TRUE(std::equal(pipeline.pending.begin(), pipeline.pending.end(), input.begin() + 64 * kN))
      << "the rest moves to the front in order";
}

TEST_F(StreamingTest, FinishConvertsEveryPendingChunkNotOnlySixtyFour) {
  // A backlog beyond one drain's cap must not be dropped at stop.
  auto pipeline = make_pipeline(44100);
  const auto input = noise(70 * kN + 300);
  pipeline.pending.assign(input.begin(), input.end());
  ASSERT_TRUE(finish_pipeline(pipeline).has_value());
  // Matching the reference shows that all 70 whole chunks, the 300-sample partial chunk and the
  // flush reached the file.
  const auto want = reference_output(44100, input);
  EXPECT_EQ(samples_of(read_file(wav_)), want);
  EXPECT_EQ(pipeline.samples_written, want.size());
}

// Models the handoff between data callback and worker. Both lock the slot; the callback uses the
// pipeline in place, while the worker takes it out and empties the slot before finishing it.
TEST_F(StreamingTest, SlotHandsThePipelineToTheWorkerOnce) {
  auto slot = std::make_shared<PipelineSlot>();
  *slot->lock() = make_pipeline(48000);
  {
    auto guard = slot->lock();  // what the data callback does per buffer
    ASSERT_TRUE(guard->has_value());
    const auto input = noise(3 * kN);
    feed(**guard, input);
  }
  std::optional<StreamingPipeline> taken;
  {
    auto guard = slot->lock();  // the worker at stop, after releasing the stream
    ASSERT_FALSE(guard.was_poisoned());
    taken = std::move(*guard);
    // Moving out of an optional leaves it engaged, holding a moved-from pipeline. The explicit
    // reset is what makes later callbacks find the slot empty.
    guard->reset();
  }
  EXPECT_FALSE(slot->lock()->has_value()) << "a callback arriving now finds the slot empty";
  ASSERT_TRUE(taken.has_value());
  // Finishing runs outside the lock, on the pipeline taken out of the slot.
  ASSERT_TRUE(finish_pipeline(*taken).has_value());
  EXPECT_EQ(read_file(wav_).size(), kWavHeaderBytes + 2 * taken->samples_written);
}

// Finishing with nothing written leaves only the header. The writer then counts as finalized, so a
// further write and a second finish both fail with the same error.
TEST_F(StreamingTest, WritingAfterTheFinishFails) {
  auto pipeline = make_pipeline(16000);
  ASSERT_TRUE(finish_pipeline(pipeline).has_value());
  EXPECT_EQ(read_file(wav_).size(), kWavHeaderBytes);
  const std::vector<std::int16_t> more(4, 1);
  auto write = write_i16_samples(pipeline, more);
  ASSERT_FALSE(write);
  EXPECT_EQ(fmt_app_error(write.error()), "unexpected: writer already finalized");
  auto again = finish_pipeline(pipeline);
  ASSERT_FALSE(again);
  EXPECT_EQ(fmt_app_error(again.error()), "unexpected: writer already finalized");
}

// The scripted converter fails its second call. Chunk k holds (k + 1) / 8, so pending that starts
// with 3/8 shows the drain stopped after dropping the failed chunk and left the third chunk
// untouched. The error text names the resampler kind given to the pipeline.
TEST_F(StreamingTest, ConverterFailuresNameTheStepAndLoseOnlyTheFailedChunk) {
  StreamingPipeline pipeline{
      StreamResampler{ResamplerKind::sinc, std::make_unique<ScriptedConverter>(std::vector<int>{1})},
      create_wav_writer(wav_).value(), 1};
  std::vector<float> input(3 * kN);
  // i / kN is integer division, so every sample of chunk k has the same value.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i / kN + 1) / 8.0F;
  pipeline.pending.assign(input.begin(), input.end());

  auto drained = drain_pipeline_to_i16(pipeline);
  ASSERT_FALSE(drained);
  EXPECT_EQ(fmt_app_error(drained.error()), "unexpected: sinc resampler processing failed: scripted failure 1");
  EXPECT_EQ(pipeline.pending.size(), kN) << "the failed chunk is gone, the one after it waits";
  EXPECT_EQ(pipeline.pending.front(), 3.0F / 8.0F);
}

// With 2 * kN + 10 samples, feeding uses calls 0 and 1 for whole chunks and writes 2 * kN samples.
// Finishing then makes call 2 on the padded partial chunk and call 3 on the flush. When either
// fails, finish returns its error; dropping the pipeline finalizes the writer, so the header sizes
// match the 4 * kN bytes already written.
TEST_F(StreamingTest, FailedPartialStepLeavesAFileWhoseHeaderMatchesItsSamples) {
  struct Case {
    const char* name;
    int failing_call;  // 0, 1: whole chunks; 2: the partial chunk; 3: the flush
    const char* message;
  };
  const Case cases[] = {
      {"partial chunk", 2, "unexpected: FFT resampler partial chunk failed: scripted failure 2"},
      {"flush", 3, "unexpected: FFT resampler flush failed: scripted failure 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      StreamingPipeline pipeline{
          StreamResampler{ResamplerKind::fft, std::make_unique<ScriptedConverter>(std::vector<int>{c.failing_call})},
          create_wav_writer(wav_).value(), 1};
      std::vector<float> input(2 * kN + 10, 0.25F);
      feed(pipeline, input);
      EXPECT_EQ(pipeline.samples_written, 2 * kN);
      auto finished = finish_pipeline(pipeline);
      ASSERT_FALSE(finished);
      EXPECT_EQ(fmt_app_error(finished.error()), c.message);
    }  // the pipeline is dropped, as the stop does after a failed finish
    const Bytes file = read_file(wav_);
    EXPECT_EQ(file.size(), kWavHeaderBytes + 2 * 2 * kN);
    EXPECT_EQ(le32_at(file, 40), 2 * 2 * kN);
    EXPECT_EQ(le32_at(file, 4), 36 + 2 * 2 * kN);
  }
}

#ifndef _WIN32
// Caps the size of files this process writes (writes past it fail with EFBIG) for one test.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // SIGXFSZ's default action ends the process on a write past the limit, so it is ignored first.
    // Only the soft limit is lowered, and the saved hard limit is kept.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the saved limit, then the saved handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // Not copyable, so the saved limit and handler are restored exactly once.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};
#endif

// 1000 samples are written before the cap is set. Then 10000 more fail once the file would pass
// header + buffer + 1000 bytes. The failed write counts nothing, the writer stays, and finish also
// fails. The file still ends exactly at the cap, and its header sizes describe those bytes.
TEST_F(StreamingTest, FailedWriteCountsNothingAndTheFinalHeaderDescribesTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the failed write comes from a file-size cap (setrlimit), which Windows does not have";
#else
  auto pipeline = make_pipeline(16000);
  const std::vector<std::int16_t> first(1000, 100);
  ASSERT_TRUE(write_i16_samples(pipeline, first).has_value());
  {
    // The cap is set after the first write, so only the large write and the finish meet it.
    FileSizeLimit limit{kWavHeaderBytes + WavWriter::kBufferBytes + 1000};
    const std::vector<std::int16_t> big(10000, 200);
    auto write = write_i16_samples(pipeline, big);
    ASSERT_FALSE(write);
    EXPECT_EQ(fmt_app_error(write.error()), "unexpected: WAV writer i16 sample write failed: write: File too large");
    EXPECT_EQ(pipeline.samples_written, 1000U) << "a failed run adds nothing";
    ASSERT_TRUE(pipeline.writer.has_value()) << "the writer stays for later buffers";

    auto finished = finish_pipeline(pipeline);
    ASSERT_FALSE(finished);
    EXPECT_EQ(fmt_app_error(finished.error()), "unexpected: WAV writer finalization failed: write: File too large");
  }
  const Bytes file = read_file(wav_);
  ASSERT_EQ(file.size(), kWavHeaderBytes + WavWriter::kBufferBytes + 1000);
  EXPECT_EQ(le32_at(file, 40), WavWriter::kBufferBytes + 1000);
  EXPECT_EQ(le32_at(file, 4), 36 + WavWriter::kBufferBytes + 1000);
#endif
}

}  // namespace
}  // namespace velno::audio
