// The shape both resampling converters share: fixed chunks of one channel in, one run of one
// channel out. A converter owns every buffer it needs, so processing a chunk never allocates.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace velno::audio::dsp {

/// A converter's own error text; callers wrap it into the message of the step that failed.
template <class T>
using DspResult = tl::expected<T, std::string>;

/// Input frames per processing call, for both converters.
inline constexpr std::size_t kChunkFrames = 1024;

/// Not thread-safe: one caller at a time (the capture thread, then the worker at stop).
class Converter {
 public:
  virtual ~Converter() = default;
  /// Frames that every process() call takes.
  virtual std::size_t input_frames() const = 0;
  /// The most frames one process() call can return.
  virtual std::size_t max_output_frames() const = 0;
  /// Converts exactly input_frames() samples. The span points into the converter and stays
  /// valid until the next call. A chunk of another length is refused.
  virtual DspResult<std::span<const float>> process(std::span<const float> chunk) = 0;
};

}  // namespace velno::audio::dsp
