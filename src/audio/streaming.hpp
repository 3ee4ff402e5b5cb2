// Per-capture conversion while recording: pending mono samples at the device rate, the
// converter to 16 kHz, the 16-bit rule and the capture's WAV writer. Choosing the device,
// normalising and downmixing a buffer belong to the capture stream; this module takes mono.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/dsp/converter.hpp"
#include "common/guarded.hpp"
#include "error.hpp"

namespace velno::audio {

inline constexpr std::uint32_t kTargetSampleRate = 16000;
/// Converter chunks processed in one drain, which bounds the capture thread's time per buffer.
inline constexpr std::size_t kMaxChunksPerDrain = 64;
inline constexpr std::size_t kWavHeaderBytes = 44;
/// 16-bit samples that fit in one WAV file (its RIFF size is a 32-bit number).
inline constexpr std::uint64_t kMaxWavSamples = (0xFFFF'FFFFULL - 36) / 2;

// ---- 16-bit conversion ----------------------------------------------------------------------

/// Limit to -1..1, × 32767, limit to -32768..32767, truncate toward zero; NaN gives 0. All in
/// single precision: 1.0 → 32767, -1.0 → -32767, 0.5 → 16383.
std::int16_t sample_to_i16(float x);
/// Append the pending samples (no converter) to `out` by the 16-bit rule.
void convert_pending_to_i16(std::span<const float> samples, std::vector<std::int16_t>& out);
/// Append one converter output to `out` by the 16-bit rule.
void convert_output_to_i16(std::span<const float> samples, std::vector<std::int16_t>& out);

// ---- WAV writing ----------------------------------------------------------------------------

/// The 44-byte header of a 16 kHz mono 16-bit PCM file. nullopt gives the zero sizes a file
/// carries until it is finalized; a value gives data size = data_bytes, RIFF size = 36 + it.
std::array<std::uint8_t, kWavHeaderBytes> wav_header_16k_mono(std::optional<std::uint32_t> data_bytes);

/// A capture's WAV file, written in place through an 8 KiB buffer. Dropping a writer that was
/// not finalized finalizes it (errors ignored), so the header always matches the samples that
/// reached the file. Move-only; one thread at a time.
class WavWriter {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  /// Creates (or replaces) the file and writes the header with zero sizes. Error: the
  /// writer's own text.
  static tl::expected<WavWriter, std::string> create(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  /// Appends the samples as little-endian 16-bit values. On failure the samples of the run
  /// that were already accepted stay in the file; the rest of the run is not written.
  tl::expected<void, std::string> write_samples(std::span<const std::int16_t> samples);
  /// Flushes, writes both sizes (for the data that reached the file) and closes the file.
  /// The writer is closed afterwards even when a step failed.
  tl::expected<void, std::string> finalize();

 private:
  explicit WavWriter(int fd);
  tl::expected<void, std::string> flush_buffer();
  void close_quietly() noexcept;

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t accepted_bytes_ = 0;  // sample bytes taken into the buffer or the file
  std::uint64_t file_bytes_ = 0;      // sample bytes that reached the file
};

/// WavWriter::create with the `Unexpected` message that names the writer's creation. Called by
/// the capture start on the audio worker.
Result<WavWriter> create_wav_writer(const std::filesystem::path& path);

// ---- Converter choice -----------------------------------------------------------------------

enum class ResamplerKind : std::uint8_t { none, sinc, fft };

/// "sinc" or "FFT" (the names in error messages); "none" for none.
std::string_view resampler_name(ResamplerKind kind);

/// From the rate alone: sinc when R is not a whole multiple of 16,000, FFT otherwise (R = 0
/// included; the FFT converter refuses it).
ResamplerKind converter_kind_for_rate(std::uint32_t source_rate);
/// Builds the converter of that kind for R → 16,000 (1,024-frame chunks, one channel).
/// `kind` must not be none. Error: the converter's own text.
dsp::DspResult<std::unique_ptr<dsp::Converter>> build_converter(ResamplerKind kind, std::uint32_t source_rate);

/// The capture's converter. kind none ⇔ no converter (16 kHz mono source).
struct StreamResampler {
  ResamplerKind kind = ResamplerKind::none;
  std::unique_ptr<dsp::Converter> converter;
};

/// Chooses by the device's rate and channel count: `Config` for zero channels, none for 16 kHz
/// mono, else the converter for the rate; `Unexpected` when it cannot be built. Called by the
/// capture start on the audio worker; builds the sinc table, so it is not free.
Result<StreamResampler> create_stream_resampler(std::uint32_t source_rate, std::uint16_t source_channels);

// ---- The pipeline ---------------------------------------------------------------------------

struct StreamingPipeline {
  StreamingPipeline(StreamResampler resampler_in, WavWriter writer_in, std::uint16_t source_channels_in);

  std::vector<float> pending;  // mono at the source rate, not yet converted
  StreamResampler resampler;
  std::optional<WavWriter> writer;  // empty once finalized
  std::uint64_t samples_written = 0;
  std::uint16_t source_channels = 1;  // for the capture stream's downmix
};

/// Shared (through std::shared_ptr) between the worker's active capture and the stream's data
/// callback. While the pipeline sits here, the data callback (capture thread) works on it under
/// this lock; the worker locks it once at stop, after releasing the stream, to take the pipeline
/// out. A level-monitor stream's slot stays empty.
using PipelineSlot = Guarded<std::optional<StreamingPipeline>>;

/// Moves pending samples through the converter (at most 64 chunks; none: all of them) and
/// appends the 16-bit results to `out`. A failed chunk is lost; samples after it stay pending.
/// Capture thread, under the slot's lock.
Result<void> drain_resampler(StreamingPipeline& pipeline, std::vector<std::int16_t>& out);
/// drain_resampler into a fresh buffer. Capture thread, under the slot's lock.
Result<std::vector<std::int16_t>> drain_pipeline_to_i16(StreamingPipeline& pipeline);
/// Writes a run of samples and counts them; a failed run counts nothing and leaves the writer
/// in place. `Unexpected` "writer already finalized" after the finish.
Result<void> write_i16_samples(StreamingPipeline& pipeline, std::span<const std::int16_t> samples);
/// At stop, on the worker, on a pipeline taken out of its slot: converts every full chunk,
/// then the rest as a zero-padded partial chunk, then one chunk of zeros that pushes out the
/// converter's delay; writes the results and finalizes the WAV. The first failure ends it.
Result<void> finish_pipeline(StreamingPipeline& pipeline);

}  // namespace velno::audio
