// The capture stream: choosing the input device, opening a stream on it, and the callbacks the
// audio input service runs on its capture thread (peak level, normalising, downmix to mono,
// drain into the recording's pipeline). Starting and keeping the stream belong to the worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/streaming.hpp"
#include "error.hpp"
#include "platform/audio_input.hpp"

namespace velno::audio {

/// The label a recording's sidecar stores as `sample_format`: the short name of the format,
/// except "Unknown" for signed 24-bit (whose short name "I24" appears only in errors).
std::string_view sample_format_label(platform::SampleFormat format);

/// The first listed device whose name equals `preferred` byte for byte; when there is no
/// preferred name, the default device. A preferred name that no device carries (or a list
/// that cannot be read) falls back to the default with a warning. `Config` "no default input
/// device available" when that is needed and missing. Audio worker only.
Result<std::unique_ptr<platform::InputDevice>> select_input_device(platform::AudioInput& input,
                                                                   const std::optional<std::string>& preferred);

/// Builds a stream, not yet started, whose data callback serves `format` and feeds `slot`
/// (a monitor passes an empty slot). `Unexpected` "unsupported sample format: {}" for a format
/// other than F32, U16 and I16, "build_input_stream: {}" when the service refuses. Audio
/// worker only.
Result<std::unique_ptr<platform::InputStream>> open_input_stream(const platform::InputDevice& device,
                                                                 std::uint16_t channels, std::uint32_t sample_rate,
                                                                 platform::SampleFormat format,
                                                                 std::shared_ptr<PipelineSlot> slot);

// The data callbacks: each stores the buffer's peak into input_level(), then, under the slot's
// lock and only while the slot holds a pipeline, normalises, downmixes and drains the buffer
// into it. Capture thread; they never fail (problems are logged).
void on_input_f32(PipelineSlot& slot, std::span<const float> samples);
void on_input_u16(PipelineSlot& slot, std::span<const std::uint16_t> samples);
void on_input_i16(PipelineSlot& slot, std::span<const std::int16_t> samples);

/// The error callback: logs the service's text. Capture thread.
void on_stream_error(std::string_view error_text);

}  // namespace velno::audio
