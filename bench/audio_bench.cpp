// Throughput of the resampling converters and of the upload preparation. The counter
// "x_realtime" is seconds of audio handled per second of CPU time on one core.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/streaming.hpp"
#include "audio/transform.hpp"

namespace {

using namespace velno::audio;

// Speech-band content: a few tones with noise, at a level a microphone gives.
std::vector<float> test_signal(std::uint32_t rate, std::size_t frames) {
  // The fixed seed gives every run and every rate the same samples, so timings at different rates
  // see the same signal shape.
  std::mt19937 rng{1};
  std::normal_distribution<float> noise{0.0F, 0.02F};
  std::vector<float> x(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    // The two tones peak at 0.2 and 0.1, so the clean sum stays within ±0.3 and the Gaussian noise
    // (standard deviation 0.02) rarely pushes a sample far beyond that.
    x[n] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                              0.1 * std::sin(2 * std::numbers::pi * 1800 * t)) +
           noise(rng);
  }
  return x;
}

// The argument is the input rate: the benchmark builds the converter kind chosen for that rate and
// times 64 consecutive chunks through it per iteration.
void BM_Converter(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  auto converter = build_converter(converter_kind_for_rate(rate), rate);
  // A rate with no converter marks the benchmark as skipped with the builder's message instead of
  // timing nothing.
  if (!converter) {
    state.SkipWithError(converter.error().c_str());
    return;
  }
  const std::size_t chunk = (*converter)->input_frames();
  constexpr std::size_t kChunks = 64;
  // The input holds exactly kChunks * chunk frames, so every subspan below stays in range and each
  // call gets exactly input_frames() frames.
  const std::vector<float> input = test_signal(rate, kChunks * chunk);
  for (auto _ : state) {
    for (std::size_t c = 0; c < kChunks; ++c) {
      auto out = (*converter)->process(std::span<const float>{input}.subspan(c * chunk, chunk));
      benchmark::DoNotOptimize(out);
    }
  }
  const double frames = static_cast<double>(kChunks * chunk);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kChunks * chunk));
  // The counter is seconds of audio per iteration, multiplied by iterations and divided by elapsed
  // time: with a 1,000-frame chunk at 8000 Hz, each iteration handles 64,000 / 8000 = 8 s.
  state.counters["x_realtime"] = benchmark::Counter(frames / rate, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string{resampler_name(converter_kind_for_rate(rate))});
}
BENCHMARK(BM_Converter)->Arg(44100)->Arg(48000)->Arg(8000)->Unit(benchmark::kMicrosecond);

// A 60 s recording at `rate`, 16-bit mono, as another recorder would leave it.
std::filesystem::path write_recording(std::uint32_t rate, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  const std::vector<float> signal = test_signal(rate, frames);
  // The encoder's header layout is reused, and the sample-rate field (bytes 24..27) and byte-rate
  // field (28..31) are then overwritten so the file claims `rate`; at 48000 Hz, 16-bit mono, the
  // byte rate is 96,000.
  auto bytes = encode_wav_16k_mono(signal).value();  // header layout, then patch the rate
  const std::uint32_t byte_rate = rate * 2;
  for (unsigned i = 0; i < 4; ++i) {
    // Little-endian: byte i takes bits 8i to 8i+7.
    bytes[24 + i] = static_cast<std::uint8_t>((rate >> (8U * i)) & 0xFFU);
    bytes[28 + i] = static_cast<std::uint8_t>((byte_rate >> (8U * i)) & 0xFFU);
  }
  // The process id and the rate in the name keep concurrent runs and different arguments from
  // sharing one file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("velno-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rate) + ".wav");
  std::ofstream out{path, std::ios::binary};
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void BM_PrepareUploadWav60s(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  constexpr double kSeconds = 60.0;
  const auto path = write_recording(rate, kSeconds);
  for (auto _ : state) {
    auto bytes = prepare_upload_wav(path);
    if (!bytes) {
      state.SkipWithError(fmt_app_error(bytes.error()).c_str());
      // Every further iteration would fail the same way on the same file, so the loop stops at the
      // first failure.
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  std::filesystem::remove(path);
  // This is 60 s of audio per iteration, turned into a rate over the measured time.
  state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PrepareUploadWav60s)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
