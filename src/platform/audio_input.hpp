// The audio input service: the input devices, their default configuration, and capture streams
// that call back on a thread of the service's own. Choosing a device, converting samples and
// every text a user sees belong to the audio core.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace velno::platform {

enum class SampleFormat : std::uint8_t { i8, i16, i24, i32, i64, u8, u16, u32, u64, f32, f64, other };

/// The short name: "I8", "I16", "I24", "I32", "I64", "U8", "U16", "U32", "U64", "F32", "F64";
/// "Unknown" for a format none of these names.
std::string_view sample_format_name(SampleFormat format);

/// A device's own configuration, the one a stream is built with unless the caller chooses.
struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat sample_format = SampleFormat::other;
  friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

/// What a stream is built with; the buffer size is always the service's default.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

/// One captured buffer, interleaved by channel, whole frames only. The alternative always
/// matches the stream's sample format (i16 -> int16_t, u16 -> uint16_t, f32 -> float, ...);
/// I24 and `other` have none, so no stream delivers them.
using SampleBuffer =
    std::variant<std::span<const std::int8_t>, std::span<const std::int16_t>, std::span<const std::int32_t>,
                 std::span<const std::int64_t>, std::span<const std::uint8_t>, std::span<const std::uint16_t>,
                 std::span<const std::uint32_t>, std::span<const std::uint64_t>, std::span<const float>,
                 std::span<const double>>;

/// A failure described by the service's own text. The core decides what it means and puts the
/// text into its own messages ("build_input_stream: {}", ...).
template <class T>
using ServiceResult = tl::expected<T, std::string>;
inline tl::unexpected<std::string> service_error(std::string text) {
  return tl::unexpected<std::string>{std::move(text)};
}

/// Runs on the stream's capture thread for each buffer. The samples are valid only during the
/// call: copy what you keep, return quickly, and never wait for the thread that releases the
/// stream (the release waits for this call to end).
using DataCallback = std::function<void(const SampleBuffer& buffer)>;
/// Runs on the stream's capture thread at most once, when the stream fails (the device went
/// away, the server stopped, ...); no data callback runs after it.
using ErrorCallback = std::function<void(std::string_view error_text)>;

/// A built capture stream; it delivers nothing before play() is called. Destroying it is the
/// release: it stops the stream's capture thread, returns only once no callback is running,
/// destroys both callbacks (and what they hold) before returning, and no callback runs
/// afterwards. Never destroy a stream from inside its own callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  /// Starts delivery. Called at most once, on the thread that built the stream.
  virtual ServiceResult<void> play() = 0;
};

/// A handle on one input device as the service listed it. Holds no capture resource; dropping
/// it releases the handle. Used from one thread at a time.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  /// The name users see; may fail for one device while others read fine.
  virtual ServiceResult<std::string> name() const = 0;
  virtual ServiceResult<InputConfig> default_input_config() const = 0;
  /// Builds a stream on this device. Each stream gets its own capture thread, so a capture and
  /// a level monitor can run at once, on the same device or on two.
  virtual ServiceResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                         SampleFormat format, DataCallback on_data,
                                                                         ErrorCallback on_error) const = 0;
};

/// The service. Calls may block briefly (they may ask an audio server, never longer than the
/// service's own time limit) and are made from one thread at a time: the audio worker. The
/// service outlives every device and stream it hands out; the caller owns those.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  /// The devices that can capture, in the service's order. A machine without any, or without a
  /// reachable audio server, has an empty list; an error means the list could not be read.
  virtual ServiceResult<std::vector<std::unique_ptr<InputDevice>>> input_devices() = 0;
  /// The system's default input device; nullptr when there is none.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace velno::platform
