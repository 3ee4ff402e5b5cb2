// WAV decoding to mono floats, encoding of 16 kHz mono 16-bit WAV bytes in memory, and the
// preparation of a recording's upload bytes. The capture's own writer lives in audio/streaming.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/regular_file.hpp"
#include "error.hpp"

namespace velno::audio {

enum class WavSampleFormat : std::uint8_t { integer, floating };

/// "Int" or "Float", as the unsupported-format message names them.
std::string_view wav_sample_format_name(WavSampleFormat format);

/// What the reader takes from a file's format chunk.
struct WavDescription {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  WavSampleFormat sample_format = WavSampleFormat::integer;
  friend bool operator==(const WavDescription&, const WavDescription&) = default;
};

/// An open WAV file positioned at its samples. The header checks happen in open(): RIFF/WAVE
/// tags, a consistent format chunk (PCM, IEEE float or their extensible forms, at least one
/// channel, whole bytes per sample) before a data chunk of whole samples. Errors are the
/// reader's own texts. Move-only; one thread at a time.
class WavReader {
 public:
  static tl::expected<WavReader, std::string> open(const std::filesystem::path& path);

  const WavDescription& description() const { return description_; }
  /// Samples (all channels) that the file really holds of what its data chunk declares.
  std::uint64_t samples_on_disk() const;

  /// Reads the next run of raw sample bytes into `into` (whole samples, at most into.size()
  /// bytes); 0 at the end of the data chunk. A file that ends early is an error.
  tl::expected<std::size_t, std::string> read_bytes(std::span<std::uint8_t> into);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  WavReader(std::unique_ptr<std::FILE, FileCloser> file, WavDescription description, std::uint64_t data_bytes,
            std::uint64_t bytes_on_disk);

  std::unique_ptr<std::FILE, FileCloser> file_;
  WavDescription description_;
  std::uint64_t data_bytes_ = 0;     // as the data chunk declares
  std::uint64_t bytes_on_disk_ = 0;  // of those, how many the file holds (for reserving)
  std::uint64_t data_read_ = 0;
};

// Per-format sample steps: each appends the rest of the file's samples to `out` as floats,
// converted by the format's rule, or stops at the first read failure with the reader's text.
tl::expected<void, std::string> read_wav_samples_i16(WavReader& reader, std::vector<float>& out);
tl::expected<void, std::string> read_wav_samples_i24(WavReader& reader, std::vector<float>& out);
tl::expected<void, std::string> read_wav_samples_i32(WavReader& reader, std::vector<float>& out);
tl::expected<void, std::string> read_wav_samples_f32(WavReader& reader, std::vector<float>& out);

/// All samples as mono floats (channels averaged frame by frame; an incomplete last frame is
/// dropped). `Config` for zero channels, `Unexpected` for an unsupported format or a read failure.
Result<std::vector<float>> decode_wav_mono(WavReader& reader, const WavDescription& description);

/// A complete 16 kHz mono 16-bit WAV file of `samples` (taken to be 16 kHz mono): 44 + 2 × n bytes.
Result<std::vector<std::uint8_t>> encode_wav_16k_mono(std::span<const float> samples);

/// The bytes to upload for the WAV at `path`: the file itself when it is already 16 kHz mono
/// 16-bit PCM, otherwise decoded, resampled to 16 kHz and encoded anew. The file is never
/// changed. Blocking: call it on the blocking pool; shares nothing with the capture path.
Result<std::vector<std::uint8_t>> prepare_upload_wav(const std::filesystem::path& path);

/// What prepare_upload_wav gives, without reading a file that is sent byte for byte: such a
/// file is left open (`file`, with its size then) for the upload to read as it sends; any other
/// WAV is prepared into `bytes` as prepare_upload_wav does. The same errors, but a failure to
/// read the upload-format file's bytes surfaces while it is sent. Blocking: the blocking pool.
struct UploadSource {
  std::vector<std::uint8_t> bytes;  // when `file` is null
  std::shared_ptr<const UniqueFd> file;
  std::uint64_t file_size = 0;
};
Result<UploadSource> open_upload_wav(const std::filesystem::path& path);

}  // namespace velno::audio
