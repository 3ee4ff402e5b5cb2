/*
 * Feeds the resamplers that turn capture rates into 16 kHz audio, one case per entry of kRates, in
 * whole chunks of kN frames through the converter chosen for that rate. The output is then checked
 * for its per-chunk frame count, unit gain on a constant, a clean 1 kHz tone and removal of tones
 * too high for 16 kHz. It also checks that an impulse lands at its own time with symmetric
 * neighbours, that zeros flush out what the filter holds, and that bad parameters and short chunks
 * are refused. run_chunks collects output and counts; fit_tone measures a tone's amplitude and
 * what is left around it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audio/dsp/fft_resampler.hpp"
#include "audio/dsp/sinc_resampler.hpp"
#include "audio/streaming.hpp"

namespace velno::audio {
namespace {

// Every process call takes exactly this many frames; the refusal test shows it as 1024.
constexpr std::size_t kN = dsp::kChunkFrames;

struct RateCase {
  const char* name;
  std::uint32_t rate;
  ResamplerKind kind;
  // Input frames whose output times are whole output indices: early, at a chunk boundary, later.
  std::array<std::size_t, 3> impulse_frames;
  // Left empty for 8 kHz and 16 kHz, whose Nyquist limits (4 and 8 kHz) a 10 kHz tone cannot be
  // sampled under.
  std::optional<double> stop_hz;  // a tone above 8 kHz and below the source Nyquist
};

// Sinc serves the rates that are not a whole multiple of 16 kHz (and upsampling from 8 kHz); FFT
// serves the whole multiples 2, 3 and 6 and ratio 1.
const RateCase kRates[] = {
    {"44.1 kHz sinc", 44100, ResamplerKind::sinc, {441, 1323, 2205}, 10000.0},
    {"22.05 kHz sinc", 22050, ResamplerKind::sinc, {441, 882, 2205}, 10000.0},
    {"8 kHz sinc (upsampling)", 8000, ResamplerKind::sinc, {5, 1023, 2048}, std::nullopt},
    {"48 kHz FFT", 48000, ResamplerKind::fft, {3, 1023, 2049}, 10000.0},
    {"32 kHz FFT", 32000, ResamplerKind::fft, {2, 1024, 3070}, 10000.0},
    {"96 kHz FFT", 96000, ResamplerKind::fft, {6, 1026, 3066}, 10000.0},
    {"16 kHz FFT (ratio 1)", 16000, ResamplerKind::fft, {1, 1023, 2047}, std::nullopt},
};

// Output frames per input frame: 0.3628… at 44.1 kHz, so one chunk yields about 371.5 frames, and
// 2.0 at 8 kHz.
double ratio_of(const RateCase& c) { return 16000.0 / static_cast<double>(c.rate); }

std::unique_ptr<dsp::Converter> make_converter(const RateCase& c) {
  // Confirms the rate maps to the listed kind, then builds that kind whatever the mapping said.
  EXPECT_EQ(converter_kind_for_rate(c.rate), c.kind) << c.name;
  auto converter = build_converter(c.kind, c.rate);
  EXPECT_TRUE(converter.has_value()) << (converter ? "" : converter.error());
  return std::move(*converter);
}

// Feeds `input` in whole chunks (the caller pads) and returns all output and each chunk's count.
struct ChunkRun {
  std::vector<float> output;
  std::vector<std::size_t> counts;
};
ChunkRun run_chunks(dsp::Converter& converter, const std::vector<float>& input) {
  ChunkRun run;
  // A trailing partial chunk is never fed, so callers size input as a multiple of kN.
  for (std::size_t at = 0; at + kN <= input.size(); at += kN) {
    auto out = converter.process(std::span<const float>{input}.subspan(at, kN));
    EXPECT_TRUE(out.has_value());
    run.output.insert(run.output.end(), out->begin(), out->end());
    run.counts.push_back(out->size());
  }
  return run;
}

// The tone is sampled at the source rate, not at 16 kHz.
std::vector<float> tone(double hz, std::uint32_t rate, std::size_t frames, double amplitude) {
  std::vector<float> x(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    x[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
  }
  return x;
}

// Amplitude of the `hz` component of y[from, from + count) at 16 kHz, and the RMS of what is left.
struct Fit {
  double amplitude;
  double residual_rms;
};
// Projects the window onto sine and cosine at `hz`; the 2/count scale yields the amplitude when
// the window holds whole periods (1600 samples at 16 kHz is 100 periods of 1 kHz), and the
// residual is the RMS after subtracting that fitted sinusoid.
Fit fit_tone(const std::vector<float>& y, std::size_t from, std::size_t count, double hz) {
  double a = 0;
  double b = 0;
  for (std::size_t n = from; n < from + count; ++n) {
    const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / 16000.0;
    a += y[n] * std::sin(w);
    b += y[n] * std::cos(w);
  }
  a *= 2.0 / static_cast<double>(count);
  b *= 2.0 / static_cast<double>(count);
  double residual = 0;
  for (std::size_t n = from; n < from + count; ++n) {
    const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / 16000.0;
    const double e = y[n] - (a * std::sin(w) + b * std::cos(w));
    residual += e * e;
  }
  // hypot joins the sine and cosine parts, so the amplitude does not depend on the tone's phase at
  // `from`.
  return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(count))};
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(AudioConverters, ChunkOutputCountStaysWithinOneSampleOfTheRatio) {
  std::mt19937 rng{7};
  std::uniform_real_distribution<float> noise{-0.5F, 0.5F};
  for (const auto& c : kRates) {
    SCOPED_TRACE(c.name);
    auto converter = make_converter(c);
    std::vector<float> input(40 * kN);
    for (auto& v : input) v = noise(rng);
    const ChunkRun run = run_chunks(*converter, input);
    const double expected = static_cast<double>(kN) * ratio_of(c);
    for (std::size_t i = 1; i < run.counts.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(run.counts[i]), expected, 1.0) << "chunk " << i;
    }
    EXPECT_LE(run.counts[0], run.counts[1]) << "the first chunk holds back the filter's reach";
    EXPECT_LE(static_cast<double>(converter->max_output_frames()), expected + 3.0);
  }
}

// A constant 0.5 must come out as 16383 in every 16-bit sample after the first chunk, so any gain
// error or ripple shows as a different value.
TEST(AudioConverters, ConstantPassesWithUnitGain) {
  for (const auto& c : kRates) {
    SCOPED_TRACE(c.name);
    auto converter = make_converter(c);
    const ChunkRun run = run_chunks(*converter, std::vector<float>(8 * kN, 0.5F));
    // Skip the first chunk's output: it starts from the silence before the input.
    std::vector<std::int16_t> steady;
    convert_output_to_i16(std::span<const float>{run.output}.subspan(run.counts[0]), steady);
    ASSERT_FALSE(steady.empty());
    for (std::size_t i = 0; i < steady.size(); ++i) ASSERT_EQ(steady[i], 16383) << "output " << run.counts[0] + i;
  }
}

// The fitted level must be within 0.1 dB of 0.5 and everything else at least 60 dB below the
// tone's RMS, 0.5/√2.
TEST(AudioConverters, OneKilohertzToneKeepsItsFrequencyAndLevel) {
  for (const auto& c : kRates) {
    SCOPED_TRACE(c.name);
    auto converter = make_converter(c);
    const ChunkRun run = run_chunks(*converter, tone(1000.0, c.rate, 24 * kN, 0.5));
    // 100 whole periods at 16 kHz, well past the start-up and across several chunk boundaries.
    const std::size_t from = run.counts[0] + run.counts[1];
    ASSERT_GE(run.output.size(), from + 1600);
    const Fit fit = fit_tone(run.output, from, 1600, 1000.0);
    EXPECT_NEAR(db(fit.amplitude / 0.5), 0.0, 0.1);
    EXPECT_LT(db(fit.residual_rms / (0.5 / std::sqrt(2.0))), -60.0) << "anything but a clean 1 kHz tone";
  }
}

// Everything after the first two chunks must be 60 dB below the input tone's RMS, so the filter
// rejects content above 8 kHz instead of folding it down.
TEST(AudioConverters, TonesAboveTheTargetNyquistAreRemoved) {
  for (const auto& c : kRates) {
    if (!c.stop_hz) continue;
    SCOPED_TRACE(c.name);
    auto converter = make_converter(c);
    const ChunkRun run = run_chunks(*converter, tone(*c.stop_hz, c.rate, 24 * kN, 0.5));
    const std::size_t from = run.counts[0] + run.counts[1];
    double energy = 0;
    for (std::size_t n = from; n < run.output.size(); ++n) energy += run.output[n] * run.output[n];
    const double rms = std::sqrt(energy / static_cast<double>(run.output.size() - from));
    EXPECT_LT(db(rms / (0.5 / std::sqrt(2.0))), -60.0);
  }
}

// A fresh converter per impulse keeps earlier impulses out; the loudest output must sit at frame ×
// ratio, e.g. 1323 at 44.1 kHz → 480.
TEST(AudioConverters, ImpulseComesOutAtItsOwnTimeWithoutDelay) {
  for (const auto& c : kRates) {
    for (const std::size_t frame : c.impulse_frames) {
      SCOPED_TRACE(std::string{c.name} + ", impulse at input frame " + std::to_string(frame));
      auto converter = make_converter(c);
      std::vector<float> input(5 * kN, 0.0F);
      input[frame] = 1.0F;
      const ChunkRun run = run_chunks(*converter, input);
      const auto expected = static_cast<std::size_t>(std::lround(static_cast<double>(frame) * ratio_of(c)));
      // Both neighbours of the expected peak must exist for the symmetry check below.
      ASSERT_GT(run.output.size(), expected + 1);
      std::size_t peak = 0;
      for (std::size_t i = 0; i < run.output.size(); ++i) {
        if (std::abs(run.output[i]) > std::abs(run.output[peak])) peak = i;
      }
      EXPECT_EQ(peak, expected);
      // Linear phase: the neighbours of the peak are equal.
      EXPECT_NEAR(run.output[expected - 1], run.output[expected + 1], 1e-5);
    }
  }
}

TEST(AudioConverters, LeadingSilenceAndTotalLengthAfterAFlush) {
  // Everything fed comes out once zeros push out what the filter held back: 3 chunks of input
  // and a chunk of zeros give at least 3 chunks' worth of output.
  for (const auto& c : kRates) {
    SCOPED_TRACE(c.name);
    auto converter = make_converter(c);
    std::vector<float> input(4 * kN, 0.25F);
    std::fill(input.begin() + 3 * kN, input.end(), 0.0F);
    const ChunkRun run = run_chunks(*converter, input);
    // Output the three fed chunks map to, e.g. 3072 × 16000/48000 = 1024 frames.
    const double fed = 3.0 * static_cast<double>(kN) * ratio_of(c);
    ASSERT_GE(static_cast<double>(run.output.size()), fed);
    // 200 frames before that point the steady 0.25 must already be there, within 1e-4.
    EXPECT_NEAR(run.output[static_cast<std::size_t>(fed) - 200], 0.25F, 1e-4) << "last fed frames reached the output";
  }
}

// Ratios of zero, negative, NaN or infinity are refused by the sinc converter; the FFT converter
// needs positive rates with the input a whole multiple of the output; both refuse a chunk one
// frame short.
TEST(AudioConverters, RefuseBadParametersAndChunks) {
  for (const double ratio : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(ratio);
    auto sinc = dsp::SincResampler::create(ratio);
    ASSERT_FALSE(sinc);
    EXPECT_NE(sinc.error().find("ratio must be finite and positive"), std::string::npos) << sinc.error();
  }
  auto not_multiple = dsp::FftResampler::create(44100, 16000);
  ASSERT_FALSE(not_multiple);
  EXPECT_EQ(not_multiple.error(), "input rate 44100 Hz is not a whole multiple of output rate 16000 Hz");
  auto zero = dsp::FftResampler::create(0, 16000);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "sample rates must be positive (input 0 Hz, output 16000 Hz)");

  auto sinc = dsp::SincResampler::create(16000.0 / 44100.0);
  auto fft = dsp::FftResampler::create(48000, 16000);
  // Both are driven through the base interface, so the chunk check is the same for each.
  for (dsp::Converter* converter : {static_cast<dsp::Converter*>(&*sinc), static_cast<dsp::Converter*>(&*fft)}) {
    std::vector<float> short_chunk(kN - 1, 0.0F);
    auto out = converter->process(short_chunk);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "expected 1024 input frames, got 1023");
  }
}

}  // namespace
}  // namespace velno::audio
