// The scripted audio input service keeps the port's contract, so that tests built on it prove
// something about the real one.
#include "fakes/fake_audio_input.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velno::testing {
namespace {

using platform::InputConfig;
using platform::SampleBuffer;
using platform::SampleFormat;
using platform::StreamConfig;

/// What the callbacks of one stream saw, and on which threads.
struct Seen {
  std::mutex mutex;
  std::vector<FakeBuffer> buffers;  // copied back from the spans, same alternative
  std::vector<std::string> errors;
  std::vector<std::thread::id> threads;

  platform::DataCallback data() {
    return [this](const SampleBuffer& buffer) {
      std::lock_guard lock{mutex};
      threads.push_back(std::this_thread::get_id());
      buffers.push_back(std::visit(
          [](auto samples) {
            using T = std::remove_const_t<typename decltype(samples)::element_type>;
            return FakeBuffer{std::vector<T>(samples.begin(), samples.end())};
          },
          buffer));
    };
  }
  platform::ErrorCallback error() {
    return [this](std::string_view text) {
      std::lock_guard lock{mutex};
      threads.push_back(std::this_thread::get_id());
      errors.emplace_back(text);
    };
  }
};

std::unique_ptr<platform::InputStream> build_on_default(FakeAudioInput& input, Seen& seen) {
  auto device = input.default_input_device();
  if (!device) return nullptr;
  const auto config = device->default_input_config();
  if (!config) return nullptr;
  auto stream = device->build_input_stream(StreamConfig{config->channels, config->sample_rate}, config->sample_format,
                                           seen.data(), seen.error());
  return stream ? std::move(*stream) : nullptr;
}

TEST(FakeAudioInput, ListsTheScriptedDevicesWithTheirFailures) {
  FakeAudioInput input;
  input.set_devices(
      {FakeDevice{.name = "Mic A"}, FakeDevice{.name = "", .name_error = "name gone"},
       FakeDevice{.name = "Mic C", .config = {.channels = 2, .sample_rate = 48000, .sample_format = SampleFormat::f32}},
       FakeDevice{.name = "Mic D", .config_error = "no config"}},
      2);

  auto devices = input.input_devices();
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 4U);
  EXPECT_EQ((*devices)[0]->name(), "Mic A");
  EXPECT_EQ((*devices)[1]->name().error(), "name gone");
  EXPECT_EQ((*devices)[2]->default_input_config(), (InputConfig{2, 48000, SampleFormat::f32}));
  EXPECT_EQ((*devices)[3]->default_input_config().error(), "no config");
  EXPECT_EQ(input.default_input_device()->name(), "Mic C");
  EXPECT_EQ(input.live_device_handles(), 4U);
  devices->clear();
  EXPECT_EQ(input.live_device_handles(), 0U);

  input.fail_listing("listing broke");
  EXPECT_EQ(input.input_devices().error(), "listing broke");
  input.set_devices({FakeDevice{.name = "Mic A"}}, std::nullopt);
  EXPECT_EQ(input.default_input_device(), nullptr);
}

TEST(FakeAudioInput, RefusesAScriptThatCouldNotBeDelivered) {
  FakeAudioInput input;
  EXPECT_THROW(input.set_devices({FakeDevice{.name = "Mic", .buffers = {std::vector<float>{0.5F}}}}),
               std::invalid_argument);  // the device is I16
  EXPECT_THROW(input.set_devices({FakeDevice{.name = "Mic"}}, 1), std::invalid_argument);
}

TEST(FakeAudioInput, AStreamDeliversInOrderOnItsOwnThreadOncePlaying) {
  FakeAudioInput input;
  input.set_devices({FakeDevice{.name = "Mic", .buffers = {std::vector<std::int16_t>{1, 2}}}});
  Seen seen;
  auto stream = build_on_default(input, seen);
  ASSERT_NE(stream, nullptr);
  auto fake = input.last_stream();
  EXPECT_FALSE(fake->is_playing());
  EXPECT_EQ(fake->config(), (StreamConfig{1, 16000}));
  EXPECT_EQ(fake->format(), SampleFormat::i16);

  ASSERT_TRUE(stream->play().has_value());
  EXPECT_TRUE(fake->deliver(std::vector<std::int16_t>{-32768, 32767}));
  EXPECT_TRUE(fake->wait_until_idle());

  std::lock_guard lock{seen.mutex};
  EXPECT_EQ(seen.buffers,
            (std::vector<FakeBuffer>{std::vector<std::int16_t>{1, 2}, std::vector<std::int16_t>{-32768, 32767}}));
  ASSERT_EQ(seen.threads.size(), 2U);
  EXPECT_NE(seen.threads[0], std::this_thread::get_id());
  EXPECT_EQ(seen.threads[0], seen.threads[1]);
}

TEST(FakeAudioInput, DeliversEachSampleFormatAsItsOwnType) {
  struct Case {
    const char* name;
    SampleFormat format;
    FakeBuffer buffer;
  };
  const Case cases[] = {
      {"f32", SampleFormat::f32, std::vector<float>{0.25F, -1.0F}},
      {"i16", SampleFormat::i16, std::vector<std::int16_t>{-5, 7}},
      {"u16", SampleFormat::u16, std::vector<std::uint16_t>{0, 65535}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAudioInput input;
    input.set_devices(
        {FakeDevice{.name = "Mic", .config = {.channels = 2, .sample_rate = 44100, .sample_format = c.format}}});
    Seen seen;
    auto stream = build_on_default(input, seen);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->play().has_value());
    EXPECT_TRUE(input.last_stream()->deliver(c.buffer));
    EXPECT_FALSE(input.last_stream()->deliver(std::vector<double>{0.0}));  // not this stream's type
    std::lock_guard lock{seen.mutex};
    EXPECT_EQ(seen.buffers, std::vector<FakeBuffer>{c.buffer});
    EXPECT_EQ(input.last_stream()->mismatched_buffers(), 1U);
  }
}

TEST(FakeAudioInput, BuildAndPlayFailWithTheScriptedTexts) {
  FakeAudioInput input;
  input.set_devices(
      {FakeDevice{.name = "A", .build_error = "cannot build"}, FakeDevice{.name = "B", .play_error = "cannot play"}});
  Seen seen;
  auto devices = input.input_devices();
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ((*devices)[0]->build_input_stream({1, 16000}, SampleFormat::i16, seen.data(), seen.error()).error(),
            "cannot build");
  EXPECT_EQ(input.streams().size(), 0U);

  auto stream = (*devices)[1]->build_input_stream({1, 16000}, SampleFormat::i16, seen.data(), seen.error());
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ((*stream)->play().error(), "cannot play");
  EXPECT_FALSE(input.last_stream()->is_playing());
  EXPECT_EQ(input.last_stream()->device_index(), 1U);
  EXPECT_EQ(input.open_streams(), 1U);
  stream->reset();
  EXPECT_EQ(input.open_streams(), 0U);
}

TEST(FakeAudioInput, AFailedStreamReportsOnceAndDeliversNothingMore) {
  FakeAudioInput input;
  input.set_devices({FakeDevice{.name = "Mic"}});
  Seen seen;
  auto stream = build_on_default(input, seen);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(stream->play().has_value());
  auto fake = input.last_stream();

  EXPECT_TRUE(fake->deliver(std::vector<std::int16_t>{1}));
  EXPECT_TRUE(fake->fail("device removed"));
  EXPECT_FALSE(fake->deliver(std::vector<std::int16_t>{2}));
  EXPECT_FALSE(fake->fail("again"));

  EXPECT_EQ(fake->buffers_delivered(), 1U);
  EXPECT_EQ(fake->errors_reported(), 1U);
  std::lock_guard lock{seen.mutex};
  EXPECT_EQ(seen.errors, (std::vector<std::string>{"device removed"}));
  EXPECT_EQ(seen.buffers.size(), 1U);
}

TEST(FakeAudioInput, ReleaseWaitsForARunningCallbackAndDropsTheCallbacks) {
  FakeAudioInput input;
  input.set_devices({FakeDevice{.name = "Mic"}});
  auto device = input.default_input_device();
  std::promise<void> entered;
  std::promise<void> proceed;
  std::shared_future<void> may_return = proceed.get_future().share();
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard lock{order_mutex};
    order.emplace_back(what);
  };
  auto held_by_callback = std::make_shared<int>(0);

  auto built = device->build_input_stream(
      {1, 16000}, SampleFormat::i16,
      [&, held_by_callback, may_return](const SampleBuffer&) {
        entered.set_value();
        may_return.wait();
        note("callback returned");
      },
      [](std::string_view) {});
  ASSERT_TRUE(built.has_value());
  std::unique_ptr<platform::InputStream> stream = std::move(*built);
  ASSERT_TRUE(stream->play().has_value());
  auto fake = input.last_stream();

  std::thread feeder{[&] { fake->deliver(std::vector<std::int16_t>{1}); }};
  entered.get_future().wait();
  std::thread releaser{[&] {
    stream.reset();
    note("release returned");
  }};
  while (!fake->release_started()) std::this_thread::yield();
  EXPECT_FALSE(fake->is_released());  // the callback is still running
  proceed.set_value();
  releaser.join();
  feeder.join();

  EXPECT_EQ(order, (std::vector<std::string>{"callback returned", "release returned"}));
  EXPECT_TRUE(fake->is_released());
  EXPECT_EQ(held_by_callback.use_count(), 1);  // the stream no longer holds its callbacks
  EXPECT_FALSE(fake->deliver(std::vector<std::int16_t>{2}));
  EXPECT_EQ(fake->buffers_delivered(), 1U);
}

TEST(FakeAudioInput, TwoStreamsRunAtOnceOnTheirOwnThreads) {
  FakeAudioInput input;
  input.set_devices({FakeDevice{.name = "Mic"}});
  Seen capture;
  Seen monitor;
  auto a = build_on_default(input, capture);
  auto b = build_on_default(input, monitor);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(a->play().has_value());
  ASSERT_TRUE(b->play().has_value());
  auto streams = input.streams();
  ASSERT_EQ(streams.size(), 2U);
  EXPECT_TRUE(streams[0]->deliver(std::vector<std::int16_t>{1}));
  EXPECT_TRUE(streams[1]->deliver(std::vector<std::int16_t>{2}));
  b.reset();
  EXPECT_TRUE(streams[0]->deliver(std::vector<std::int16_t>{3}));
  EXPECT_EQ(input.open_streams(), 1U);

  std::scoped_lock lock{capture.mutex, monitor.mutex};
  EXPECT_EQ(capture.buffers, (std::vector<FakeBuffer>{std::vector<std::int16_t>{1}, std::vector<std::int16_t>{3}}));
  EXPECT_EQ(monitor.buffers, (std::vector<FakeBuffer>{std::vector<std::int16_t>{2}}));
  EXPECT_NE(capture.threads.front(), monitor.threads.front());
}

}  // namespace
}  // namespace velno::testing
