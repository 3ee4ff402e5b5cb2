// Synchronous FFT resampling for a whole-number ratio k: overlap-add lowpass filtering
// (windowed sinc) with every k-th filtered frame kept. Each chunk is split into 2 sub-chunks,
// carried together by one complex transform; the filtered spectrum is folded so that the inverse
// transform runs at the output rate. Output j sits at input frame j × k: no leading delay; half
// the filter stays held back until zeros push it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/dsp/converter.hpp"

namespace velno::audio::dsp {

class FftResampler final : public Converter {
 public:
  /// input_rate must be a positive whole multiple of output_rate; chunk_frames a positive
  /// multiple of 2.
  static DspResult<FftResampler> create(std::uint32_t input_rate, std::uint32_t output_rate,
                                        std::size_t chunk_frames = kChunkFrames);

  FftResampler(FftResampler&&) noexcept;
  FftResampler& operator=(FftResampler&&) noexcept;
  ~FftResampler() override;

  std::size_t input_frames() const override;
  std::size_t max_output_frames() const override;
  DspResult<std::span<const float>> process(std::span<const float> chunk) override;

  /// Input frames per output frame (input rate / output rate).
  std::uint32_t factor() const;
  /// Taps of the lowpass filter (about 128 × k); (taps - 1) / 2 input frames are held back
  /// until the flush.
  std::size_t filter_taps() const;

 private:
  struct State;
  explicit FftResampler(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velno::audio::dsp
