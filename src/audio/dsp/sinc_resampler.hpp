// Band-limited (windowed-sinc) interpolation at a fixed ratio, for source rates that are not a
// whole multiple of the target rate. Output i sits at input time i / ratio: no leading delay;
// about 129 + ceil(1 / ratio) input frames stay held back until zeros push them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/dsp/converter.hpp"

namespace velno::audio::dsp {

class SincResampler final : public Converter {
 public:
  static constexpr std::size_t kSincLength = 256;
  static constexpr std::size_t kOversampling = 256;
  /// Relative cutoff (of the Nyquist frequency); scaled by the ratio when downsampling.
  static constexpr float kCutoff = 0.95F;

  /// ratio = output rate / input rate, fixed for the converter's life; must be finite and > 0.
  static DspResult<SincResampler> create(double ratio, std::size_t chunk_frames = kChunkFrames);

  std::size_t input_frames() const override { return chunk_frames_; }
  std::size_t max_output_frames() const override { return output_.size(); }
  DspResult<std::span<const float>> process(std::span<const float> chunk) override;

  double ratio() const { return ratio_; }

 private:
  SincResampler(double ratio, std::size_t chunk_frames);

  double ratio_;
  std::size_t chunk_frames_;
  // (kOversampling + 1) rows of kSincLength taps: row p holds the kernel for a fractional
  // position of p / kOversampling; the extra row lets every position interpolate forward.
  std::vector<float> table_;
  std::vector<float> history_;  // capacity 2 × kSincLength + chunk
  std::size_t history_len_ = 0;
  std::int64_t history_start_;  // input frame index of history_[0]; negative frames are zeros
  std::int64_t frames_in_ = 0;  // input frames received so far
  std::uint64_t next_output_ = 0;
  std::vector<float> output_;
};

}  // namespace velno::audio::dsp
