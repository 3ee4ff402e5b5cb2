// A recording's life on the audio worker: opening it (day folder, WAV file, pipeline, stream),
// finishing it (stop sequence, SHA-256, first sidecar) and releasing it unfinished. The worker
// (audio/session) decides when; everything here runs on its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/streaming.hpp"
#include "common/types.hpp"
#include "common/uuid.hpp"
#include "error.hpp"
#include "platform/audio_input.hpp"

namespace velno::audio {

using MonotonicClock = std::chrono::steady_clock;
/// The worker's monotonic clock; tests pass their own.
using MonotonicNow = std::function<MonotonicClock::time_point()>;

struct ActiveCapture {
  Uuid uuid;
  MonotonicClock::time_point started{};
  std::unique_ptr<platform::InputStream> stream;
  std::shared_ptr<PipelineSlot> slot;  // the same slot the stream's data callback holds
  std::string device_name;
  std::filesystem::path wav_path;
  std::filesystem::path sidecar_path;
  std::string captured_at;  // UTC RFC 3339
  std::string language;
  std::string sample_format;  // sample_format_label of the device's format
  std::uint32_t source_sample_rate = 0;
  std::uint16_t source_channels = 0;
};

/// Whole seconds × 1000 + sub-second nanoseconds ÷ 1,000,000, remainder dropped; the largest
/// 64-bit value when that does not fit.
std::uint64_t millis_from_parts(std::uint64_t seconds, std::uint32_t subsec_nanos);
/// millis_from_parts of a monotonic interval; a negative one counts as zero.
std::uint64_t elapsed_millis(MonotonicClock::duration elapsed);

/// Opens a new recording on the chosen (or default) device and lets its stream play. On
/// failure everything opened so far is released; the day folder and the WAV file may stay.
Result<ActiveCapture> open_capture(platform::AudioInput& input, const std::string& language,
                                   const std::optional<std::string>& device, const MonotonicNow& now);

/// The stop sequence: finish_capture_before_release, then release_capture_stream. The capture
/// is consumed whatever the outcome.
Result<RecordingResult> finish_capture(ActiveCapture capture, const MonotonicNow& now);

/// The stop sequence up to its answer: the pipeline taken out of its slot first (from then on
/// the stream's data callback finds the slot empty and feeds nothing), the pipeline and the WAV
/// finished, the file hashed, the first sidecar ("pending") written. The stream keeps running
/// until release_capture_stream, so that the answer does not wait for the capture thread's end.
Result<RecordingResult> finish_capture_before_release(ActiveCapture& capture, const MonotonicNow& now);

/// Releases the capture's stream (waiting for its capture thread to end), then sets
/// `input_level` to 0.0 unless `level_taken` (an input monitor owns the level meanwhile).
void release_capture_stream(ActiveCapture& capture, bool level_taken = false);

/// Releases a capture without finishing it: its fields, then its stream; the pipeline goes with
/// the stream's last reference, so pending samples are dropped and the WAV writer finalizes the
/// header for what reached the file. No sidecar, nothing logged.
void release_unfinished(ActiveCapture capture);

}  // namespace velno::audio
