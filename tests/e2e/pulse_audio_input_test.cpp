// The PulseAudio adapter against a real, private server. Run through tests/e2e/pulse-env.sh,
// which starts the server with a 16 kHz s16 microphone and a 48 kHz float source, both fed
// from FIFOs, and passes their names and FIFO paths in the environment.
#include "platform/linux/pulse_audio_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/log_capture.hpp"
#include "fakes/stream_collector.hpp"

namespace velno::platform {
namespace {

// Returns the variable's value; when it is missing, it records a non-fatal failure that names the
// wrapper script and returns an empty string, so the test still runs and its comparisons show what
// went wrong.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    ADD_FAILURE() << name << " is not set: run this test through tests/e2e/pulse-env.sh run";
    return {};
  }
  return value;
}

/// Writes raw bytes into a pipe source's FIFO (the server holds it open, so this never blocks
/// on open).
void feed(const std::string& fifo, const void* data, std::size_t bytes) {
  // O_CLOEXEC keeps this descriptor out of the pactl children that run() starts with popen.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  // A failed ASSERT here returns only from feed, not from the test; the caller's wait_for_samples
  // then fails on the missing data.
  ASSERT_GE(fd, 0) << "open " << fifo;
  const auto* p = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the loop advances p and shrinks bytes until
  // everything is written: for example, 32000 bytes could go as 20000 and then 12000.
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    ASSERT_GT(n, 0) << "write " << fifo;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

/// Runs a shell command (pactl) and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  // For pactl load-module, the output is the new module's index, which callers later pass to pactl
  // unload-module.
  FILE* pipe = ::popen(command.c_str(), "r");
  // If popen fails, the result is an empty string, which callers reject with
  // ASSERT_FALSE(empty()).
  if (pipe == nullptr) return out;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  // pclose returns the command's exit status; a nonzero status marks the test failed, but the
  // output is still returned.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

template <class T>
using Collector = velno::testing::StreamCollector<T>;
using velno::testing::device_named;

// Builds a stream in the device's default channels, rate and format, and wires it to the
// collector's data and error callbacks; on any failure it records the reason and returns nullptr,
// so callers stop at ASSERT_NE.
template <class T>
std::unique_ptr<InputStream> build(const InputDevice& device, Collector<T>& collector) {
  const auto config = device.default_input_config();
  EXPECT_TRUE(config.has_value());
  if (!config) return nullptr;
  auto stream = device.build_input_stream({config->channels, config->sample_rate}, config->sample_format,
                                          collector.data(), collector.error());
  EXPECT_TRUE(stream.has_value()) << stream.error();
  return stream ? std::move(*stream) : nullptr;
}

TEST(PulseAudioInput, ListsTheSourcesWithTheirConfigurationsAndTheDefault) {
  PulseAudioInput input;
  auto devices = input.input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  std::vector<std::string> names;
  std::vector<InputConfig> configs;
  for (const auto& device : *devices) {
    // The placeholders keep one unreadable device from stopping the loop, so the vector
    // comparisons below show the whole mismatch.
    names.push_back(device->name().value_or("<unreadable>"));
    configs.push_back(device->default_input_config().value_or(InputConfig{}));
  }
  // The order matters: the microphone must be listed before the float source.
  EXPECT_EQ(names, (std::vector<std::string>{env("PULSE_ENV_MIC_NAME"), env("PULSE_ENV_FLOAT_NAME")}));
  EXPECT_EQ(configs, (std::vector<InputConfig>{{1, 16000, SampleFormat::i16}, {2, 48000, SampleFormat::f32}}));

  auto default_device = input.default_input_device();
  ASSERT_NE(default_device, nullptr);
  EXPECT_EQ(default_device->name(), env("PULSE_ENV_MIC_NAME"));
}

TEST(PulseAudioInput, AMonitorAsTheServersDefaultIsNoDefaultInputDevice) {
  // A null sink brings a monitor source with it; that monitor becomes the server's default on the
  // next line.
  const std::string sink = run("pactl load-module module-null-sink sink_name=velno_test_speaker");
  ASSERT_FALSE(sink.empty());
  run("pactl set-default-source velno_test_speaker.monitor");
  PulseAudioInput input;
  EXPECT_EQ(input.default_input_device(), nullptr);
  auto devices = input.input_devices();
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(devices->size(), 2U);  // the monitor is not listed either

  // The default is restored before the sink is unloaded, so later tests find the microphone as
  // default; the final assert shows that the same input object reads the server's default again
  // rather than keeping the null it returned above.
  run("pactl set-default-source " + env("PULSE_ENV_MIC_SOURCE"));
  run("pactl unload-module " + sink);
  ASSERT_NE(input.default_input_device(), nullptr);
}

TEST(PulseAudioInput, CapturesExactlyTheSamplesFedToTheMicrophone) {
  PulseAudioInput input;
  auto mic = input.default_input_device();
  ASSERT_NE(mic, nullptr);
  Collector<std::int16_t> collector;
  auto stream = build(*mic, collector);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->play().has_value());

  // One second of distinct values, with both extremes.
  std::vector<std::int16_t> fed(16000);
  // 37 shares no factor with 65536, so i*37 % 65536 gives a different value for each i below
  // 16000; i = 0 gives -32768 and i = 1 gives -32731.
  for (std::size_t i = 0; i < fed.size(); ++i)
    fed[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
  fed[100] = -32768;
  fed[101] = 32767;
  // 16000 samples of 2 bytes each make 32000 bytes, one second at 16 kHz mono.
  feed(env("PULSE_ENV_MIC_FIFO"), fed.data(), fed.size() * sizeof(std::int16_t));
  ASSERT_TRUE(collector.wait_for_samples(fed.size()));
  // The stream is destroyed before the lock is taken, so no callback can add samples while they
  // are compared.
  stream.reset();

  std::lock_guard lock{collector.mutex};
  EXPECT_EQ(collector.samples, fed);
  EXPECT_TRUE(collector.errors.empty());
  // The collector records the callback's thread, and it must not be the test's own thread.
  EXPECT_NE(collector.thread, std::this_thread::get_id());
}

TEST(PulseAudioInput, CapturesTheFloatSourceAsInterleavedF32) {
  PulseAudioInput input;
  auto source = device_named(input, env("PULSE_ENV_FLOAT_NAME"));
  ASSERT_NE(source, nullptr);
  Collector<float> collector;
  auto stream = build(*source, collector);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->play().has_value());

  // 4800 frames at 48 kHz make 100 ms; the 9600 interleaved floats run from 0 up on the left and
  // from 0 down on the right.
  std::vector<float> fed(2 * 4800);  // 100 ms of stereo frames: left rises, right falls
  for (std::size_t frame = 0; frame < fed.size() / 2; ++frame) {
    fed[2 * frame] = static_cast<float>(frame) / 4800.0F;
    fed[2 * frame + 1] = -static_cast<float>(frame) / 4800.0F;
  }
  feed(env("PULSE_ENV_FLOAT_FIFO"), fed.data(), fed.size() * sizeof(float));
  ASSERT_TRUE(collector.wait_for_samples(fed.size()));
  stream.reset();

  std::lock_guard lock{collector.mutex};
  EXPECT_EQ(collector.samples, fed);
  // An odd buffer length would mean a callback ended between a frame's left and right samples.
  for (std::size_t size : collector.buffer_sizes) EXPECT_EQ(size % 2, 0U) << "a buffer split a frame";
}

TEST(PulseAudioInput, AnyOtherSourceFormatIsCapturedAsF32ConvertedByTheServer) {
  const std::string fifo = env("PULSE_ENV_DIR") + "/s32.fifo";
  const std::string module = run("pactl load-module module-pipe-source source_name=velno_test_s32 file=" + fifo +
                                 " format=s32le rate=44100 channels=1 source_properties=device.description=Velno_s32");
  ASSERT_FALSE(module.empty());
  PulseAudioInput input;
  auto source = device_named(input, "Velno_s32");
  ASSERT_NE(source, nullptr);
  // The source is s32, but its default config reports f32, because the server does the conversion.
  EXPECT_EQ(source->default_input_config(), (InputConfig{1, 44100, SampleFormat::f32}));

  Collector<float> collector;
  auto stream = build(*source, collector);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->play().has_value());
  // 1 << 30 is half of s32 full scale (2^31), so each converted sample must be exactly 0.5F; 441
  // samples make 10 ms at 44.1 kHz.
  const std::vector<std::int32_t> fed(441, std::int32_t{1} << 30);
  feed(fifo, fed.data(), fed.size() * sizeof(std::int32_t));
  EXPECT_TRUE(collector.wait_for_samples(fed.size()));
  stream.reset();
  run("pactl unload-module " + module);

  std::lock_guard lock{collector.mutex};
  EXPECT_EQ(collector.samples, std::vector<float>(fed.size(), 0.5F));
}

TEST(PulseAudioInput, CaptureAndMonitorRunAtOnceOnTheirOwnThreads) {
  PulseAudioInput input;
  auto mic = input.default_input_device();
  ASSERT_NE(mic, nullptr);
  Collector<std::int16_t> capture;
  Collector<std::int16_t> monitor;
  auto a = build(*mic, capture);
  // Two streams on the same microphone must each receive the full copy of the fed samples.
  auto b = build(*mic, monitor);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(a->play().has_value());
  ASSERT_TRUE(b->play().has_value());

  // 1600 samples make 100 ms at 16 kHz.
  const std::vector<std::int16_t> fed(1600, 1234);
  feed(env("PULSE_ENV_MIC_FIFO"), fed.data(), fed.size() * sizeof(std::int16_t));
  EXPECT_TRUE(capture.wait_for_samples(fed.size()));
  EXPECT_TRUE(monitor.wait_for_samples(fed.size()));
  a.reset();
  b.reset();

  // scoped_lock takes both mutexes without the risk of deadlock from locking them in different
  // orders.
  std::scoped_lock lock{capture.mutex, monitor.mutex};
  EXPECT_EQ(capture.samples, fed);
  EXPECT_EQ(monitor.samples, fed);
  EXPECT_NE(capture.thread, monitor.thread);
}

// A null sink's monitor, remapped into an ordinary source, runs on the server's clock and
// honours the latency a stream asks for, unlike the FIFO sources, whose buffers follow the writer.
TEST(PulseAudioInput, ASourceDeliversSmallBuffersAndAVanishedSourceFailsTheStreamOnce) {
  const std::string name = "Velno_vanishing_source";  // no spaces: pactl's arguments pass through a shell
  const std::string sink = run(
      "pactl load-module module-null-sink sink_name=velno_test_vanishing_sink format=float32le rate=48000 channels=1");
  ASSERT_FALSE(sink.empty());
  const std::string module =
      run("pactl load-module module-remap-source master=velno_test_vanishing_sink.monitor "
          "source_name=velno_test_vanishing source_properties=device.description=" +
          name);
  ASSERT_FALSE(module.empty());

  PulseAudioInput input;
  auto source = device_named(input, name);
  ASSERT_NE(source, nullptr);
  Collector<float> collector;
  auto stream = build(*source, collector);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->play().has_value());
  // 4800 samples make 100 ms of 48 kHz mono, which is enough buffers for the size check below.
  ASSERT_TRUE(collector.wait_for_samples(4800));

  // Unloading the remap source kills the stream while it is playing; the collector must then see
  // exactly one error.
  run("pactl unload-module " + module);
  ASSERT_TRUE(collector.wait_for_error());
  stream.reset();
  // The sink is unloaded only after the stream is gone.
  run("pactl unload-module " + sink);

  std::lock_guard lock{collector.mutex};
  EXPECT_EQ(collector.errors, (std::vector<std::string>{"PulseAudio stream failed: Entity killed"}));
  // About 10 ms a buffer (480 samples at 48 kHz) keeps the level meter live; allow twice that.
  EXPECT_LE(*std::max_element(collector.buffer_sizes.begin(), collector.buffer_sizes.end()), 960U);
  // Once the error has been reported, no data callback may follow.
  EXPECT_EQ(collector.data_after_error, 0U);
  // A fresh listing no longer contains the removed source.
  EXPECT_EQ(device_named(input, name), nullptr);
}

TEST(PulseAudioInput, ABuildOnASourceThatIsGoneFailsWithTheServersText) {
  const std::string module =
      run("pactl load-module module-sine-source source_name=velno_test_short_lived rate=16000 frequency=443");
  ASSERT_FALSE(module.empty());
  PulseAudioInput input;
  auto source = device_named(input, "Sine source at 443 Hz");
  ASSERT_NE(source, nullptr);
  // The source disappears between listing and building, so the build has to fail at connect time.
  run("pactl unload-module " + module);

  Collector<float> collector;
  // The config is given explicitly rather than through build().
  auto stream = source->build_input_stream({1, 16000}, SampleFormat::f32, collector.data(), collector.error());
  ASSERT_FALSE(stream.has_value());
  EXPECT_NE(stream.error().find("pa_stream_connect_record"), std::string::npos) << stream.error();
}

TEST(PulseAudioInput, NoServerMeansNoDevicesAndOneWarning) {
  // The real server address is saved so the test can restore it; the adapter reads PULSE_SERVER on
  // each query, as the later switches on this same object show.
  const std::string server = env("PULSE_SERVER");
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velno-test/native", 1);
  testing::LogCapture logs;
  PulseAudioInput input;

  auto devices = input.input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  EXPECT_TRUE(devices->empty());
  EXPECT_EQ(input.default_input_device(), nullptr);
  // A second failed query still succeeds and logs nothing more; the warning count stays at one.
  EXPECT_TRUE(input.input_devices().has_value());
  auto warnings = logs.lines();
  ASSERT_EQ(warnings.size(), 1U) << ::testing::PrintToString(warnings);
  EXPECT_EQ(
      warnings.front().rfind("WARN velno_lib::audio::stream: audio server unreachable; no input devices error=", 0), 0U)
      << warnings.front();

  // Once the server answers again, a later outage is reported again.
  ::setenv("PULSE_SERVER", server.c_str(), 1);
  // A successful query resets the outage state, so the next outage logs a second warning.
  EXPECT_FALSE(input.input_devices()->empty());
  ::setenv("PULSE_SERVER", "unix:/nonexistent/velno-test/native", 1);
  EXPECT_TRUE(input.input_devices()->empty());
  EXPECT_EQ(logs.lines().size(), 2U);
  ::setenv("PULSE_SERVER", server.c_str(), 1);
}

}  // namespace
}  // namespace velno::platform
