/*
 * Tests for reading WAV files, decoding them to mono floats and preparing 16 kHz mono 16-bit
 * uploads. The helpers build each WAV byte by byte in little-endian order from a WavSpec, so a
 * test can bend one field. The fixture writes the result into a per-test temporary directory, and
 * the tests feed it to WavReader::open, then to decode_wav_mono with the reader's own description,
 * or straight to prepare_upload_wav. Expected floats are compared exactly, so they repeat the
 * arithmetic the results are checked against rather than rounding to a tolerance.
 */
#include "audio/transform.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/streaming.hpp"

namespace velno::audio {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
// Frames per converter call in the resampling test; the frame counts there are chosen around
// multiples of it.
constexpr std::size_t kN = dsp::kChunkFrames;

// Writes the low byte first, e.g. 0x1234 becomes 0x34, 0x12.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFFU));
  b.push_back(static_cast<std::uint8_t>(v >> 8U));
}
// Same little-endian order over four bytes, shifting by 0, 8, 16 and 24.
void put32(Bytes& b, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8U * i)) & 0xFFU));
}
// Copies exactly four characters with no terminator, so tag must hold at least four.
void put_tag(Bytes& b, const char* tag) {
  for (std::size_t i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A small WAV file built field by field, so that each test can bend one field.
struct WavSpec {
  std::uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::uint16_t extensible_code = 1;  // the sub-format of an extensible chunk
  // Left empty, make_wav derives channels * bits / 8; set it to write a value that does not fit
  // the other fields.
  std::optional<std::uint16_t> block_align = std::nullopt;
  // Left empty, the real byte count is declared; set it to declare more data than follows.
  std::optional<std::uint32_t> data_size = std::nullopt;
  // Puts a 3-byte JUNK chunk, padded to 4, ahead of the format chunk so the reader must skip it.
  bool junk_before_fmt = false;
  // Appends a LIST chunk after the data, which an unchanged upload must carry along.
  bool list_after_data = false;
};

// Writes RIFF/WAVE, optional JUNK, the format chunk, data, optional LIST, then patches the RIFF
// size. Default spec with 2 data bytes: 12 + 8 + 16 + 8 + 2 = 46 bytes, RIFF size 38.
Bytes make_wav(const WavSpec& s, const Bytes& data) {
  Bytes b;
  put_tag(b, "RIFF");
  put32(b, 0);  // patched below
  put_tag(b, "WAVE");
  if (s.junk_before_fmt) {
    put_tag(b, "JUNK");
    put32(b, 3);
    // The size field says 3 but 4 bytes go in; the trailing zero keeps the next chunk at an even
    // offset.
    b.insert(b.end(), {1, 2, 3, 0});  // odd size: one pad byte
  }
  put_tag(b, "fmt ");
  const bool extensible = s.tag == 0xFFFE;
  // 40 = 16 base bytes + 2 for the extension size + the 22 extension bytes written below.
  put32(b, extensible ? 40 : 16);
  put16(b, s.tag);
  put16(b, s.channels);
  put32(b, s.rate);
  const std::uint16_t align = s.block_align.value_or(static_cast<std::uint16_t>(s.channels * s.bits / 8));
  // Byte rate is rate * align in 32-bit unsigned arithmetic, so it wraps for the largest rates.
  put32(b, s.rate * align);
  put16(b, align);
  put16(b, s.bits);
  if (extensible) {
    put16(b, 22);
    put16(b, s.bits);  // valid bits
    put32(b, 0);       // channel mask
    // These two bytes begin the 16-byte sub-format field; the tests show the reader reporting them
    // as the format tag (code 2 gives "unsupported format tag 0x0002").
    put16(b, s.extensible_code);
    // The remaining 14 bytes are the same for every code.
    b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  }
  put_tag(b, "data");
  // Declared size; overriding it lets the header disagree with the bytes that follow.
  put32(b, s.data_size.value_or(static_cast<std::uint32_t>(data.size())));
  b.insert(b.end(), data.begin(), data.end());
  if (s.list_after_data) {
    put_tag(b, "LIST");
    // The LIST size 4 covers only its "INFO" tag.
    put32(b, 4);
    put_tag(b, "INFO");
  }
  // RIFF size counts everything after its own 8-byte header, trailing chunks included.
  const auto riff = static_cast<std::uint32_t>(b.size() - 8);
  for (unsigned i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>((riff >> (8U * i)) & 0xFFU);
  return b;
}

// Negative values go in as two's complement, e.g. -2 becomes bytes 0xFE, 0xFF.
Bytes i16_data(std::initializer_list<std::int16_t> values) {
  Bytes b;
  for (auto v : values) put16(b, static_cast<std::uint16_t>(v));
  return b;
}

Bytes f32_data(const std::vector<float>& values) {
  Bytes b;
  for (float v : values) {
    std::uint32_t bits;
    // memcpy takes the float's bit pattern without aliasing; put32 then writes it little-endian
    // whatever the host order.
    std::memcpy(&bits, &v, 4);
    put32(b, bits);
  }
  return b;
}

// The top byte is widened to 32 bits before the shift, since shifting a promoted int by 24 could
// overflow.
std::uint32_t le32_at(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8U) | (bytes[at + 2] << 16U)) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24U);
}

std::vector<std::int16_t> samples_of(const Bytes& wav) {
  // Everything after one header of kWavHeaderBytes is read as 16-bit samples; an odd last byte is
  // dropped.
  std::vector<std::int16_t> out((wav.size() - kWavHeaderBytes) / 2);
  std::memcpy(out.data(), wav.data() + kWavHeaderBytes, out.size() * 2);  // little-endian host
  return out;
}

class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep parallel runs and separate tests out of each other's files.
    dir_ = fs::temp_directory_path() / ("velno-transform-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that had the same pid.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Overwrites any file of that name; the stream closes when the function returns, so the bytes
  // are on disk before the path is used.
  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream out{path, std::ios::binary};
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static Bytes read(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return Bytes{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  }

  // Opens and decodes, failing the test when either step fails.
  std::vector<float> decode(const Bytes& file) {
    auto reader = WavReader::open(write("in.wav", file));
    // The ternary keeps error() from being called on a success value.
    EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error());
    // An empty result makes the caller's comparison fail too, without a second crash.
    if (!reader) return {};
    auto decoded = decode_wav_mono(*reader, reader->description());
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : fmt_app_error(decoded.error()));
    return decoded ? *decoded : std::vector<float>{};
  }

  fs::path dir_;
};

TEST_F(TransformTest, DecodesEveryAcceptedFormatByItsOwnRule) {
  struct Case {
    const char* name;
    WavSpec spec;
    Bytes data;
    WavDescription want_description;
    std::vector<float> want;
  };
  // Integers are divided by their largest positive value, so the minimum lands just below -1:
  // 24-bit bytes FF FF 7F give 8388607 → 1.0, 00 00 80 give -8388608 → -8388608/8388607. The
  // 32-bit case instead scales by 2^-31, so -2^31 is exactly -1. Floats pass through unchanged,
  // even -3.0 beyond full scale.
  const Case cases[] = {
      {"16-bit integer",
       {},
       i16_data({0, 16384, -32768, 32767}),
       {16000, 1, 16, WavSampleFormat::integer},
       {0.0F, 16384.0F / 32767.0F, -32768.0F / 32767.0F, 1.0F}},
      {"24-bit integer",
       {.rate = 44100, .bits = 24},
       {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40},
       {44100, 1, 24, WavSampleFormat::integer},
       {1.0F, -8388608.0F / 8388607.0F, 4194304.0F / 8388607.0F}},
      {"32-bit integer",
       {.rate = 48000, .bits = 32},
       {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF, 0x7F},
       {48000, 1, 32, WavSampleFormat::integer},
       {-1.0F, 0.5F, static_cast<float>(2147483647) * 0x1p-31F}},
      {"32-bit float",
       {.tag = 3, .bits = 32},
       f32_data({0.25F, -3.0F, 1e-8F}),
       {16000, 1, 32, WavSampleFormat::floating},
       {0.25F, -3.0F, 1e-8F}},
      {"extensible 24-bit integer after a JUNK chunk",
       {.tag = 0xFFFE, .rate = 96000, .bits = 24, .junk_before_fmt = true},
       {0xFF, 0xFF, 0x7F},
       {96000, 1, 24, WavSampleFormat::integer},
       {1.0F}},
      {"extensible float",
       {.tag = 0xFFFE, .rate = 22050, .bits = 32, .extensible_code = 3},
       f32_data({-0.5F}),
       {22050, 1, 32, WavSampleFormat::floating},
       {-0.5F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same in.wav.
    auto reader = WavReader::open(write("in.wav", make_wav(c.spec, c.data)));
    ASSERT_TRUE(reader.has_value()) << reader.error();
    EXPECT_EQ(reader->description(), c.want_description);
    auto decoded = decode_wav_mono(*reader, reader->description());
    ASSERT_TRUE(decoded.has_value()) << fmt_app_error(decoded.error());
    EXPECT_EQ(*decoded, c.want);
  }
}

TEST_F(TransformTest, DownmixAveragesWholeFramesAndDropsTheRest) {
  // 3 channels, 7 samples: two frames and one stray sample.
  const auto mono = decode(make_wav({.channels = 3}, i16_data({3000, 6000, -300, 100, 200, 300, 32767})));
  // EXPECT_EQ compares floats exactly, so the expected values repeat one order: sum from 0.0
  // channel by channel, then multiply by one third.
  const float third = 1.0F / 3.0F;
  const float a = ((0.0F + 3000.0F / 32767.0F) + 6000.0F / 32767.0F) + -300.0F / 32767.0F;
  const float b = ((0.0F + 100.0F / 32767.0F) + 200.0F / 32767.0F) + 300.0F / 32767.0F;
  // 7 samples over 3 channels make 2 whole frames; the stray 32767 is dropped.
  EXPECT_EQ(mono, (std::vector<float>{a * third, b * third}));

  // Zero whole frames is a success with no samples, not an error, since decode expects success.
  EXPECT_TRUE(decode(make_wav({.channels = 3}, i16_data({1, 2}))).empty()) << "fewer samples than channels";
}

TEST_F(TransformTest, ReaderRefusesFilesItCannotRead) {
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  Bytes not_riff = make_wav({}, i16_data({1}));
  std::memcpy(not_riff.data(), "RIFX", 4);
  Bytes not_wave = make_wav({}, i16_data({1}));
  std::memcpy(not_wave.data() + 8, "AVI ", 4);
  // The RIFF size 4 covers only "WAVE", so there are no chunks at all.
  Bytes no_fmt = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  // The format chunk declares 8 bytes, shorter than the 16 that make_wav writes; the message
  // repeats the declared size.
  Bytes short_fmt = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm',
                     't', ' ', 8,   0,   0, 0, 1, 0, 1,   0,   0,   0,   0,   0};
  Bytes no_data = make_wav({}, {});
  // With no data, the data chunk is just its 8-byte header at the end.
  no_data.resize(no_data.size() - 8);  // drop the data chunk's header
  Bytes data_first = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0};
  // An odd chunk of 4 GiB - 1 bytes (one pad byte) holds the rest of the file, format and data
  // included: skipping it must not wrap around to a skip of nothing.
  Bytes largest_chunk = {'R', 'I', 'F', 'F', 0,   0,   0,    0,    'W',  'A',
                         'V', 'E', 'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes inside = make_wav({}, i16_data({1}));
  // Skips the inner file's 12-byte RIFF/WAVE header so its chunks sit inside the JUNK chunk's
  // declared length; the expected error shows they are skipped with it.
  largest_chunk.insert(largest_chunk.end(), inside.begin() + 12, inside.end());
  // Where the bit depth is not a multiple of 8 (4, 12), block_align is given so that the format or
  // depth check, not the fit check, is the one that fails; 33 channels pair with 66 = 33 * 2.
  const Case cases[] = {
      {"empty file", {}, "no RIFF tag found"},
      {"no RIFF tag", not_riff, "no RIFF tag found"},
      {"no WAVE tag", not_wave, "no WAVE tag found"},
      {"no format chunk", no_fmt, "no format chunk found"},
      {"format chunk too short", short_fmt, "format chunk too short (8 bytes)"},
      {"no data chunk", no_data, "no data chunk found"},
      {"data before format", data_first, "data chunk comes before the format chunk"},
      {"format and data inside the largest chunk", largest_chunk, "no format chunk found"},
      {"zero channels", make_wav({.channels = 0, .block_align = 0}, {}), "file contains zero channels"},
      {"ADPCM", make_wav({.tag = 2, .bits = 4, .block_align = 1}, {}), "unsupported format tag 0x0002"},
      {"unknown extensible sub-format", make_wav({.tag = 0xFFFE, .extensible_code = 2}, {}),
       "unsupported format tag 0x0002"},
      {"12-bit samples", make_wav({.bits = 12, .block_align = 2}, {}), "unsupported bits per sample: 12"},
      {"block align that does not fit", make_wav({.channels = 2, .block_align = 2}, {}),
       "inconsistent format chunk: block align 2 for 2 channels of 16 bits"},
      {"zero rate", make_wav({.rate = 0}, i16_data({1})), "unsupported sample rate: 0 Hz (accepted 1 to 768000 Hz)"},
      {"rate of about 4 GHz", make_wav({.rate = 0xFFFFFFF0U}, i16_data({1})),
       "unsupported sample rate: 4294967280 Hz (accepted 1 to 768000 Hz)"},
      {"rate just above the range", make_wav({.rate = 768001}, i16_data({1})),
       "unsupported sample rate: 768001 Hz (accepted 1 to 768000 Hz)"},
      {"more channels than a capture gives", make_wav({.channels = 33, .block_align = 66}, {}),
       "unsupported channel count: 33 (at most 32)"},
      {"largest channel count", make_wav({.channels = 0xFFFF, .block_align = 0xFFFE}, {}),
       "unsupported channel count: 65535 (at most 32)"},
      {"half a sample of data", make_wav({}, {1, 2, 3}), "data chunk length 3 is not a whole number of 2-byte samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = WavReader::open(write("bad.wav", c.file));
    // Only the reader is under test here; each case overwrites bad.wav.
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), c.error);
  }
}

// These files open, but the decoder refuses them, and prepare_upload_wav reports the very same
// message.
TEST_F(TransformTest, DecoderRefusesFormatsOutsideItsTable) {
  struct Case {
    const char* name;
    WavSpec spec;
    std::string message;
  };
  const Case cases[] = {
      {"8-bit integer", {.bits = 8}, "unexpected: unsupported WAV format: Int 8 bits"},
      {"64-bit float", {.tag = 3, .bits = 64}, "unexpected: unsupported WAV format: Float 64 bits"},
      {"16-bit float", {.tag = 3, .bits = 16}, "unexpected: unsupported WAV format: Float 16 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 16 zero bytes are a whole number of 8-, 16- and 64-bit samples, so the reader's length check
    // passes.
    const fs::path path = write("odd.wav", make_wav(c.spec, Bytes(16, 0)));
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    auto decoded = decode_wav_mono(*reader, reader->description());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(fmt_app_error(decoded.error()), c.message);
    auto upload = prepare_upload_wav(path);
    ASSERT_FALSE(upload);
    EXPECT_EQ(fmt_app_error(upload.error()), c.message);
  }

  auto reader = WavReader::open(write("in.wav", make_wav({}, {})));
  ASSERT_TRUE(reader.has_value());
  // The description is an argument, so a zero-channel one can be passed although the file has one
  // channel.
  auto zero = decode_wav_mono(*reader, WavDescription{16000, 0, 16, WavSampleFormat::integer});
  ASSERT_FALSE(zero);
  EXPECT_EQ(fmt_app_error(zero.error()), "invalid configuration: WAV with zero channels");
}

TEST_F(TransformTest, TruncatedDataFailsTheReadOfItsFormat) {
  struct Case {
    const char* name;
    WavSpec spec;
    std::string message;
  };
  const Case cases[] = {
      {"16-bit stereo", {.channels = 2}, "16-bit samples"},
      {"24-bit", {.bits = 24}, "24-bit samples"},
      {"32-bit integer", {.bits = 32}, "32-bit integer samples"},
      {"32-bit float", {.tag = 3, .bits = 32}, "32-bit float samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavSpec spec = c.spec;
    spec.data_size = 48;  // declares 48 bytes, holds 24
    // 24 bytes are whole for every case: 6 stereo 16-bit frames, 8 24-bit samples, 6 32-bit
    // samples; the message names the read that hit the end.
    const fs::path path = write("cut.wav", make_wav(spec, Bytes(24, 0)));
    auto upload = prepare_upload_wav(path);
    ASSERT_FALSE(upload);
    EXPECT_EQ(fmt_app_error(upload.error()),
              "unexpected: WAV reader failed to read " + c.message +
                  ": unexpected end of file: the data chunk declares 48 bytes, the file holds 24");
  }
}

TEST(EncodeWav16kMono, HeaderAndSamples) {
  auto empty = encode_wav_16k_mono({});
  ASSERT_TRUE(empty.has_value());
  // Empty input gives exactly the bare header, whose RIFF size is 36.
  const auto header = wav_header_16k_mono(0);
  EXPECT_EQ(*empty, Bytes(header.begin(), header.end()));
  EXPECT_EQ(le32_at(*empty, 4), 36U);

  const std::vector<float> samples{0.5F, -1.5F, std::numeric_limits<float>::quiet_NaN(), -0.25F};
  auto bytes = encode_wav_16k_mono(samples);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), kWavHeaderBytes + 8);
  EXPECT_EQ(le32_at(*bytes, 4), 36U + 8U);
  // Size fields grow by 2 bytes per sample: RIFF 36 + 8, data 8.
  EXPECT_EQ(le32_at(*bytes, 40), 8U);
  // Samples are scaled by 32767 and cut toward zero, clipped to ±32767, NaN as 0: 0.5 → 16383,
  // -1.5 → -32767, -0.25 → -8191.
  EXPECT_EQ(samples_of(*bytes), (std::vector<std::int16_t>{16383, -32767, 0, -8191}));
}

// A 16 kHz mono 16-bit file needs no re-encoding.
TEST_F(TransformTest, UploadFormatFileIsSentByteForByte) {
  // Anything after the header goes out unchanged, trailing chunks included.
  const Bytes file = make_wav({.list_after_data = true}, i16_data({1, -2, 3, -32768, 32767}));
  const fs::path path = write("capture.wav", file);
  auto upload = prepare_upload_wav(path);
  ASSERT_TRUE(upload.has_value()) << fmt_app_error(upload.error());
  EXPECT_EQ(*upload, file);
  // Preparing the upload leaves the source file untouched.
  EXPECT_EQ(read(path), file) << "the file on disk is unchanged";
}

TEST_F(TransformTest, SixteenKilohertzFilesInOtherFormsAreReencodedWithoutResampling) {
  struct Case {
    const char* name;
    WavSpec spec;
    Bytes data;
    std::vector<std::int16_t> want;
  };
  // -32768 decodes just below -1, so both channels average below -1 and clip to -32767; 1000 and
  // 3000 give 2000; 32767 and -32767 cancel to 0. 0x400000 decodes to 4194304/8388607, and times
  // 32767 cuts to 16383.
  const Case cases[] = {
      {"stereo 16-bit averages the channels; -32768 comes out as -32767",
       {.channels = 2},
       i16_data({-32768, -32768, 1000, 3000, 32767, -32767}),
       {-32767, 2000, 0}},
      {"mono float clips beyond full scale",
       {.tag = 3, .bits = 32},
       f32_data({1.5F, -7.0F, 0.5F}),
       {32767, -32767, 16383}},
      {"mono 24-bit", {.bits = 24}, {0x00, 0x00, 0x40}, {16383}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto upload = prepare_upload_wav(write("in.wav", make_wav(c.spec, c.data)));
    ASSERT_TRUE(upload.has_value()) << fmt_app_error(upload.error());
    EXPECT_EQ(samples_of(*upload), c.want);
    EXPECT_EQ(le32_at(*upload, 40), 2 * c.want.size());
    // Offset 40 is the data size, offset 24 the sample rate in the output header.
    EXPECT_EQ(le32_at(*upload, 24), 16000U);
  }
}

TEST_F(TransformTest, OtherRatesGoThroughTheConverterOfTheirRate) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
  };
  // Frame counts leave a partial last chunk (100, 7), none (2 * kN), or less than one chunk (10).
  const Case cases[] = {
      {"48 kHz mono: FFT", 48000, 1, 3 * kN + 100},
      {"44.1 kHz stereo: sinc", 44100, 2, 2 * kN + 7},
      {"8 kHz: sinc upsampling", 8000, 1, 2 * kN},
      {"44.1 kHz, 10 samples: a partial chunk and a flush", 44100, 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> pcm(c.frames * c.channels);
    // The unsigned subtraction wraps below 10000, but the cast keeps the low 16 bits, giving
    // values from -10000 to 9999.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 7919) % 20000 - 10000);
    Bytes data;
    for (auto v : pcm) put16(data, static_cast<std::uint16_t>(v));
    const fs::path path = write("in.wav", make_wav({.channels = c.channels, .rate = c.rate}, data));

    // The reference: decode, then chunks, a zero-padded partial chunk, a chunk of zeros.
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader.has_value());
    const auto mono = decode_wav_mono(*reader, reader->description()).value();
    // The converter is picked for the input rate by converter_kind_for_rate and built for that
    // rate.
    auto converter = build_converter(converter_kind_for_rate(c.rate), c.rate).value();
    std::vector<float> resampled;
    std::size_t at = 0;
    for (; at + kN <= mono.size(); at += kN) {
      auto out = converter->process(std::span<const float>{mono}.subspan(at, kN)).value();
      resampled.insert(resampled.end(), out.begin(), out.end());
    }
    std::vector<float> padded(kN, 0.0F);
    // A partial chunk is zero-padded to kN, and padded is zeroed again afterwards for the flush
    // below.
    if (at < mono.size()) {
      std::copy(mono.begin() + static_cast<std::ptrdiff_t>(at), mono.end(), padded.begin());
      auto out = converter->process(padded).value();
      resampled.insert(resampled.end(), out.begin(), out.end());
      std::fill(padded.begin(), padded.end(), 0.0F);
    }
    // One all-zero chunk is always fed, even with no partial chunk, to flush what the converter
    // still holds.
    auto flushed = converter->process(padded).value();
    resampled.insert(resampled.end(), flushed.begin(), flushed.end());

    auto upload = prepare_upload_wav(path);
    ASSERT_TRUE(upload.has_value()) << fmt_app_error(upload.error());
    // The upload must match this reference byte for byte.
    EXPECT_EQ(*upload, encode_wav_16k_mono(resampled).value());
    const double ratio = 16000.0 / c.rate;
    // Chunks fed = full or partial chunks rounded up, plus the flush; e.g. 10 frames give 1 + 1 =
    // 2.
    const double chunks_fed = static_cast<double>((c.frames + kN - 1) / kN + 1);
    // At least frames * 16000 / rate samples out, e.g. 10 frames at 44.1 kHz need 3.63; at most
    // all fed chunks times the ratio, plus one.
    EXPECT_GE(static_cast<double>(resampled.size()), static_cast<double>(c.frames) * ratio) << "every frame came out";
    EXPECT_LE(static_cast<double>(resampled.size()), chunks_fed * static_cast<double>(kN) * ratio + 1.0);
  }
}

TEST_F(TransformTest, EmptyFileAtAnotherRateGivesTheHeaderAlone) {
  // No samples means no converter output, so only the header remains.
  auto upload = prepare_upload_wav(write("empty.wav", make_wav({.rate = 44100}, {})));
  ASSERT_TRUE(upload.has_value());
  const auto header = wav_header_16k_mono(0);
  EXPECT_EQ(*upload, Bytes(header.begin(), header.end()));
}

TEST_F(TransformTest, UnreadableFilesNameThePath) {
  const fs::path missing = dir_ / "missing.wav";
  // Failures to open are prefixed with "failed to open WAV" and the path, then the reason: a
  // system message for a missing file, the reader's message otherwise.
  auto upload = prepare_upload_wav(missing);
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().kind(), ErrorKind::unexpected);
  EXPECT_EQ(fmt_app_error(upload.error()),
            "unexpected: failed to open WAV " + missing.string() + ": open: No such file or directory");

  const fs::path text = write("notes.wav", Bytes{'h', 'o', 'l', 'a'});
  auto not_wav = prepare_upload_wav(text);
  ASSERT_FALSE(not_wav);
  EXPECT_EQ(fmt_app_error(not_wav.error()), "unexpected: failed to open WAV " + text.string() + ": no RIFF tag found");

  const fs::path zero = write("zero.wav", make_wav({.rate = 0}, i16_data({1, 2})));
  auto zero_rate = prepare_upload_wav(zero);
  ASSERT_FALSE(zero_rate);
  EXPECT_EQ(fmt_app_error(zero_rate.error()), "unexpected: failed to open WAV " + zero.string() +
                                                  ": unsupported sample rate: 0 Hz (accepted 1 to 768000 Hz)");
}

}  // namespace
}  // namespace velno::audio
