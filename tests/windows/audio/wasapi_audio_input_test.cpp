// The WASAPI adapter under wine against a private PulseAudio. Run through
// tests/windows/wine-pulse-env.sh, which starts the server with its test sources and passes
// their names, the vanishing source's module and the server's command-line port in the
// environment; `--no-audio` runs the program with no audio server at all, for the suite
// WasapiWithoutDevices.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "audio/stream.hpp"
#include "common/clock.hpp"
#include "common/paths.hpp"
#include "fakes/fake_known_folders.hpp"
#include "fakes/stream_collector.hpp"
#include "platform/windows/wasapi_audio_input.hpp"

namespace velno::platform {
namespace {

using namespace std::chrono_literals;

// Generous: only a broken adapter or server waits this long.
constexpr auto kWaitLimit = 10s;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    ADD_FAILURE() << name << " is not set: run this test through tests/windows/wine-pulse-env.sh";
    return {};
  }
  return value;
}

/// Sends one line to the server's command line (127.0.0.1:VELNO_WINE_PULSE_CLI_PORT) and
/// waits until the server has handled it.
void pulse_command(const std::string& line) {
  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::stoi(env("VELNO_WINE_PULSE_CLI_PORT"))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The end of our side closes the connection once the command has run (the command "exit"
  // would end the server).
  const std::string text = line + "\n";
  ASSERT_EQ(send(s, text.data(), static_cast<int>(text.size()), 0), static_cast<int>(text.size()));
  shutdown(s, SD_SEND);
  char chunk[256];
  std::string answer;
  for (int n; (n = recv(s, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  closesocket(s);
  WSACleanup();
  EXPECT_EQ(answer.find("failed"), std::string::npos) << line << ": " << answer;
}

using Collector = velno::testing::StreamCollector<float>;
using velno::testing::device_named;

std::vector<std::string> names_of(WasapiAudioInput& input) {
  std::vector<std::string> names;
  auto devices = input.input_devices();
  EXPECT_TRUE(devices.has_value()) << devices.error();
  if (devices) {
    for (const auto& device : *devices) names.push_back(device->name().value_or("<unreadable>"));
  }
  return names;
}

TEST(WasapiAudioInput, ListsTheServersSourcesByNameWithTheirMixFormatAndTheDefault) {
  WasapiAudioInput input;
  const auto names = names_of(input);
  for (const char* variable : {"PULSE_ENV_MIC_NAME", "PULSE_ENV_FLOAT_NAME", "VELNO_WINE_VANISHING_NAME"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), env(variable)), names.end())
        << variable << " missing from " << ::testing::PrintToString(names);
  }

  // Wine's mix format is float at the source's rate and channel count, whatever the source's
  // own sample format.
  auto tone = device_named(input, env("VELNO_WINE_TONE_NAME"));
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(tone->default_input_config(), (InputConfig{2, 48000, SampleFormat::f32}));
  auto mic = device_named(input, env("PULSE_ENV_MIC_NAME"));
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->default_input_config(), (InputConfig{1, 16000, SampleFormat::f32}));

  // Wine lists the server's default source once more, as an endpoint named after the server.
  auto default_device = input.default_input_device();
  ASSERT_NE(default_device, nullptr);
  const auto default_name = default_device->name();
  ASSERT_TRUE(default_name.has_value()) << default_name.error();
  EXPECT_NE(std::find(names.begin(), names.end(), *default_name), names.end()) << *default_name;
}

/// The magnitude of one frequency in `samples` (Goertzel), normalised so that a sine of
/// amplitude A gives about A.
double magnitude_at(const std::vector<float>& samples, double frequency, double rate) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

/// Every `step`-th sample from `first` on: one channel of interleaved samples.
template <class T>
std::vector<float> channel(const std::vector<T>& interleaved, std::size_t first, std::size_t step, float scale) {
  std::vector<float> out;
  for (std::size_t i = first; i < interleaved.size(); i += step)
    out.push_back(static_cast<float>(interleaved[i]) * scale);
  return out;
}

/// The median of magnitude_at over 20 ms windows: the tone's level and frequency, unmoved by
/// the odd discontinuity where a busy machine made the source's writer or the server skip.
double tone_magnitude(const std::vector<float>& samples, double frequency, double rate) {
  const auto window = static_cast<std::ptrdiff_t>(rate / 50);
  std::vector<double> magnitudes;
  for (auto at = samples.begin(); samples.end() - at >= window; at += window) {
    magnitudes.push_back(magnitude_at(std::vector<float>(at, at + window), frequency, rate));
  }
  if (magnitudes.empty()) return 0.0;
  std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2),
                   magnitudes.end());
  return magnitudes[magnitudes.size() / 2];
}

TEST(WasapiAudioInput, AStreamDeliversAbout10msBuffersOfTheToneFromItsOwnThread) {
  WasapiAudioInput input;
  auto tone = device_named(input, env("VELNO_WINE_TONE_NAME"));
  ASSERT_NE(tone, nullptr);
  Collector collector;
  auto stream = tone->build_input_stream({2, 48000}, SampleFormat::f32, collector.data(), collector.error());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_TRUE(collector.wait_for_samples(2 * 48000 / 2));
  stream->reset();

  std::lock_guard lock{collector.mutex};
  EXPECT_TRUE(collector.errors.empty()) << ::testing::PrintToString(collector.errors);
  EXPECT_NE(collector.thread, std::this_thread::get_id());
  const std::vector<float> half_second(collector.samples.begin(), collector.samples.begin() + 2 * 48000 / 2);
  for (std::size_t c = 0; c < 2; ++c) {
    const auto samples = channel(half_second, c, 2, 1.0F);
    EXPECT_NEAR(tone_magnitude(samples, 1000.0, 48000.0), 0.5, 0.02) << "channel " << c;
    EXPECT_NEAR(*std::max_element(samples.begin(), samples.end()), 0.5F, 0.01F) << "channel " << c;
  }
  for (std::size_t size : collector.buffer_sizes) EXPECT_EQ(size % 2, 0U) << "a buffer split a frame";
  // About 10 ms a buffer (480 frames at 48 kHz) keeps the level meter live; allow twice that.
  EXPECT_LE(*std::max_element(collector.buffer_sizes.begin(), collector.buffer_sizes.end()), 2 * 960U)
      << ::testing::PrintToString(collector.buffer_sizes);
}

TEST(WasapiAudioInput, AFormatOtherThanTheMixFormatIsConvertedByTheEngine) {
  WasapiAudioInput input;
  auto tone = device_named(input, env("VELNO_WINE_TONE_NAME"));
  ASSERT_NE(tone, nullptr);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int16_t> samples;
  auto stream = tone->build_input_stream(
      {1, 16000}, SampleFormat::i16,
      [&](const SampleBuffer& buffer) {
        std::lock_guard lock{mutex};
        const auto* span = std::get_if<std::span<const std::int16_t>>(&buffer);
        ASSERT_NE(span, nullptr) << "buffer of another sample type";
        samples.insert(samples.end(), span->begin(), span->end());
        changed.notify_all();
      },
      [](std::string_view) {});
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());
  {
    std::unique_lock lock{mutex};
    ASSERT_TRUE(changed.wait_for(lock, kWaitLimit, [&] { return samples.size() >= 8000; }));
  }
  stream->reset();

  // Asked for as mono 16-bit at 16 kHz from a stereo float source at 48 kHz.
  const std::vector<std::int16_t> half_second(samples.begin(), samples.begin() + 8000);
  EXPECT_NEAR(tone_magnitude(channel(half_second, 0, 1, 1.0F / 32768.0F), 1000.0, 16000.0), 0.5, 0.03);
}

TEST(WasapiAudioInput, AVanishedEndpointFailsTheStreamOnceAndDeliversNothingAfter) {
  WasapiAudioInput input;
  auto source = device_named(input, env("VELNO_WINE_VANISHING_NAME"));
  ASSERT_NE(source, nullptr);
  Collector collector;
  auto stream = source->build_input_stream({1, 48000}, SampleFormat::f32, collector.data(), collector.error());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE((*stream)->play().has_value());
  ASSERT_TRUE(collector.wait_for_samples(4800));

  pulse_command("unload-module " + env("VELNO_WINE_VANISHING_MODULE"));
  ASSERT_TRUE(collector.wait_for_error());
  std::this_thread::sleep_for(300ms);  // a few more periods: nothing may arrive after the error
  stream->reset();

  std::lock_guard lock{collector.mutex};
  ASSERT_EQ(collector.errors.size(), 1U) << ::testing::PrintToString(collector.errors);
  EXPECT_NE(collector.errors.front().find("no longer available"), std::string::npos) << collector.errors.front();
  EXPECT_EQ(collector.data_after_error, 0U);
  // Wine 8 keeps listing an endpoint that went away until the process ends; Windows does not.
}

/// The recordings store in a temporary folder, with account "u_1" active.
class WasapiCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("velno-wasapi-" + std::string{::testing::UnitTest::GetInstance()->current_test_info()->name()});
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    folders_.roaming = root_ / "roaming";
    install_known_folders(folders_);
    set_active_account("u_1");
    set_local_offset(LocalOffset{});
  }
  void TearDown() override {
    set_active_account(std::nullopt);
    std::filesystem::remove_all(root_);
  }

  static audio::MonotonicNow now() {
    return [] { return audio::MonotonicClock::now(); };
  }

  std::filesystem::path root_;
  testing::FakeKnownFolders folders_;
};

/// The 16-bit mono samples of a canonical 44-byte-header WAV file, with its rate and channels.
struct Wav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::vector<float> samples;
};
Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::vector<char> bytes{std::istreambuf_iterator<char>{in}, {}};
  Wav wav;
  if (bytes.size() < 44) return wav;
  std::memcpy(&wav.channels, bytes.data() + 22, 2);
  std::memcpy(&wav.rate, bytes.data() + 24, 4);
  std::memcpy(&wav.bits, bytes.data() + 34, 2);
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    std::int16_t v = 0;
    std::memcpy(&v, bytes.data() + i, 2);
    wav.samples.push_back(static_cast<float>(v) / 32768.0F);
  }
  return wav;
}

TEST_F(WasapiCapture, A1kHzStereoToneCapturedAt48kHzArrivesAs1kHzInThe16kHzMonoWav) {
  WasapiAudioInput input;
  auto capture = audio::open_capture(input, "es", env("VELNO_WINE_TONE_NAME"), now());
  ASSERT_TRUE(capture.has_value()) << fmt_app_error(capture.error());
  EXPECT_EQ(capture->source_sample_rate, 48000U);
  EXPECT_EQ(capture->source_channels, 2U);
  EXPECT_EQ(capture->sample_format, "F32");
  std::this_thread::sleep_for(1200ms);
  auto result = audio::finish_capture(std::move(*capture), now());
  ASSERT_TRUE(result.has_value()) << fmt_app_error(result.error());
  EXPECT_EQ(result->device_name, env("VELNO_WINE_TONE_NAME"));

  const Wav wav = read_wav(result->path);
  EXPECT_EQ(wav.rate, 16000U);
  EXPECT_EQ(wav.channels, 1U);
  EXPECT_EQ(wav.bits, 16U);
  ASSERT_GE(wav.samples.size(), 16000U / 2) << "less than half a second captured";
  // Skip the converter's start-up, then look at half a second.
  const std::vector<float> middle(wav.samples.begin() + 1600, wav.samples.begin() + 1600 + 8000);
  EXPECT_NEAR(tone_magnitude(middle, 1000.0, 16000.0), 0.5, 0.03);
  for (double other : {500.0, 700.0, 1300.0, 2000.0, 3000.0}) {
    EXPECT_LT(tone_magnitude(middle, other, 16000.0), 0.02) << other << " Hz";
  }
}

TEST(WasapiWithoutDevices, NoEndpointMeansNoDevicesAndACaptureFailsWithTheConfigText) {
  if (std::getenv("PULSE_ENV_DIR") != nullptr) GTEST_SKIP() << "an audio server runs: see wine-pulse-env.sh --no-audio";
  WasapiAudioInput input;
  const auto started = std::chrono::steady_clock::now();
  auto devices = input.input_devices();
  ASSERT_TRUE(devices.has_value()) << devices.error();
  EXPECT_TRUE(devices->empty());
  EXPECT_EQ(input.default_input_device(), nullptr);

  auto chosen = audio::select_input_device(input, std::nullopt);
  ASSERT_FALSE(chosen.has_value());
  EXPECT_EQ(chosen.error(), AppError::config("no default input device available"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "no device must fail fast";
}

}  // namespace
}  // namespace velno::platform
