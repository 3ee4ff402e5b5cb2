/*
 * Turns mono float samples into a 16-bit mono WAV file at kTargetSampleRate. Samples collect in
 * the pipeline's pending buffer; drain_resampler either converts them directly (no converter) or
 * feeds whole converter chunks through the sinc or FFT resampler, at most kMaxChunksPerDrain per
 * call. write_i16_samples passes the result to WavWriter, which writes a header with zero sizes at
 * creation, buffers sample bytes, and patches the RIFF and data sizes when finalized.
 * finish_pipeline comes last: it drains everything, pads the tail, flushes the converter and
 * finalizes the writer, after which writes to the pipeline fail.
 */
#include "audio/streaming.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "audio/dsp/fft_resampler.hpp"
#include "audio/dsp/sinc_resampler.hpp"
#include "common/file_ops.hpp"

namespace velno::audio {

namespace {

// Turns an errno value into "<what>: <system message>" through the generic error category.
std::string errno_text(std::string_view what, int error) {
  return std::string{what} + ": " + std::error_code{error, std::generic_category()}.message();
}

// Little-endian byte order, as every multi-byte field of a WAV header uses.
void put_le16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFFU);
  at[1] = static_cast<std::uint8_t>(v >> 8U);
}

void put_le32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8U * static_cast<unsigned>(i))) & 0xFFU);
}

// Writes all of `bytes` at the file offset, retrying short writes. Returns bytes written before
// a failure through `written`.
tl::expected<void, std::string> write_all(int fd, const std::uint8_t* bytes, std::size_t size, std::size_t& written) {
  // written is reset here and, on failure, holds the bytes already on disk, which flush_buffer
  // uses to keep the rest buffered.
  written = 0;
  while (written < size) {
    const long long n = file_ops::write(fd, bytes + written, size - written);
    if (n < 0) {
      // An interrupted call wrote nothing; the loop retries it with the same remainder.
      if (errno == EINTR) continue;
      return tl::unexpected{errno_text("write", errno)};
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Patches one 32-bit little-endian field at a fixed offset, with the same retry rules as
// write_all.
tl::expected<void, std::string> pwrite_le32(int fd, std::uint32_t value, std::uint64_t offset) {
  std::uint8_t bytes[4];
  put_le32(bytes, value);
  std::size_t done = 0;
  while (done < sizeof bytes) {
    const long long n = file_ops::write_at(fd, bytes + done, sizeof bytes - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected{errno_text("write header", errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

AppError converter_error(ResamplerKind kind, std::string_view step, const std::string& text) {
  return AppError::unexpected(std::string{resampler_name(kind)} + " resampler " + std::string{step} +
                              " failed: " + text);
}

// Converts up to `max_chunks` full chunks and drops them from the pending buffer.
Result<void> drain_chunks(StreamingPipeline& pipeline, std::vector<std::int16_t>& out, std::size_t max_chunks) {
  // Callers reach here only when the pipeline has a converter; n is the chunk size it takes.
  dsp::Converter& converter = *pipeline.resampler.converter;
  const std::size_t n = converter.input_frames();
  std::vector<float>& pending = pipeline.pending;
  std::size_t consumed = 0;
  Result<void> status;
  // Takes whole chunks only, up to max_chunks: with n = 1024, 3000 pending and a cap of 64, two
  // chunks go out and 952 samples stay.
  for (std::size_t chunks = 0; chunks < max_chunks && pending.size() - consumed >= n; ++chunks) {
    const std::span<const float> chunk{pending.data() + consumed, n};
    consumed += n;
    // chunk points into pending, which is not modified until the erase below, so the pointer stays
    // valid.
    auto output = converter.process(chunk);
    if (!output) {
      // consumed already counts the failing chunk, so it is dropped with the earlier ones; their
      // converted samples remain in out.
      status = fail(converter_error(pipeline.resampler.kind, "processing", output.error()));
      break;
    }
    convert_output_to_i16(*output, out);
  }
  // One move of the remainder to the front, however many chunks went out.
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  return status;
}

// Processes the pending samples padded with zeros to one chunk (all zeros when none are pending)
// and empties the pending buffer. The pending buffer doubles as the padded chunk.
Result<void> process_padded(StreamingPipeline& pipeline, std::vector<std::int16_t>& out, std::string_view step) {
  dsp::Converter& converter = *pipeline.resampler.converter;
  std::vector<float>& pending = pipeline.pending;
  // Pads with zeros to exactly one chunk: 300 pending samples with a 1024-frame chunk gain 724
  // zeros.
  pending.resize(converter.input_frames(), 0.0F);
  auto output = converter.process(pending);
  // Cleared before the error check, so pending is empty whether or not processing succeeded.
  pending.clear();
  if (!output) return fail(converter_error(pipeline.resampler.kind, step, output.error()));
  convert_output_to_i16(*output, out);
  return {};
}

}  // namespace

// ---- 16-bit conversion ----------------------------------------------------------------------

std::int16_t sample_to_i16(float x) {
  // NaN becomes silence rather than an undefined conversion.
  if (std::isnan(x)) return 0;
  // Clamped first, then scaled by 32767 and truncated toward zero: 0.5 gives 16383, -1.0 gives
  // -32767, so -32768 is never produced.
  const float scaled = std::clamp(x, -1.0F, 1.0F) * 32767.0F;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}

void convert_pending_to_i16(std::span<const float> samples, std::vector<std::int16_t>& out) {
  // Appends to out; samples already there are kept.
  const std::size_t start = out.size();
  out.resize(start + samples.size());
  std::transform(samples.begin(), samples.end(), out.begin() + static_cast<std::ptrdiff_t>(start), sample_to_i16);
}

void convert_output_to_i16(std::span<const float> samples, std::vector<std::int16_t>& out) {
  convert_pending_to_i16(samples, out);
}

// ---- WAV writing ----------------------------------------------------------------------------

std::array<std::uint8_t, kWavHeaderBytes> wav_header_16k_mono(std::optional<std::uint32_t> data_bytes) {
  // Writes the header field by field; with no data_bytes both sizes are zero placeholders. For
  // data_bytes 32000 the RIFF size is 32036, the header's 36 bytes after the RIFF size field plus
  // the data.
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  put_le32(p + 4, data_bytes ? 36U + *data_bytes : 0U);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put_le32(p + 16, 16);                     // format chunk size
  put_le16(p + 20, 1);                      // integer PCM
  put_le16(p + 22, 1);                      // channels
  put_le32(p + 24, kTargetSampleRate);      // sample rate
  // One mono 16-bit frame is 2 bytes, so bytes per second is twice the sample rate.
  put_le32(p + 28, kTargetSampleRate * 2);  // bytes per second
  put_le16(p + 32, 2);                      // bytes per frame
  put_le16(p + 34, 16);                     // bits per sample
  std::memcpy(p + 36, "data", 4);
  put_le32(p + 40, data_bytes.value_or(0U));
  return h;
}

tl::expected<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path) {
  const int fd = file_ops::open(path, file_ops::OpenMode::write_shared);
  if (fd < 0) return tl::unexpected{errno_text("create " + file_ops::path_text(path), errno)};
  const auto header = wav_header_16k_mono(std::nullopt);
  std::size_t written = 0;
  // The header is written first, so sample bytes follow it in the file.
  if (auto ok = write_all(fd, header.data(), header.size(), written); !ok) {
    file_ops::close(fd);  // no writer yet: a half header is not worth finalizing
    return tl::unexpected{ok.error()};
  }
  return WavWriter{fd};
}

// Reserved once so buffering does not reallocate until the first flush.
WavWriter::WavWriter(int fd) : fd_{fd} { buffer_.reserve(kBufferBytes); }

// The source is left with fd -1, so its destructor does not finalize the file a second time.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_{std::exchange(other.fd_, -1)},
      buffer_{std::move(other.buffer_)},
      accepted_bytes_{other.accepted_bytes_},
      file_bytes_{other.file_bytes_} {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // The file this writer holds is finalized before it takes over the other's.
    close_quietly();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    accepted_bytes_ = other.accepted_bytes_;
    file_bytes_ = other.file_bytes_;
  }
  return *this;
}

WavWriter::~WavWriter() { close_quietly(); }

void WavWriter::close_quietly() noexcept {
  if (fd_ >= 0) (void)finalize();  // a dropped writer finalizes itself; nobody is left to hear of a failure
}

// file_bytes_ counts only bytes that reached the file; finalize derives the header sizes from it.
tl::expected<void, std::string> WavWriter::flush_buffer() {
  std::size_t written = 0;
  auto ok = write_all(fd_, buffer_.data(), buffer_.size(), written);
  file_bytes_ += written;
  // Unwritten bytes stay at the front for the next attempt, so nothing accepted is lost.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(written));
  return ok;
}

tl::expected<void, std::string> WavWriter::write_samples(std::span<const std::int16_t> samples) {
  if (fd_ < 0) return tl::unexpected{std::string{"file is closed"}};
  // accepted_bytes_ / 2 is the number of samples accepted so far; the check runs before any byte
  // is buffered, so an oversized batch is refused whole.
  if (accepted_bytes_ / 2 + samples.size() > kMaxWavSamples) {
    return tl::unexpected{std::string{"data would exceed the 4 GiB limit of a WAV file"}};
  }
  for (const std::int16_t sample : samples) {
    // Flushes when the next two bytes would not fit; a failed flush returns with the
    // already-buffered samples of this call kept.
    if (buffer_.size() + 2 > kBufferBytes) {
      if (auto ok = flush_buffer(); !ok) return ok;
    }
    // Two's-complement bytes, low first: -1 is stored as FF FF.
    const auto v = static_cast<std::uint16_t>(sample);
    buffer_.push_back(static_cast<std::uint8_t>(v & 0xFFU));
    buffer_.push_back(static_cast<std::uint8_t>(v >> 8U));
    // Counts bytes accepted into the buffer, including those not yet written to the file.
    accepted_bytes_ += 2;
  }
  return {};
}

tl::expected<void, std::string> WavWriter::finalize() {
  if (fd_ < 0) return tl::unexpected{std::string{"file is closed"}};
  // A failed flush is remembered, but the header patches and the close are still attempted; the
  // first error is the one returned.
  tl::expected<void, std::string> status = flush_buffer();
  // The sizes describe what reached the file, whole samples only, so the file stays readable.
  const auto data = static_cast<std::uint32_t>(file_bytes_ & ~std::uint64_t{1});
  for (const auto& [value, offset] : {std::pair{36U + data, std::uint64_t{4}}, std::pair{data, std::uint64_t{40}}}) {
    auto ok = pwrite_le32(fd_, value, offset);
    if (!ok && status) status = ok;
  }
  // A close failure is reported only when nothing earlier failed.
  if (file_ops::close(fd_) != 0 && status) status = tl::unexpected{errno_text("close", errno)};
  // Cleared even after a failure, so the destructor does not finalize again.
  fd_ = -1;
  return status;
}

Result<WavWriter> create_wav_writer(const std::filesystem::path& path) {
  auto writer = WavWriter::create(path);
  if (!writer) return fail(AppError::unexpected("WAV writer creation failed: " + writer.error()));
  return std::move(*writer);
}

// ---- Converter choice -----------------------------------------------------------------------

std::string_view resampler_name(ResamplerKind kind) {
  switch (kind) {
    case ResamplerKind::none: return "none";
    case ResamplerKind::sinc: return "sinc";
    case ResamplerKind::fft: return "FFT";
  }
  return "none";
}

ResamplerKind converter_kind_for_rate(std::uint32_t source_rate) {
  // A source rate that is an exact multiple of the target rate, equal included, takes the FFT
  // converter; any other rate takes sinc.
  return source_rate % kTargetSampleRate != 0 ? ResamplerKind::sinc : ResamplerKind::fft;
}

dsp::DspResult<std::unique_ptr<dsp::Converter>> build_converter(ResamplerKind kind, std::uint32_t source_rate) {
  if (kind == ResamplerKind::sinc) {
    // The ratio in double precision; the converter keeps it for the whole capture.
    auto sinc = dsp::SincResampler::create(static_cast<double>(kTargetSampleRate) / static_cast<double>(source_rate));
    if (!sinc) return tl::unexpected{sinc.error()};
    return std::make_unique<dsp::SincResampler>(std::move(*sinc));
  }
  if (kind == ResamplerKind::fft) {
    auto fft = dsp::FftResampler::create(source_rate, kTargetSampleRate);
    if (!fft) return tl::unexpected{fft.error()};
    return std::make_unique<dsp::FftResampler>(std::move(*fft));
  }
  // ResamplerKind::none has no converter to build.
  return tl::unexpected{std::string{"no converter is needed"}};
}

Result<StreamResampler> create_stream_resampler(std::uint32_t source_rate, std::uint16_t source_channels) {
  // Zero channels are refused here, before any converter is built.
  if (source_channels == 0) return fail(AppError::config("streaming resampler: source has zero channels"));
  // Only a mono source already at the target rate runs without a converter; a multi-channel source
  // at that rate still gets one.
  if (source_rate == kTargetSampleRate && source_channels == 1) return StreamResampler{};
  const ResamplerKind kind = converter_kind_for_rate(source_rate);
  auto converter = build_converter(kind, source_rate);
  if (!converter) {
    return fail(AppError::unexpected(std::string{resampler_name(kind)} +
                                     " resampler construction for streaming failed: " + converter.error()));
  }
  return StreamResampler{kind, std::move(*converter)};
}

// ---- The pipeline ---------------------------------------------------------------------------

StreamingPipeline::StreamingPipeline(StreamResampler resampler_in, WavWriter writer_in,
                                     std::uint16_t source_channels_in)
    : resampler{std::move(resampler_in)}, writer{std::move(writer_in)}, source_channels{source_channels_in} {
  // Reserved once to limit reallocation as callbacks append.
  pending.reserve(2048);
}

Result<void> drain_resampler(StreamingPipeline& pipeline, std::vector<std::int16_t>& out) {
  if (!pipeline.resampler.converter) {
    // Without a converter every pending sample is converted on each call; there is no chunk
    // boundary to wait for.
    convert_pending_to_i16(pipeline.pending, out);
    pipeline.pending.clear();
    return {};
  }
  // The cap bounds the work done in one callback; leftover chunks wait for the next callback or
  // for finish_pipeline.
  return drain_chunks(pipeline, out, kMaxChunksPerDrain);
}

Result<std::vector<std::int16_t>> drain_pipeline_to_i16(StreamingPipeline& pipeline) {
  std::vector<std::int16_t> out;
  if (auto ok = drain_resampler(pipeline, out); !ok) return fail(ok.error());
  return out;
}

Result<void> write_i16_samples(StreamingPipeline& pipeline, std::span<const std::int16_t> samples) {
  // Checked before the empty test, so even an empty write after finalization is an error.
  if (!pipeline.writer) return fail(AppError::unexpected("writer already finalized"));
  if (samples.empty()) return {};
  if (auto ok = pipeline.writer->write_samples(samples); !ok) {
    return fail(AppError::unexpected("WAV writer i16 sample write failed: " + ok.error()));
  }
  // samples_written counts 16-bit samples accepted by the writer, not bytes.
  pipeline.samples_written += samples.size();
  return {};
}

Result<void> finish_pipeline(StreamingPipeline& pipeline) {
  std::vector<std::int16_t> out;
  if (!pipeline.resampler.converter) {
    convert_pending_to_i16(pipeline.pending, out);
    pipeline.pending.clear();
  } else {
    // Every full chunk, not only the 64 a callback may take: this runs on the worker, and a
    // cap here would drop whatever lies beyond it.
    if (auto ok = drain_chunks(pipeline, out, std::numeric_limits<std::size_t>::max()); !ok) return ok;
    // The remaining partial chunk is padded with zeros so its samples reach the file.
    if (!pipeline.pending.empty()) {
      if (auto ok = process_padded(pipeline, out, "partial chunk"); !ok) return ok;
    }
    // One more all-zero chunk is processed and its output written with the rest.
    if (auto ok = process_padded(pipeline, out, "flush"); !ok) return ok;
  }
  if (!out.empty()) {
    if (auto ok = write_i16_samples(pipeline, out); !ok) return ok;
  }
  if (!pipeline.writer) return fail(AppError::unexpected("writer already finalized"));
  // The writer is moved out and the optional reset before finalize, so a second finish_pipeline
  // fails with "writer already finalized" even if this finalization fails.
  WavWriter writer = std::move(*pipeline.writer);
  pipeline.writer.reset();
  if (auto ok = writer.finalize(); !ok) {
    return fail(AppError::unexpected("WAV writer finalization failed: " + ok.error()));
  }
  return {};
}

}  // namespace velno::audio
