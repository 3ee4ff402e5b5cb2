// The WAV reader and decode_wav_mono on any file, as the upload reads a recording. A file the
// reader opens has its format chunk's fields and hands out exactly the bytes of the first data
// chunk found by walking the chunks (sizes taken as the 32-bit numbers they are, odd ones
// padded). What decode_wav_mono returns has one sample per whole frame; 16 kHz mono 16-bit
// bytes encoded from it decode to the same samples by the 16-bit rule.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/streaming.hpp"
#include "audio/transform.hpp"
#include "fuzz_support.hpp"

namespace {

namespace audio = velno::audio;
using velno::fuzz::check;

// The reader opens a path: inputs go into memory files named through /proc/self/fd.
struct MemoryFile {
  int fd = -1;
  std::string path;

  explicit MemoryFile(const char* name) : fd{::memfd_create(name, MFD_CLOEXEC)} {
    check(fd >= 0, "memfd_create failed");
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  void fill(std::span<const std::uint8_t> bytes) const {
    check(::ftruncate(fd, 0) == 0, "ftruncate failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      check(n > 0, "pwrite failed");
      done += static_cast<std::size_t>(n);
    }
  }
};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8U)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8U) |
         (static_cast<std::uint32_t>(p[2]) << 16U) | (static_cast<std::uint32_t>(p[3]) << 24U);
}

struct DataChunk {
  std::uint64_t offset = 0;  // of its first sample byte
  std::uint32_t size = 0;    // as declared
  const std::uint8_t* format = nullptr;
};

// The first "fmt " chunk and the first "data" chunk after it, walking in 64-bit arithmetic.
std::optional<DataChunk> walk_chunks(std::span<const std::uint8_t> file) {
  DataChunk found;
  for (std::uint64_t at = 12; at + 8 <= file.size();) {
    const std::uint8_t* header = file.data() + at;
    const std::uint32_t size = le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0 && found.format == nullptr) {
      if (at + 8 + 16 > file.size()) return std::nullopt;
      found.format = header + 8;
    } else if (std::memcmp(header, "data", 4) == 0 && found.format != nullptr) {
      found.offset = at + 8;
      found.size = size;
      return found;
    }
    at += 8 + std::uint64_t{size} + (size & 1U);
  }
  return std::nullopt;
}

void check_decoded(const std::vector<float>& samples, const audio::WavDescription& d, std::uint32_t data_size) {
  const std::uint64_t values = data_size / (d.bits_per_sample / 8U);
  check(samples.size() == values / d.channels, "decode_wav_mono does not give one sample per whole frame");
  if (d.sample_format == audio::WavSampleFormat::integer) {
    for (const float x : samples) check(std::fabs(x) <= 1.0001F, "an integer sample decodes outside -1..1");
  }
}

// 16 kHz mono 16-bit bytes of `samples`, decoded again: each sample by the 16-bit rule.
void check_encoding(const std::vector<float>& samples, const MemoryFile& scratch) {
  auto bytes = audio::encode_wav_16k_mono(samples);
  check(bytes.has_value(), "encode_wav_16k_mono failed");
  scratch.fill(*bytes);
  auto reader = audio::WavReader::open(scratch.path);
  check(reader.has_value(), "an encoded WAV does not open", reader ? "" : reader.error());
  const audio::WavDescription want{16000, 1, 16, audio::WavSampleFormat::integer};
  check(reader->description() == want, "an encoded WAV has another format");
  auto decoded = audio::decode_wav_mono(*reader, reader->description());
  check(decoded.has_value(), "an encoded WAV does not decode");
  check(decoded->size() == samples.size(), "an encoded WAV decodes to another length");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float want_sample = static_cast<float>(audio::sample_to_i16(samples[i])) / 32767.0F;
    check((*decoded)[i] == want_sample, "an encoded sample decodes to another value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile input{"velno-fuzz-wav"};
  static const MemoryFile scratch{"velno-fuzz-wav-encoded"};
  const std::span<const std::uint8_t> file{data, size};
  input.fill(file);

  auto reader = audio::WavReader::open(input.path);
  if (!reader) return 0;
  const audio::WavDescription d = reader->description();
  const auto chunk = walk_chunks(file);
  check(chunk.has_value(), "the reader opens a file whose chunks hold no format and data chunk");
  check(d.channels == le16(chunk->format + 2) && d.sample_rate == le32(chunk->format + 4) &&
            d.bits_per_sample == le16(chunk->format + 14),
        "the reader's format is not the first format chunk's");

  // Every byte it hands out is the data chunk's, in order, until the chunk or the file ends.
  std::vector<std::uint8_t> block(4096);
  std::uint64_t read = 0;
  bool complete = false;
  for (;;) {
    auto got = reader->read_bytes(block);
    if (!got) break;
    if (*got == 0) {
      complete = true;
      break;
    }
    check(chunk->offset + read + *got <= size, "the reader hands out bytes past the file's end");
    check(std::memcmp(block.data(), data + chunk->offset + read, *got) == 0, "the reader hands out other bytes");
    read += *got;
  }
  check(!complete || read == chunk->size, "the reader ends before the data chunk does");

  auto again = audio::WavReader::open(input.path);
  check(again.has_value(), "a file opens once but not twice");
  auto decoded = audio::decode_wav_mono(*again, d);
  if (!decoded) return 0;
  check(complete, "decode_wav_mono succeeds on a file that ends inside its data");
  check_decoded(*decoded, d, chunk->size);
  check_encoding(*decoded, scratch);
  return 0;
}
