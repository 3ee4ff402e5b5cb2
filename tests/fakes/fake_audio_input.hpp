// A scripted audio input service: devices with names, default configurations and a failure at
// every step, and streams that hand test buffers to the data callback on a capture thread of
// their own. Release joins that thread, as the real service does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/audio_input.hpp"

namespace velno::testing {

/// One buffer as a test writes it, in the same order of alternatives as platform::SampleBuffer.
using FakeBuffer =
    std::variant<std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                 std::vector<std::int64_t>, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                 std::vector<std::uint32_t>, std::vector<std::uint64_t>, std::vector<float>, std::vector<double>>;

/// True when `buffer` holds the sample type of `format` (never for I24 or other formats).
bool buffer_matches(const FakeBuffer& buffer, platform::SampleFormat format);

struct FakeDevice {
  std::string name{};
  std::optional<std::string> name_error{};  // name() fails with this text
  platform::InputConfig config{.channels = 1, .sample_rate = 16000, .sample_format = platform::SampleFormat::i16};
  std::optional<std::string> config_error{};  // default_input_config() fails with this text
  std::optional<std::string> build_error{};   // build_input_stream() fails with this text
  std::optional<std::string> play_error{};    // play() fails with this text
  std::vector<FakeBuffer> buffers{};          // delivered in order once a stream on it plays
};

/// The test's view of one built stream. Any thread may call it.
class FakeStream {
 public:
  static constexpr std::chrono::seconds kWaitLimit{10};  // only guards a broken test against hanging

  std::size_t device_index() const { return device_index_; }
  const platform::StreamConfig& config() const { return config_; }
  platform::SampleFormat format() const { return format_; }

  bool is_playing() const;
  bool is_released() const;
  /// True from the moment a release has begun (it may still wait for a running callback).
  bool release_started() const;
  std::size_t buffers_delivered() const;
  std::size_t errors_reported() const;
  std::size_t mismatched_buffers() const;  // buffers skipped because their type was not the format's

  /// Queues `buffer` and waits until the data callback has returned for it. False when the
  /// stream is released, has failed, or is not playing within the wait limit.
  bool deliver(FakeBuffer buffer);
  /// Makes the capture thread call the error callback (once per stream) and waits for it; no data
  /// is delivered afterwards. False when released, or when the stream never plays.
  bool fail(std::string error_text);
  /// Waits until everything queued so far (the device's scripted buffers too) has been handed over.
  bool wait_until_idle();

 private:
  friend class FakeInputStream;
  friend class FakeInputDevice;

  struct Failure {
    std::string text;
  };
  struct Item {
    std::variant<FakeBuffer, Failure> payload;
    std::size_t seq = 0;  // 1-based position in the queue's history
  };

  FakeStream(std::size_t device_index, platform::StreamConfig config, platform::SampleFormat format)
      : device_index_{device_index}, config_{config}, format_{format} {}

  void run(const platform::DataCallback& on_data, const platform::ErrorCallback& on_error);
  /// Queues `payload` and waits until the capture thread has handled it; true when its
  /// callback ran.
  bool enqueue_and_wait(std::variant<FakeBuffer, Failure> payload);
  std::size_t enqueue_locked(std::variant<FakeBuffer, Failure> payload);

  std::size_t device_index_;
  platform::StreamConfig config_;
  platform::SampleFormat format_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::size_t queued_total_ = 0;
  std::vector<bool> outcomes_;  // one per handled item: did its callback run
  bool playing_ = false;
  bool failed_ = false;
  bool stopping_ = false;
  bool released_ = false;
  std::size_t delivered_ = 0;
  std::size_t errors_ = 0;
  std::size_t mismatched_ = 0;
};

class FakeAudioInput final : public platform::AudioInput {
 public:
  /// Replaces the devices; `default_index` is an index into them, nullopt for no default.
  void set_devices(std::vector<FakeDevice> devices, std::optional<std::size_t> default_index = 0);
  /// Makes input_devices() fail with this text (nullopt: list normally).
  void fail_listing(std::optional<std::string> error_text);

  /// Every stream built so far, in order, released ones included.
  std::vector<std::shared_ptr<FakeStream>> streams() const;
  std::shared_ptr<FakeStream> last_stream() const;
  /// Streams built and not yet released.
  std::size_t open_streams() const;
  /// Device handles handed out and not yet dropped.
  std::size_t live_device_handles() const;

  platform::ServiceResult<std::vector<std::unique_ptr<platform::InputDevice>>> input_devices() override;
  std::unique_ptr<platform::InputDevice> default_input_device() override;

 private:
  friend class FakeInputDevice;

  mutable std::mutex mutex_;
  std::vector<FakeDevice> devices_;
  std::optional<std::size_t> default_index_;
  std::optional<std::string> listing_error_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
  std::size_t live_handles_ = 0;
};

}  // namespace velno::testing
