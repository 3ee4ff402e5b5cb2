/*
 * Opens, finishes and abandons a recording on the audio worker's thread. open_capture resolves the
 * device and its default input format, creates today's folder under the recordings directory and a
 * UUID-named WAV writer, wraps a streaming resampler and that writer in a pipeline, and puts it in
 * a slot shared with the input stream's data callback. Finishing takes the pipeline out of the
 * slot under its lock, then finishes it, hashes the file and writes a "pending" sidecar, and only
 * then releases the stream. Because the capture and the callback both hold the slot, the order in
 * which slot and stream are dropped decides when the WAV writer is finalized.
 */
#include "audio/capture.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include "audio/level.hpp"
#include "audio/storage.hpp"
#include "audio/stream.hpp"
#include "common/clock.hpp"
#include "common/file_ops.hpp"
#include "common/paths.hpp"
#include "common/sha256.hpp"
#include "common/utf8.hpp"
#include "log.hpp"

namespace velno::audio {

namespace {

constexpr std::string_view kTarget = "velno_lib::audio::session";

// A lossy UTF-8 conversion, so a path that is not valid UTF-8 still yields text for logs and
// results instead of an error.
std::string path_text(const std::filesystem::path& path) { return utf8::lossy(file_ops::path_text(path)); }

}  // namespace

std::uint64_t millis_from_parts(std::uint64_t seconds, std::uint32_t subsec_nanos) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t sub = subsec_nanos / 1'000'000U;
  // The bound keeps seconds × 1000 + sub from wrapping. Integer division rounds down, so a value
  // equal to the bound still fits. Example: 2 s and 345,678,901 ns give sub 345 and 2345 ms.
  if (seconds > (kMax - sub) / 1000U) return kMax;
  return seconds * 1000U + sub;
}

std::uint64_t elapsed_millis(MonotonicClock::duration elapsed) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // A zero or negative interval, possible with a test clock, becomes 0 before the unsigned cast,
  // which would otherwise wrap.
  if (nanos <= 0) return 0;
  const auto total = static_cast<std::uint64_t>(nanos);
  // Splits into whole seconds and leftover nanoseconds. For example, 1,500,000,000 ns becomes 1 s
  // and 500,000,000 ns, which gives 1500 ms.
  return millis_from_parts(total / 1'000'000'000U, static_cast<std::uint32_t>(total % 1'000'000'000U));
}

Result<ActiveCapture> open_capture(platform::AudioInput& input, const std::string& language,
                                   const std::optional<std::string>& device_choice, const MonotonicNow& now) {
  auto device = select_input_device(input, device_choice);
  if (!device) return fail(device.error());
  // A device without a name is logged and recorded as "unknown".
  std::string device_name = (*device)->name().value_or("unknown");

  auto config = (*device)->default_input_config();
  if (!config) return fail(AppError::unexpected("default_input_config: " + config.error()));
  const std::uint16_t channels = config->channels;
  const std::uint32_t rate = config->sample_rate;
  // The stream is opened with exactly this default rate, channel count and format, and the
  // resampler converts from them.
  const platform::SampleFormat format = config->sample_format;

  auto store = recordings_dir();
  if (!store) return fail(store.error());
  auto today = today_local();
  if (!today) return fail(today.error());
  const std::filesystem::path day_folder = *store / *today;
  if (auto created = create_private_dirs(day_folder); !created) return fail(created.error());

  auto uuid = random_uuid_v4();
  if (!uuid) return fail(uuid.error());
  // The random UUID names the file, so recordings in the same day folder do not collide. The
  // sidecar path is only derived here and written at finish.
  const std::filesystem::path wav_path = day_folder / (uuid->to_string() + ".wav");
  auto writer = create_wav_writer(wav_path);
  if (!writer) return fail(writer.error());
  const std::filesystem::path sidecar_path = sidecar_path_for(wav_path);

  // A failure from here on drops the writer, which finalizes the file it created.
  auto resampler = create_stream_resampler(rate, channels);
  if (!resampler) return fail(resampler.error());
  // The pipeline is built in place inside the slot. The stream's callback feeds it through this
  // same shared slot.
  auto slot = std::make_shared<PipelineSlot>(
      std::optional<StreamingPipeline>{std::in_place, std::move(*resampler), std::move(*writer), channels});

  auto stream = open_input_stream(**device, channels, rate, format, slot);
  if (!stream) return fail(stream.error());
  if (auto played = (*stream)->play(); !played) return fail(AppError::unexpected("stream play: " + played.error()));
  auto captured_at = now_rfc3339();
  if (!captured_at) return fail(captured_at.error());

  log::info(kTarget, "capture stream opened (streaming resample enabled)",
            {log::text("device", device_name), log::value("source_sample_rate", rate),
             log::value("source_channels", std::uint32_t{channels}),
             log::value("target_sample_rate", kTargetSampleRate), log::value("target_channels", 1),
             log::text("sample_format", platform::sample_format_name(format)), log::text("path", path_text(wav_path))});

  ActiveCapture capture;
  // The start time is taken after the stream plays, so the duration excludes the setup time.
  capture.started = now();
  capture.uuid = *uuid;
  capture.stream = std::move(*stream);
  capture.slot = std::move(slot);
  capture.device_name = std::move(device_name);
  capture.wav_path = wav_path;
  capture.sidecar_path = sidecar_path;
  capture.captured_at = std::move(*captured_at);
  capture.language = language;
  capture.sample_format = std::string{sample_format_label(format)};
  capture.source_sample_rate = rate;
  capture.source_channels = channels;
  return capture;
}

Result<RecordingResult> finish_capture(ActiveCapture capture, const MonotonicNow& now) {
  Result<RecordingResult> result = finish_capture_before_release(capture, now);
  // The stream is released after the answer is computed, whether or not finishing succeeded.
  release_capture_stream(capture);
  return result;
}

void release_capture_stream(ActiveCapture& capture, bool level_taken) {
  capture.stream.reset();
  // Again after the release: until then the callback kept writing the level it saw.
  if (!level_taken) input_level().store(0.0F, std::memory_order_relaxed);
}

Result<RecordingResult> finish_capture_before_release(ActiveCapture& capture, const MonotonicNow& now) {
  // The duration is measured before the stop work, so the time spent finishing and hashing is not
  // counted.
  const std::uint64_t duration_ms = elapsed_millis(now() - capture.started);

  // The data callback feeds under the slot's lock, so once the pipeline is out no callback
  // touches it: what arrives later finds the slot empty and is dropped, as after a release.
  std::optional<StreamingPipeline> pipeline;
  {
    auto guard = capture.slot->lock();
    // On a poisoned lock the pipeline stays in the slot. It is freed later with the slot's last
    // reference.
    if (guard.was_poisoned()) return fail(AppError::unexpected("pipeline mutex poisoned at stop"));
    // A second finish of the same capture ends here.
    if (!guard->has_value()) return fail(AppError::unexpected("pipeline already consumed"));
    pipeline = std::exchange(*guard, std::nullopt);
  }
  // The level is zeroed now, although the still-running callback may write it again until the
  // release.
  input_level().store(0.0F, std::memory_order_relaxed);
  const Result<void> finished = finish_pipeline(*pipeline);
  // The sample count is read after finish_pipeline, so anything the finish itself adds is counted.
  const std::uint64_t samples_written = pipeline->samples_written;
  // The pipeline, with its writer, is destroyed before the size and hash are read. On failure the
  // error is returned only after it is gone.
  pipeline.reset();
  if (!finished) return fail(finished.error());

  std::error_code size_error;
  // This is the on-disk size, WAV header included.
  const std::uintmax_t bytes_written = std::filesystem::file_size(capture.wav_path, size_error);
  if (size_error) return fail(AppError::io(size_error));
  auto sha256 = sha256_file_hex(capture.wav_path);
  if (!sha256) return fail(sha256.error());

  RecordingResult result;
  result.uuid = capture.uuid.to_string();
  result.path = path_text(capture.wav_path);
  result.sidecar_path = path_text(capture.sidecar_path);
  result.duration_ms = duration_ms;
  result.sample_rate = kTargetSampleRate;
  result.channels = 1;
  result.samples_written = samples_written;
  result.bytes_written = bytes_written;
  result.device_name = capture.device_name;
  result.wav_sha256 = *sha256;

  RecordingMetadata record;
  record.version = 1;
  record.uuid = result.uuid;
  record.wav_path = result.path;
  record.wav_sha256 = result.wav_sha256;
  record.device_name = result.device_name;
  record.sample_rate = kTargetSampleRate;
  record.channels = 1;
  record.sample_format = capture.sample_format;
  record.duration_ms = result.duration_ms;
  record.samples_written = result.samples_written;
  record.bytes_written = result.bytes_written;
  record.captured_at = capture.captured_at;
  record.language = capture.language;
  record.status = RecordingStatus::pending;
  // If the sidecar fails, the finished WAV stays on disk without one.
  if (auto written = write_sidecar(capture.wav_path, record); !written) return fail(written.error());

  log::info(
      kTarget, "capture finalized (already 16 kHz mono on disk)",
      {log::text("uuid", result.uuid), log::value("duration_ms", result.duration_ms),
       log::value("samples_written", result.samples_written), log::value("bytes_written", result.bytes_written),
       log::value("source_sample_rate", capture.source_sample_rate),
       log::value("source_channels", std::uint32_t{capture.source_channels}), log::text("sha256", result.wav_sha256)});
  return result;
}

void release_unfinished(ActiveCapture capture) {
  // Dropping this reference first leaves the stream's callback holding the last one.
  capture.slot.reset();
  capture.device_name.clear();
  capture.language.clear();
  capture.captured_at.clear();
  // Last: the stream's data callback holds the final reference to the pipeline, so the
  // release drops it and the WAV writer finalizes the header.
  capture.stream.reset();
}

}  // namespace velno::audio
