#pragma once
// What one capture stream's callbacks deliver, gathered from its capture thread, and a device
// looked up by name: shared by the tests of the audio input adapters on each platform.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/audio_input.hpp"

namespace velno::testing {

template <class T>
struct StreamCollector {
  static constexpr std::chrono::seconds kWaitLimit{10};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<T> samples;
  std::vector<std::size_t> buffer_sizes;
  std::vector<std::string> errors;
  std::size_t data_after_error = 0;
  std::optional<std::thread::id> thread;

  platform::DataCallback data() {
    return [this](const platform::SampleBuffer& buffer) {
      std::lock_guard lock{mutex};
      thread = std::this_thread::get_id();
      if (!errors.empty()) ++data_after_error;
      const auto* span = std::get_if<std::span<const T>>(&buffer);
      ASSERT_NE(span, nullptr) << "buffer of another sample type";
      samples.insert(samples.end(), span->begin(), span->end());
      buffer_sizes.push_back(span->size());
      changed.notify_all();
    };
  }
  platform::ErrorCallback error() {
    return [this](std::string_view text) {
      std::lock_guard lock{mutex};
      errors.emplace_back(text);
      changed.notify_all();
    };
  }
  bool wait_for_samples(std::size_t count) {
    std::unique_lock lock{mutex};
    return changed.wait_for(lock, kWaitLimit, [&] { return samples.size() >= count; });
  }
  bool wait_for_error() {
    std::unique_lock lock{mutex};
    return changed.wait_for(lock, kWaitLimit, [&] { return !errors.empty(); });
  }
};

/// The input's device of that name, or null.
template <class Input>
std::unique_ptr<platform::InputDevice> device_named(Input& input, const std::string& name) {
  auto devices = input.input_devices();
  if (!devices) return nullptr;
  for (auto& device : *devices) {
    if (device->name() == name) return std::move(device);
  }
  return nullptr;
}

}  // namespace velno::testing
