/*
 * Sets up capture and runs the per-buffer work of a recording. open_input_stream picks a typed
 * data callback for the stream's sample format; that callback unpacks the service's SampleBuffer,
 * and on_input_* measure the buffer's peak, publish it to input_level(), then, under the shared
 * PipelineSlot lock, downmix the samples to mono floats in the pipeline's pending buffer and drain
 * what can be converted into its WAV writer. The slot is held through a shared_ptr by the
 * callback, so it stays alive as long as the stream keeps the callback. Errors and exceptions are
 * logged on the capture thread and never propagated.
 */
#include "audio/stream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "audio/level.hpp"
#include "log.hpp"

namespace velno::audio {

namespace {

using platform::SampleFormat;

constexpr std::string_view kSessionTarget = "velno_lib::audio::session";
constexpr std::string_view kStreamTarget = "velno_lib::audio::stream";

// The single-precision number nearest to 1/32767; -32768 therefore maps slightly below -1.0,
// which the 16-bit rule limits again.
constexpr float kInt16Scale = 1.0F / 32767.0F;
// 2^-15: the level divides by 32768, so a full-scale negative sample reads exactly 1.0.
constexpr float kLevelScale = 1.0F / 32768.0F;

// The text a poisoned lock reports, as the warning's `error` field carries it.
constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";

// Largest magnitude capped at 1.0: a buffer {0.2, -1.5} reads 1.0, an empty one 0.0.
float peak_f32(std::span<const float> samples) {
  float peak = 0.0F;
  for (const float x : samples) {
    const float magnitude = std::fabs(x);
    if (magnitude > peak) peak = magnitude;  // NaN compares false and never wins
  }
  return std::min(peak, 1.0F);
}

// U16 is offset binary with 32768 as silence, so the distance from 32768 is the magnitude: 0 gives
// 32768, which reads exactly 1.0, while 65535 gives 32767, about 0.99997.
float peak_u16(std::span<const std::uint16_t> samples) {
  int peak = 0;
  for (const std::uint16_t v : samples) peak = std::max(peak, std::abs(static_cast<int>(v) - 32768));
  return std::min(static_cast<float>(peak) * kLevelScale, 1.0F);
}

float peak_i16(std::span<const std::int16_t> samples) {
  int peak = 0;
  // Widening to int before abs keeps -32768 from overflowing; it becomes 32768 and reads 1.0.
  for (const std::int16_t v : samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
  return std::min(static_cast<float>(peak) * kLevelScale, 1.0F);
}

// Float samples pass through unclamped; out-of-range values are limited later, by sample_to_i16.
// The integer overloads scale by 1/32767, so U16 0 (recentred to -32768) maps just below -1.0.
float normalise(float x) { return x; }
float normalise(std::uint16_t v) { return static_cast<float>(static_cast<int>(v) - 32768) * kInt16Scale; }
float normalise(std::int16_t v) { return static_cast<float>(v) * kInt16Scale; }

// Appends the buffer to the pipeline's pending samples as mono. A trailing partial frame is
// dropped: buffers hold whole frames, and nothing carries over between them.
template <class T>
void downmix_into(std::span<const T> samples, StreamingPipeline& pipeline) {
  std::vector<float>& pending = pipeline.pending;
  const std::size_t channels = pipeline.source_channels;
  // Mono passes samples through; a source_channels of 0 also takes this path, so the frame
  // division below never divides by zero.
  if (channels <= 1) {
    pending.reserve(pending.size() + samples.size());
    for (const T v : samples) pending.push_back(normalise(v));
    return;
  }
  const std::size_t frames = samples.size() / channels;
  // Averaging rather than summing keeps the mix within the range of its inputs: a stereo frame
  // {1.0, -0.5} becomes 0.25.
  const float reciprocal = 1.0F / static_cast<float>(channels);
  pending.reserve(pending.size() + frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0F;
    for (std::size_t c = 0; c < channels; ++c) sum += normalise(samples[frame * channels + c]);
    pending.push_back(sum * reciprocal);
  }
}

template <class T>
void feed_pipeline(PipelineSlot& slot, std::span<const T> samples, float level) {
  // Published before taking the lock, so the meter still moves for a monitor's empty slot or a
  // poisoned lock. Relaxed order, since only this one value is read.
  input_level().store(level, std::memory_order_relaxed);
  auto guard = slot.lock();
  // A poisoned lock drops the buffer's samples but lets later callbacks try again.
  if (guard.was_poisoned()) {
    log::warn(kStreamTarget, "pipeline mutex poisoned during callback",
              {log::value("error", std::string{kPoisonedText})});
    return;
  }
  // An empty slot (monitoring, or no recording running) needs only the level stored above.
  if (!guard->has_value()) return;
  StreamingPipeline& pipeline = **guard;
  downmix_into(samples, pipeline);
  // Converts whatever whole chunks are pending and writes them; skipping an empty result also
  // keeps write_i16_samples from reporting "writer already finalized" when nothing came out.
  Result<void> outcome = drain_pipeline_to_i16(pipeline).and_then([&](const std::vector<std::int16_t>& out) {
    return out.empty() ? Result<void>{} : write_i16_samples(pipeline, out);
  });
  // One warning per failing buffer; the stream keeps delivering and later buffers are still fed.
  if (!outcome) log::warn(kStreamTarget, "streaming pipeline error", {log::error(outcome.error())});
}

// Runs one data callback on the service's thread. An exception (memory exhaustion) must not
// end that thread; the slot's guard has already marked the lock poisoned on the way out.
template <class Callback>
void guarded_callback(Callback&& callback) noexcept {
  try {
    callback();
  } catch (const std::exception& e) {
    log::warn(kStreamTarget, "streaming pipeline error", {log::value("error", std::string{e.what()})});
  } catch (...) {
    log::warn(kStreamTarget, "streaming pipeline error", {log::value("error", "unknown exception")});
  }
}

template <class T, void (*OnInput)(PipelineSlot&, std::span<const T>)>
platform::DataCallback data_callback(std::shared_ptr<PipelineSlot> slot) {
  // The lambda holds a copy of the shared_ptr, keeping the slot alive for as long as the stream
  // keeps the callback.
  return [slot = std::move(slot)](const platform::SampleBuffer& buffer) {
    // The service delivers the stream's own format; another type would be its bug, not data.
    const auto* samples = std::get_if<std::span<const T>>(&buffer);
    // A buffer of another type is ignored without a log entry.
    if (samples == nullptr) return;
    guarded_callback([&] { OnInput(*slot, *samples); });
  };
}

}  // namespace

std::string_view sample_format_label(SampleFormat format) {
  return format == SampleFormat::i24 ? "Unknown" : platform::sample_format_name(format);
}

Result<std::unique_ptr<platform::InputDevice>> select_input_device(platform::AudioInput& input,
                                                                   const std::optional<std::string>& preferred) {
  if (preferred) {
    auto devices = input.input_devices();
    if (devices) {
      for (auto& device : *devices) {
        auto name = device->name();
        // Devices whose name cannot be read are skipped; the first exact match is moved out of the
        // list and returned.
        if (name && *name == *preferred) return std::move(device);
      }
    }
    log::warn(kSessionTarget, "preferred input device not found; falling back to system default",
              {log::text("device", *preferred)});
  }
  // Reached with no preferred name, or after the warning when no listed device matched.
  auto device = input.default_input_device();
  if (!device) return fail(AppError::config("no default input device available"));
  return device;
}

Result<std::unique_ptr<platform::InputStream>> open_input_stream(const platform::InputDevice& device,
                                                                 std::uint16_t channels, std::uint32_t sample_rate,
                                                                 SampleFormat format,
                                                                 std::shared_ptr<PipelineSlot> slot) {
  platform::DataCallback on_data;
  // Each case fixes the element type and its on_input_* function together, so the callback's
  // get_if matches the format the stream is built with.
  switch (format) {
    case SampleFormat::f32: on_data = data_callback<float, on_input_f32>(std::move(slot)); break;
    case SampleFormat::u16: on_data = data_callback<std::uint16_t, on_input_u16>(std::move(slot)); break;
    case SampleFormat::i16: on_data = data_callback<std::int16_t, on_input_i16>(std::move(slot)); break;
    default:
      return fail(
          AppError::unexpected("unsupported sample format: " + std::string{platform::sample_format_name(format)}));
  }
  // The error callback is on_stream_error in every case; the stream is returned unstarted.
  auto stream = device.build_input_stream(platform::StreamConfig{.channels = channels, .sample_rate = sample_rate},
                                          format, std::move(on_data), on_stream_error);
  if (!stream) return fail(AppError::unexpected("build_input_stream: " + stream.error()));
  return std::move(*stream);
}

void on_input_f32(PipelineSlot& slot, std::span<const float> samples) {
  feed_pipeline(slot, samples, peak_f32(samples));
}

void on_input_u16(PipelineSlot& slot, std::span<const std::uint16_t> samples) {
  feed_pipeline(slot, samples, peak_u16(samples));
}

void on_input_i16(PipelineSlot& slot, std::span<const std::int16_t> samples) {
  feed_pipeline(slot, samples, peak_i16(samples));
}

void on_stream_error(std::string_view error_text) {
  log::warn(kStreamTarget, "audio input stream error", {log::value("error", std::string{error_text})});
}

}  // namespace velno::audio
