#include "audio/dsp/sinc_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/dsp/window.hpp"

namespace velno::audio::dsp {

namespace {

constexpr std::size_t kTaps = SincResampler::kSincLength;
constexpr std::size_t kPhases = SincResampler::kOversampling;
// Output at input time t uses frames floor(t) - kBehind ... floor(t) + kAhead.
constexpr std::int64_t kBehind = static_cast<std::int64_t>(kTaps / 2) - 1;
constexpr std::int64_t kAhead = static_cast<std::int64_t>(kTaps / 2);

// Row p, tap k holds h(p / kPhases + kBehind - k): the weight of frame floor(t) - kBehind + k
// when t has the fractional part p / kPhases. Each row is scaled to sum to exactly 1, so a
// constant passes unchanged whatever the phase (linear interpolation of rows keeps the sum).
std::vector<float> build_table(float cutoff) {
  std::vector<float> table((kPhases + 1) * kTaps);
  const double fc = cutoff;
  const double half_width = static_cast<double>(kTaps) / 2.0;
  std::vector<double> row(kTaps);
  for (std::size_t p = 0; p <= kPhases; ++p) {
    double sum = 0.0;
    for (std::size_t k = 0; k < kTaps; ++k) {
      const double d =
          static_cast<double>(p) / static_cast<double>(kPhases) + static_cast<double>(kBehind) - static_cast<double>(k);
      const double window = blackman_harris((d + half_width) / static_cast<double>(kTaps));
      row[k] = fc * normalized_sinc(fc * d) * window * window;
      sum += row[k];
    }
    for (std::size_t k = 0; k < kTaps; ++k) table[p * kTaps + k] = static_cast<float>(row[k] / sum);
  }
  return table;
}

}  // namespace

DspResult<SincResampler> SincResampler::create(double ratio, std::size_t chunk_frames) {
  if (!std::isfinite(ratio) || ratio <= 0.0) {
    return tl::unexpected{"resampling ratio must be finite and positive, got " + std::to_string(ratio)};
  }
  if (chunk_frames == 0) return tl::unexpected{std::string{"chunk size must be positive"}};
  return SincResampler{ratio, chunk_frames};
}

SincResampler::SincResampler(double ratio, std::size_t chunk_frames)
    : ratio_{ratio},
      chunk_frames_{chunk_frames},
      table_{build_table(ratio < 1.0 ? kCutoff * static_cast<float>(ratio) : kCutoff)},
      history_(2 * kTaps + chunk_frames),
      history_start_{-kBehind} {
  // Frames before the first one are silence.
  history_len_ = static_cast<std::size_t>(kBehind);
  const double most = std::ceil(static_cast<double>(chunk_frames) * ratio) + 2.0;
  output_.resize(static_cast<std::size_t>(most));
}

DspResult<std::span<const float>> SincResampler::process(std::span<const float> chunk) {
  if (chunk.size() != chunk_frames_) {
    return tl::unexpected{"expected " + std::to_string(chunk_frames_) + " input frames, got " +
                          std::to_string(chunk.size())};
  }
  std::memcpy(history_.data() + history_len_, chunk.data(), chunk.size() * sizeof(float));
  history_len_ += chunk.size();
  frames_in_ += static_cast<std::int64_t>(chunk.size());

  std::size_t produced = 0;
  const float* const history = history_.data();
  while (produced < output_.size()) {
    const double t = static_cast<double>(next_output_) / ratio_;
    const double whole = std::floor(t);
    const auto n = static_cast<std::int64_t>(whole);
    if (n + kAhead >= frames_in_) break;  // its last frame has not arrived yet

    const double position = (t - whole) * static_cast<double>(kPhases);
    const std::size_t phase = std::min(static_cast<std::size_t>(position), kPhases - 1);
    const auto weight = static_cast<float>(position - static_cast<double>(phase));
    const float* x = history + (n - kBehind - history_start_);
    const float* row0 = table_.data() + phase * kTaps;
    const float* row1 = row0 + kTaps;
    float acc0 = 0.0F;
    float acc1 = 0.0F;
#pragma omp simd reduction(+ : acc0, acc1)
    for (std::size_t k = 0; k < kTaps; ++k) {
      acc0 += x[k] * row0[k];
      acc1 += x[k] * row1[k];
    }
    output_[produced++] = acc0 + weight * (acc1 - acc0);
    ++next_output_;
  }

  // Keep only the frames that the next output still needs.
  const auto next_n = static_cast<std::int64_t>(std::floor(static_cast<double>(next_output_) / ratio_));
  const std::int64_t drop =
      std::clamp<std::int64_t>(next_n - kBehind - history_start_, 0, static_cast<std::int64_t>(history_len_));
  const auto dropped = static_cast<std::size_t>(drop);
  std::memmove(history_.data(), history_.data() + dropped, (history_len_ - dropped) * sizeof(float));
  history_len_ -= dropped;
  history_start_ += drop;
  return std::span<const float>{output_.data(), produced};
}

}  // namespace velno::audio::dsp
