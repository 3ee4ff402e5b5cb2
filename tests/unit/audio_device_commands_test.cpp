// The device, monitor and status commands through the dispatcher, answered by a real worker on
// the scripted input service.
#include "audio/device_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "app.hpp"
#include "audio/level.hpp"
#include "audio/session.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "fakes/fake_audio_input.hpp"
#include "fakes/fake_autostart.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_credentials.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_keyboard.hpp"
#include "fakes/fake_main_loop.hpp"
#include "fakes/fake_notifier.hpp"
#include "fakes/fake_popup_window.hpp"
#include "fakes/fake_sleeper.hpp"
#include "fakes/fake_window_host.hpp"
#include "fakes/recordings_fixture.hpp"
#include "inject/paste.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"

namespace velno::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;

/// Waits for the one answer a command gives, from whichever thread gives it.
class AwaitedAnswer final : public commands::Responder {
 public:
  // Both outcomes go through set, so the text starts with "ok " or "error " before the command's
  // JSON.
  void resolve(std::string json) override { set(true, std::move(json)); }
  void reject(std::string json) override { set(false, std::move(json)); }

  /// "ok <json>" or "error <json>"; "no answer" after 10 s.
  std::string get() {
    std::unique_lock lock{mutex_};
    // The predicate covers an answer that arrived before waiting began and spurious wakeups; after
    // 10 s the test gets "no answer" and fails its comparison instead of hanging.
    if (!changed_.wait_for(lock, 10s, [&] { return answer_.has_value(); })) return "no answer";
    return *answer_;
  }

 private:
  // Runs on whichever thread answers; a later call would replace the stored answer.
  void set(bool ok, std::string json) {
    std::lock_guard lock{mutex_};
    answer_ = (ok ? "ok " : "error ") + json;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> answer_;
};

// Builds a whole AppHandle over fakes with the device commands registered; the worker exists only
// in tests that call start_worker, which lets the last test see the commands without it.
class DeviceCommandsTest : public testing::RecordingsFixture {
 protected:
  void SetUp() override {
    RecordingsFixture::SetUp();
    // The level is shared beyond this test, so it is cleared for the 0.5 check to prove this
    // test's delivery.
    input_level().store(0.0F);
    testing::FakeDevice usb;
    usb.name = "USB";
    testing::FakeDevice built_in;
    built_in.name = "Integrado \"A\"";
    built_in.config = {2, 48000, SampleFormat::f32};
    // Device index 1 is the default, so "Integrado \"A\"" answers is_default true and also checks
    // quote escaping in the JSON.
    input_.set_devices({usb, built_in}, 1);
    register_device_commands(dispatcher_);
  }
  void TearDown() override {
    // The shared state holds the only sending end: dropping it ends the worker, which must be
    // done with the input service before the service goes.
    const bool had_worker = state_->get<AudioActor>() != nullptr;
    state_.reset();
    if (had_worker) {
      // Waits for on_exit to set ended_; without a worker the promise is never set, so the wait is
      // skipped.
      EXPECT_EQ(ended_.get_future().wait_for(10s), std::future_status::ready);
    }
    input_level().store(0.0F);
    RecordingsFixture::TearDown();
  }

  void start_worker() {
    // on_exit fulfils ended_, which TearDown waits on before the fake input service is destroyed.
    auto actor = spawn_audio_worker(input_, AudioWorkerOptions{.on_exit = [this] { ended_.set_value(); }});
    ASSERT_TRUE(actor);
    state_->manage(std::move(*actor));
  }

  // Each call gets its own responder and blocks until it answers; args must be valid JSON because
  // of value().
  std::string call(std::string name, std::string_view args = "{}") {
    auto answer = std::make_shared<AwaitedAnswer>();
    dispatcher_.dispatch(commands::Call{std::move(name), json::parse(args).value(), answer});
    return answer->get();
  }

  testing::FakeAudioInput input_;
  std::promise<void> ended_;
  // Held by pointer so TearDown can destroy it ahead of the other members; declared before app_,
  // which is built from *state_ in declaration order.
  std::unique_ptr<SharedState> state_ = std::make_unique<SharedState>();
  runtime::Runtime runtime_{
      runtime::Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .on_task_failure = {}}};
  testing::FakeMainLoop main_loop_;
  testing::FakeWindowHost windows_;
  events::EventBus events_{windows_};
  testing::FakeGlobalShortcuts shortcuts_;
  testing::FakeAutostart autostart_;
  testing::FakeNotifier notifier_;
  testing::FakePopupWindow popup_;
  testing::FakeCredentials credentials_;
  // One fake clock is shared by clipboard, keyboard and injector.
  testing::FakeSleeper paste_clock_;
  testing::FakeClipboard clipboard_{paste_clock_};
  testing::FakeKeyboard keyboard_{paste_clock_};
  inject::Injector injector_{clipboard_, keyboard_, paste_clock_};
  AppHandle app_{
      *state_,      runtime_,  main_loop_,
      windows_,     events_,   shortcuts_,
      autostart_,   notifier_, popup_,
      credentials_, injector_, [] {
                   return api::ApiClient{api::ClientConfig{.base_url = "https://127.0.0.1:1"}}; }};
  commands::Dispatcher dispatcher_{app_};
};

// Devices come back in listing order with the default marked; a listing failure becomes kind
// "unexpected" with "input_devices:" before the fake's message.
TEST_F(DeviceCommandsTest, ListAudioDevicesAnswersTheDevicesInOrder) {
  start_worker();
  EXPECT_EQ(call("list_audio_devices"),
            R"(ok [{"name":"USB","is_default":false},{"name":"Integrado \"A\"","is_default":true}])");
  input_.fail_listing("connection lost");
  EXPECT_EQ(call("list_audio_devices"),
            R"(error {"kind":"unexpected","message":"unexpected: input_devices: connection lost"})");
}

TEST_F(DeviceCommandsTest, TheMonitorCommandsOpenAndCloseTheLevelMonitor) {
  start_worker();
  EXPECT_EQ(call("start_input_monitor", R"({"deviceName":"USB"})"), "ok null");
  ASSERT_EQ(input_.open_streams(), 1U);
  EXPECT_EQ(input_.last_stream()->device_index(), 0U);
  // 16384 is half of 16-bit full scale, which the level reports as 0.5.
  ASSERT_TRUE(input_.last_stream()->deliver(std::vector<std::int16_t>{16384}));
  EXPECT_EQ(input_level().load(), 0.5F);

  // Null deviceName picks the default device, index 1, and restarting still leaves just one open
  // stream.
  EXPECT_EQ(call("start_input_monitor", R"({"deviceName":null})"), "ok null");
  EXPECT_EQ(input_.last_stream()->device_index(), 1U) << "null: the default device";
  EXPECT_EQ(call("start_input_monitor"), "ok null");
  EXPECT_EQ(input_.open_streams(), 1U);
  EXPECT_EQ(call("stop_input_monitor"), "ok null");
  EXPECT_EQ(input_.open_streams(), 0U);
  // Stopping with no monitor running still answers ok null.
  EXPECT_EQ(call("stop_input_monitor"), "ok null");
}

TEST_F(DeviceCommandsTest, AMonitorThatCannotStartAnswersItsPayload) {
  start_worker();
  // With no devices and no default, starting answers a config error payload.
  input_.set_devices({}, std::nullopt);
  EXPECT_EQ(call("start_input_monitor"),
            R"(error {"kind":"config","message":"invalid configuration: no default input device available"})");
}

// The bad type is refused before the worker sees it: the answer is a quoted string, not a
// kind/message object, and no stream is opened.
TEST_F(DeviceCommandsTest, ADeviceNameThatIsNotTextIsRefusedByTheCommandLayer) {
  start_worker();
  EXPECT_EQ(call("start_input_monitor", R"({"deviceName":7})"),
            "error \"invalid args `deviceName` for command `start_input_monitor`: invalid type: integer `7`, expected "
            "a string\"");
  EXPECT_TRUE(input_.streams().empty());
}

TEST_F(DeviceCommandsTest, RecordingStatusIsNullWhileIdleAndTheSnapshotWhileRecording) {
  start_worker();
  EXPECT_EQ(call("recording_status"), "ok null");
  auto actor = state_->get<AudioActor>();
  // start runs on the runtime; its future yields the recording's UUID.
  auto started = runtime_.spawn_future(actor->start("es", std::nullopt));
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  const std::string uuid = started.get().value().to_string();
  const std::string answer = call("recording_status");
  // elapsed_ms varies with timing, so only the prefix and the closing brace are checked.
  EXPECT_EQ(answer.rfind(R"(ok {"uuid":")" + uuid + R"(","elapsed_ms":)", 0), 0U) << answer;
  EXPECT_EQ(answer.back(), '}');
}

// No start_worker here, so no actor is in the shared state; each command answers the layer's
// missing-state text as a JSON string.
TEST_F(DeviceCommandsTest, WithoutTheActorEachCommandAnswersTheLayersText) {
  for (const char* name : {"list_audio_devices", "start_input_monitor", "stop_input_monitor", "recording_status"}) {
    std::string want = "error ";
    json::append_quoted(want, commands::missing_state_text(name));
    EXPECT_EQ(call(name), want) << name;
  }
}

}  // namespace
}  // namespace velno::audio
