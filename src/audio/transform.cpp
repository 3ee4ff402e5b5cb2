/*
 * Reads WAV recordings and turns them into the bytes sent for upload, always as 16 kHz mono 16-bit
 * PCM. WavReader::open walks the RIFF chunks, checks the format chunk with parse_format and stops
 * at the start of the data chunk. decode_wav_mono then chooses the per-format read step, which
 * pulls blocks through read_bytes and converts each sample to a float, and averages the channels.
 * prepare_upload_wav sends a file that is already in upload format byte for byte; any other file
 * is decoded, resampled with the converter from audio/streaming and encoded by
 * encode_wav_16k_mono. open_upload_wav avoids reading an upload-format file at all by handing over
 * an open descriptor instead.
 */
#include "audio/transform.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include "audio/streaming.hpp"
#include "common/file_ops.hpp"
#include "common/regular_file.hpp"

namespace velno::audio {

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The sub-format GUID of an extensible format chunk after its leading format code:
// xxxxxxxx-0000-0010-8000-00aa00389b71.
constexpr std::array<std::uint8_t, 14> kSubFormatTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Builds "what: reason" from the errno value, so callers must pass errno before any other call can
// change it.
std::string errno_text(std::string_view what, int error) {
  return std::string{what} + ": " + std::error_code{error, std::generic_category()}.message();
}

// Little-endian decode. p[1] is promoted to int before the shift, so bytes 0x34 0x12 give 0x1234.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8U)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8U) |
         (static_cast<std::uint32_t>(p[2]) << 16U) | (static_cast<std::uint32_t>(p[3]) << 24U);
}

// Reads exactly `size` bytes; false at end of file or on an error (errno then set).
bool read_exact(std::FILE* file, std::uint8_t* into, std::size_t size) {
  return std::fread(into, 1, size, file) == size;
}

// Uses ferror to tell a failed read (errno text) from a file that is simply too short.
std::string read_failure(std::FILE* file, std::string_view what) {
  if (std::ferror(file)) return errno_text("read " + std::string{what}, errno);
  return "file ends inside the " + std::string{what};
}

// The widest input a capture device can give (PulseAudio's channel limit) and the range of
// rates any real recording has.
constexpr std::uint16_t kMaxChannels = 32;
constexpr std::uint32_t kMinSampleRate = 1;
constexpr std::uint32_t kMaxSampleRate = 768000;

// `f` holds at most 40 bytes, and the zero-filled buffer in open() covers the rest. `size` is the
// chunk's declared length, so only the length checks rely on it and no read goes past byte 40.
tl::expected<WavDescription, std::string> parse_format(const std::uint8_t* f, std::uint32_t size) {
  if (size < 16) return tl::unexpected{"format chunk too short (" + std::to_string(size) + " bytes)"};
  std::uint16_t tag = le16(f);
  WavDescription d;
  d.channels = le16(f + 2);
  d.sample_rate = le32(f + 4);
  const std::uint16_t block_align = le16(f + 12);
  d.bits_per_sample = le16(f + 14);
  if (tag == kFormatExtensible) {
    // An extensible chunk is 40 bytes: valid bits at 18, the sub-format's format code at 24 and
    // the rest of its GUID at 26..39.
    if (size < 40) return tl::unexpected{"extensible format chunk too short (" + std::to_string(size) + " bytes)"};
    const std::uint16_t valid_bits = le16(f + 18);
    if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), f + 26)) {
      return tl::unexpected{std::string{"unknown extensible sub-format"}};
    }
    // Zero valid bits is accepted as "not given"; any other value must equal the container size,
    // so 20-in-24-bit data is refused.
    if (valid_bits != 0 && valid_bits != d.bits_per_sample) {
      return tl::unexpected{"valid bits per sample (" + std::to_string(valid_bits) + ") differ from the container (" +
                            std::to_string(d.bits_per_sample) + ")"};
    }
    // From here on the sub-format's code stands for the real format, so extensible PCM and float
    // follow the same path as the plain tags.
    tag = le16(f + 24);
  }
  if (tag == kFormatPcm) {
    d.sample_format = WavSampleFormat::integer;
  } else if (tag == kFormatFloat) {
    d.sample_format = WavSampleFormat::floating;
  } else {
    char text[48];
    std::snprintf(text, sizeof text, "unsupported format tag 0x%04X", static_cast<unsigned>(tag));
    return tl::unexpected{std::string{text}};
  }
  if (d.channels == 0) return tl::unexpected{std::string{"file contains zero channels"}};
  // A damaged or planted header must not size the decode: a rate of gigahertz would make the
  // converter allocate gigabytes for a few samples.
  if (d.channels > kMaxChannels) {
    return tl::unexpected{"unsupported channel count: " + std::to_string(d.channels) + " (at most " +
                          std::to_string(kMaxChannels) + ")"};
  }
  if (d.sample_rate < kMinSampleRate || d.sample_rate > kMaxSampleRate) {
    return tl::unexpected{"unsupported sample rate: " + std::to_string(d.sample_rate) + " Hz (accepted " +
                          std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) + " Hz)"};
  }
  // Only whole-byte sizes up to 64 bits get past this check. decode_wav_mono later accepts just
  // 16, 24 and 32 bits, so 8- or 64-bit files fail there and not here.
  if (d.bits_per_sample == 0 || d.bits_per_sample % 8 != 0 || d.bits_per_sample > 64) {
    return tl::unexpected{"unsupported bits per sample: " + std::to_string(d.bits_per_sample)};
  }
  // For example, 2 channels of 16 bits need a block align of 4, and 6 channels of 24 bits need 18.
  const std::uint32_t frame_bytes = std::uint32_t{d.channels} * (d.bits_per_sample / 8U);
  if (block_align != frame_bytes) {
    return tl::unexpected{"inconsistent format chunk: block align " + std::to_string(block_align) + " for " +
                          std::to_string(d.channels) + " channels of " + std::to_string(d.bits_per_sample) + " bits"};
  }
  return d;
}

// Reads the rest of the data chunk in blocks and appends each sample as `convert` gives it.
template <std::size_t kBytes, class Convert>
tl::expected<void, std::string> read_samples(WavReader& reader, std::vector<float>& out, Convert convert) {
  // Reserves by what the file really holds, not by what it declares, so a header that claims
  // gigabytes on a short file reserves nothing extra.
  out.reserve(out.size() + reader.samples_on_disk());
  // 4096 samples per block (at most 16 KiB on the stack). read_bytes returns whole samples only,
  // so `got` divides exactly by kBytes.
  std::array<std::uint8_t, kBytes * 4096> block;
  for (;;) {
    auto got = reader.read_bytes(block);
    if (!got) return tl::unexpected{got.error()};
    // Zero bytes means the declared data chunk is used up. A file that ends early comes back as an
    // error from read_bytes instead.
    if (*got == 0) return {};
    const std::size_t count = *got / kBytes;
    const std::size_t at = out.size();
    out.resize(at + count);
    float* dest = out.data() + at;
    for (std::size_t i = 0; i < count; ++i) dest[i] = convert(block.data() + i * kBytes);
  }
}

// A recording is read only as a regular file reached without a link: a FIFO in its place
// would block the upload for ever, a link would send a file from elsewhere.
std::FILE* open_regular_stream(const std::filesystem::path& path, std::string& error) {
  auto fd = open_regular_file(path);
  if (!fd) {
    error = "open: " + fd.error().detail();
    return nullptr;
  }
  // On failure `fd` is still owned here and its destructor closes it.
  std::FILE* file = file_ops::stream_for_reading(fd->get());
  if (file == nullptr) {
    error = errno_text("open", errno);
    return nullptr;
  }
  // The stream now owns the descriptor; release() keeps it from being closed twice.
  fd->release();
  return file;
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  std::string error;
  // fclose runs on every return path, including the error returns inside the loop.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{open_regular_stream(path, error), &std::fclose};
  if (!file) return fail(AppError::io_text(error));
  std::vector<std::uint8_t> bytes;
  // A size of zero or less (unknown or empty) simply skips the reserve.
  if (const long long known = file_ops::stream_file_size(file.get()); known > 0)
    bytes.reserve(static_cast<std::size_t>(known));
  std::array<std::uint8_t, 65536> block;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    // A short read ends the loop, either at end of file or on an error. Bytes from a failed read
    // are dropped, because the vector is not returned.
    if (got < block.size()) {
      if (std::ferror(file.get())) return fail(AppError::io(std::error_code{errno, std::generic_category()}));
      return bytes;
    }
  }
}

// Gives messages such as "sinc resampler processing failed: <text>".
AppError converter_error(ResamplerKind kind, std::string_view step, const std::string& text) {
  return AppError::unexpected(std::string{resampler_name(kind)} + " resampler " + std::string{step} +
                              " failed: " + text);
}

}  // namespace

std::string_view wav_sample_format_name(WavSampleFormat format) {
  return format == WavSampleFormat::floating ? "Float" : "Int";
}

// ---- Reader ---------------------------------------------------------------------------------

WavReader::WavReader(std::unique_ptr<std::FILE, FileCloser> file, WavDescription description, std::uint64_t data_bytes,
                     std::uint64_t bytes_on_disk)
    : file_{std::move(file)}, description_{description}, data_bytes_{data_bytes}, bytes_on_disk_{bytes_on_disk} {}

tl::expected<WavReader, std::string> WavReader::open(const std::filesystem::path& path) {
  std::string error;
  std::unique_ptr<std::FILE, FileCloser> file{open_regular_stream(path, error)};
  if (!file) return tl::unexpected{error};
  std::FILE* f = file.get();
  // The size is taken before any reading. The data chunk's on-disk length is later measured
  // against it.
  const long long size_on_disk = file_ops::stream_file_size(f);
  if (size_on_disk < 0) return tl::unexpected{errno_text("stat", errno)};
  const auto file_size = static_cast<std::uint64_t>(size_on_disk);

  std::uint8_t riff[12];
  if (!read_exact(f, riff, sizeof riff)) {
    if (std::ferror(f)) return tl::unexpected{errno_text("read header", errno)};
    return tl::unexpected{std::string{"no RIFF tag found"}};
  }
  if (std::memcmp(riff, "RIFF", 4) != 0) return tl::unexpected{std::string{"no RIFF tag found"}};
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return tl::unexpected{std::string{"no WAVE tag found"}};

  std::optional<WavDescription> description;
  // Counts bytes consumed so far; it is needed only to find how much of the data chunk the file
  // really holds.
  std::uint64_t offset = sizeof riff;
  for (;;) {
    std::uint8_t header[8];
    if (!read_exact(f, header, sizeof header)) {
      if (std::ferror(f)) return tl::unexpected{errno_text("read chunk header", errno)};
      return tl::unexpected{std::string{description ? "no data chunk found" : "no format chunk found"}};
    }
    offset += sizeof header;
    const std::uint32_t size = le32(header + 4);
    // With its pad byte an odd chunk of 4 GiB - 1 bytes spans 4 GiB: count in 64 bits.
    const std::uint64_t padded = std::uint64_t{size} + (size & 1U);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (description) return tl::unexpected{std::string{"inconsistent format chunk: more than one"}};
      std::array<std::uint8_t, 40> body{};
      // Reads at most the 40 bytes parse_format can use. With a declared size of 41, 40 bytes are
      // read and the padded 42 leave 2 to skip.
      const std::size_t wanted = std::min<std::size_t>(size, body.size());
      if (!read_exact(f, body.data(), wanted)) return tl::unexpected{read_failure(f, "format chunk")};
      auto parsed = parse_format(body.data(), size);
      if (!parsed) return tl::unexpected{parsed.error()};
      description = *parsed;
      const std::uint64_t rest = padded - wanted;
      if (rest > 0 && file_ops::skip_in_stream(f, static_cast<std::uint64_t>(rest)) != 0) {
        return tl::unexpected{errno_text("seek", errno)};
      }
      offset += padded;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!description) return tl::unexpected{std::string{"data chunk comes before the format chunk"}};
      // Whole samples; an incomplete last frame is the decoder's to drop.
      const std::uint32_t sample_bytes = description->bits_per_sample / 8U;
      // data_bytes_ stays a multiple of the sample size, which lets read_bytes trim each request
      // to whole samples.
      if (size % sample_bytes != 0) {
        return tl::unexpected{"data chunk length " + std::to_string(size) + " is not a whole number of " +
                              std::to_string(sample_bytes) + "-byte samples"};
      }
      // For example, a 1000-byte file whose data header ends at offset 44 and declares 2000 bytes
      // gives 956 on disk. If offset is past the end, it gives 0.
      const std::uint64_t on_disk = std::min<std::uint64_t>(size, file_size > offset ? file_size - offset : 0);
      // The stream is left just after the data header; chunks after the data chunk are never read.
      return WavReader{std::move(file), *description, size, on_disk};
    } else {
      // Unknown chunks (LIST and others) are skipped with their pad byte and never parsed.
      if (file_ops::skip_in_stream(f, static_cast<std::uint64_t>(padded)) != 0) {
        return tl::unexpected{errno_text("seek", errno)};
      }
      offset += padded;
    }
  }
}

// bits_per_sample is at least 8 here, because parse_format refuses zero.
std::uint64_t WavReader::samples_on_disk() const { return bytes_on_disk_ / (description_.bits_per_sample / 8U); }

tl::expected<std::size_t, std::string> WavReader::read_bytes(std::span<std::uint8_t> into) {
  const std::size_t sample_bytes = description_.bits_per_sample / 8U;
  const std::uint64_t left = data_bytes_ - data_read_;
  std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), left));
  // Trims to whole samples, so a caller buffer that is not a multiple of the sample size never
  // splits a sample.
  wanted -= wanted % sample_bytes;
  if (wanted == 0) return std::size_t{0};
  const std::size_t got = std::fread(into.data(), 1, wanted, file_.get());
  // The count is advanced before the short-read check, so the end-of-file message reports how many
  // bytes were actually read.
  data_read_ += got;
  if (got < wanted) {
    if (std::ferror(file_.get())) return tl::unexpected{errno_text("read samples", errno)};
    return tl::unexpected{"unexpected end of file: the data chunk declares " + std::to_string(data_bytes_) +
                          " bytes, the file holds " + std::to_string(data_read_)};
  }
  return got;
}

tl::expected<void, std::string> read_wav_samples_i16(WavReader& reader, std::vector<float>& out) {
  return read_samples<2>(reader, out, [](const std::uint8_t* p) {
    // Divides by 32767, so 32767 gives 1.0 and -32768 gives a little below -1 (about -1.00003).
    return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32767.0F;
  });
}

tl::expected<void, std::string> read_wav_samples_i24(WavReader& reader, std::vector<float>& out) {
  return read_samples<3>(reader, out, [](const std::uint8_t* p) {
    std::int32_t v = static_cast<std::int32_t>(p[0] | (p[1] << 8U) | (p[2] << 16U));
    // For example, bytes FF FF FF give 0xFFFFFF; with bit 23 set, subtracting 2^24 yields -1.
    if ((v & 0x800000) != 0) v -= 0x1000000;  // sign of the 24-bit value
    return static_cast<float>(v) / 8388607.0F;
  });
}

tl::expected<void, std::string> read_wav_samples_i32(WavReader& reader, std::vector<float>& out) {
  return read_samples<4>(reader, out, [](const std::uint8_t* p) {
    // Scales by 2^-31, so INT32_MIN gives exactly -1.0 and INT32_MAX gives just under 1.0.
    return static_cast<float>(static_cast<std::int32_t>(le32(p))) * 0x1p-31F;
  });
}

tl::expected<void, std::string> read_wav_samples_f32(WavReader& reader, std::vector<float>& out) {
  return read_samples<4>(reader, out, [](const std::uint8_t* p) {
    const std::uint32_t bits = le32(p);
    float v;
    // The bits are reinterpreted without any range check, so NaN or values beyond ±1 pass through
    // to the caller.
    std::memcpy(&v, &bits, sizeof v);
    return v;
  });
}

// ---- Decoding and encoding ------------------------------------------------------------------

Result<std::vector<float>> decode_wav_mono(WavReader& reader, const WavDescription& d) {
  if (d.channels == 0) return fail(AppError::config("WAV with zero channels"));
  using Step = tl::expected<void, std::string> (*)(WavReader&, std::vector<float>&);
  struct Choice {
    WavSampleFormat format;
    std::uint16_t bits;
    Step step;
    std::string_view what;
  };
  // The table maps (format, bits) to a reader step; any other pair, such as 8-bit integer or
  // 64-bit float, is refused below.
  static constexpr std::array<Choice, 4> kSteps{{
      {WavSampleFormat::integer, 16, read_wav_samples_i16, "16-bit"},
      {WavSampleFormat::integer, 24, read_wav_samples_i24, "24-bit"},
      {WavSampleFormat::integer, 32, read_wav_samples_i32, "32-bit integer"},
      {WavSampleFormat::floating, 32, read_wav_samples_f32, "32-bit float"},
  }};
  const auto* choice = std::find_if(kSteps.begin(), kSteps.end(), [&d](const Choice& c) {
    return c.format == d.sample_format && c.bits == d.bits_per_sample;
  });
  if (choice == kSteps.end()) {
    return fail(AppError::unexpected("unsupported WAV format: " + std::string{wav_sample_format_name(d.sample_format)} +
                                     " " + std::to_string(d.bits_per_sample) + " bits"));
  }
  const Step step = choice->step;
  const std::string_view what = choice->what;

  std::vector<float> samples;
  if (auto ok = step(reader, samples); !ok) {
    return fail(AppError::unexpected("WAV reader failed to read " + std::string{what} + " samples: " + ok.error()));
  }
  if (d.channels == 1) return samples;

  // Each frame's samples summed in channel order, then scaled by 1 / C, in single precision.
  const std::size_t channels = d.channels;
  const float scale = 1.0F / static_cast<float>(channels);
  // Integer division drops an incomplete last frame. With 2 channels, [0.2, 0.4, 1.0, 0.0, 0.5]
  // gives 2 frames and becomes [0.3, 0.5].
  const std::size_t frames = samples.size() / channels;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0F;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[frame * channels + c];
    samples[frame] = sum * scale;  // in place: frame <= frame × channels
  }
  samples.resize(frames);
  return samples;
}

Result<std::vector<std::uint8_t>> encode_wav_16k_mono(std::span<const float> samples) {
  // This limit keeps 2 × n and the header's RIFF size 36 + 2 × n inside 32 bits, so the cast below
  // cannot wrap.
  if (samples.size() > kMaxWavSamples) {
    return fail(
        AppError::unexpected("WAV writer i16 sample write failed: data would exceed the 4 GiB limit of a WAV file"));
  }
  const std::size_t n = samples.size();
  std::vector<std::uint8_t> bytes(kWavHeaderBytes + 2 * n);
  const auto header = wav_header_16k_mono(static_cast<std::uint32_t>(2 * n));
  std::copy(header.begin(), header.end(), bytes.begin());
  std::uint8_t* out = bytes.data() + kWavHeaderBytes;
  for (std::size_t i = 0; i < n; ++i) {
    // The cast keeps the two's-complement bits, so -1 is written as bytes FF FF in low-then-high
    // order.
    const auto v = static_cast<std::uint16_t>(sample_to_i16(samples[i]));
    out[2 * i] = static_cast<std::uint8_t>(v & 0xFFU);
    out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8U);
  }
  return bytes;
}

// ---- Upload preparation ---------------------------------------------------------------------

Result<UploadSource> open_upload_wav(const std::filesystem::path& path) {
  bool upload_format = false;
  {
    auto reader = WavReader::open(path);
    if (!reader) {
      return fail(AppError::unexpected("failed to open WAV " + file_ops::path_text(path) + ": " + reader.error()));
    }
    const WavDescription& d = reader->description();
    upload_format = d.sample_rate == kTargetSampleRate && d.channels == 1 && d.bits_per_sample == 16 &&
                    d.sample_format == WavSampleFormat::integer;
  }
  if (!upload_format) {
    // prepare_upload_wav opens the file again and checks its header again, so a file changed in
    // between is judged afresh.
    auto bytes = prepare_upload_wav(path);
    if (!bytes) return fail(bytes.error());
    return UploadSource{std::move(*bytes), nullptr, 0};
  }
  // Sent byte for byte: opened as prepare_upload_wav opens it, its size taken now.
  auto fd = open_regular_file(path);
  if (!fd) return fail(AppError::io_text("open: " + fd.error().detail()));
  // The size is read from the open descriptor now, and the upload reads that descriptor later.
  const long long size = open_file_size(fd->get());
  if (size < 0) return fail(AppError::io(std::error_code{errno, std::generic_category()}));
  return UploadSource{{}, std::make_shared<const UniqueFd>(std::move(*fd)), static_cast<std::uint64_t>(size)};
}

Result<std::vector<std::uint8_t>> prepare_upload_wav(const std::filesystem::path& path) {
  std::vector<float> samples;
  WavDescription d;
  bool upload_format = false;
  {
    auto reader = WavReader::open(path);
    if (!reader) {
      return fail(AppError::unexpected("failed to open WAV " + file_ops::path_text(path) + ": " + reader.error()));
    }
    d = reader->description();
    upload_format = d.sample_rate == kTargetSampleRate && d.channels == 1 && d.bits_per_sample == 16 &&
                    d.sample_format == WavSampleFormat::integer;
    // Only files that need changing are decoded. An upload-format file is read later as raw bytes,
    // after this reader has closed.
    if (!upload_format) {
      auto decoded = decode_wav_mono(*reader, d);
      if (!decoded) return fail(decoded.error());
      samples = std::move(*decoded);
    }
  }                                                 // the reader is closed here
  if (upload_format) return read_file_bytes(path);  // sent byte for byte
  // For a 16 kHz file that is stereo or not 16-bit, the converter is skipped and only the downmix
  // and 16-bit encoding apply. An empty file becomes a 44-byte header with no samples.
  if (d.sample_rate == kTargetSampleRate || samples.empty()) return encode_wav_16k_mono(samples);

  // For example, 48,000 Hz (3 × 16,000) takes the FFT converter, while 44,100 Hz takes sinc.
  const ResamplerKind kind = converter_kind_for_rate(d.sample_rate);
  auto built = build_converter(kind, d.sample_rate);
  if (!built) return fail(converter_error(kind, "construction", built.error()));
  dsp::Converter& converter = **built;
  const std::size_t n = converter.input_frames();

  std::vector<float> output;
  const double ratio = static_cast<double>(kTargetSampleRate) / static_cast<double>(d.sample_rate);
  // Estimates the output as the input plus the two extra chunks (tail and flush) times the rate
  // ratio, with a small margin.
  output.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size() + 2 * n) * ratio)) + 4);
  const auto append = [&output](std::span<const float> run) { output.insert(output.end(), run.begin(), run.end()); };

  std::size_t position = 0;
  // Feeds whole n-frame chunks. For example, with 2,500 samples and n = 1,024, two chunks go
  // through and position ends at 2,048.
  for (; samples.size() - position >= n; position += n) {
    auto out = converter.process(std::span<const float>{samples}.subspan(position, n));
    if (!out) return fail(converter_error(kind, "processing", out.error()));
    append(*out);
  }
  std::vector<float> padded(n, 0.0F);
  if (position < samples.size()) {
    // The remaining 452 samples go in front of 572 zeros, because the converter takes only full
    // chunks.
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(position), samples.end(), padded.begin());
    auto out = converter.process(padded);
    if (!out) return fail(converter_error(kind, "partial tail", out.error()));
    append(*out);
    // The buffer is zeroed again so that the flush below sends only silence.
    std::fill(padded.begin(), padded.end(), 0.0F);
  }
  // The extra chunk of zeros pushes out the samples still held in the converter's delay, which
  // would otherwise be lost from the end.
  auto flushed = converter.process(padded);
  if (!flushed) return fail(converter_error(kind, "partial flush", flushed.error()));
  append(*flushed);
  return encode_wav_16k_mono(output);
}

}  // namespace velno::audio
