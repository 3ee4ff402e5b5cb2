/*
 * Tests three things: the exact payload text each event builder makes, the order of event names in
 * kAll, and EventBus delivery. The bus sends an event to the pages through the window host first
 * and then to the native listeners of that event only. When the host refuses an event, the emit
 * reports an error, but listeners still hear the event.
 */
#include "events.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_window_host.hpp"

namespace velno::events {
namespace {

using testing::FakeWindowHost;

TEST(Events, PayloadBytes) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // empty_recording_result has sample_rate 16000 and channels 1, unlike a default RecordingResult,
  // which writes zeros.
  const Case cases[] = {
      {"recording started", recording_started_payload("abc-1"), R"({"uuid":"abc-1"})"},
      {"note shortcut is an empty object", note_shortcut_pressed_payload(), "{}"},
      {"hotkey paused", hotkey_status_changed_payload(true), R"({"paused":true})"},
      {"hotkey resumed", hotkey_status_changed_payload(false), R"({"paused":false})"},
      {"signed out", session_changed_payload(SessionInfo{}),
       R"({"logged_in":false,"email":null,"needs_onboarding":false})"},
      {"signed in", session_changed_payload(SessionInfo{true, "ana@x.es", false}),
       R"({"logged_in":true,"email":"ana@x.es","needs_onboarding":false})"},
      {"empty stop result", recording_stopped_payload(empty_recording_result()),
       R"({"result":{"uuid":"","path":"","sidecar_path":"","duration_ms":0,"sample_rate":16000,"channels":1,)"
       R"("samples_written":0,"bytes_written":0,"device_name":"","wav_sha256":""}})"},
      {"transcribed", transcribed_payload(TranscriptionResult{"Hola.", std::nullopt, Provider::mistral, "m", 5}),
       R"({"result":{"text":"Hola.","original_text":null,"provider":"mistral","model":"m","latency_ms":5}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Events, DeclaredInOrder) {
  // Only the first and sixth positions are checked.
  EXPECT_EQ(kAll[0], "recording-started");
  EXPECT_EQ(kAll[5], "session-changed");
}

TEST(EventBus, SendsToPagesThenToNativeListeners) {
  FakeWindowHost host;
  EventBus bus{host};
  std::vector<std::string> order;
  bus.listen(kHotkeyStatusChanged, [&](std::string_view payload) {
    // Records how many page events the host had emitted when the listener ran; a count of 1 shows
    // the page emit came first.
    order.push_back("listener saw " + std::to_string(host.emitted().size()) + " page events: " + std::string{payload});
  });
  // Listens on a different event, so it must never run here.
  bus.listen(kSessionChanged, [&](std::string_view) { order.push_back("wrong listener"); });
  ASSERT_TRUE(emit_hotkey_status_changed(bus, true));
  EXPECT_EQ(host.emitted(), (std::vector<FakeWindowHost::Emitted>{{"hotkey-status-changed", R"({"paused":true})"}}));
  EXPECT_EQ(order, (std::vector<std::string>{"listener saw 1 page events: {\"paused\":true}"}));
}

TEST(EventBus, ReportsTheDeliveryFailure) {
  FakeWindowHost host;
  // fail_emit makes the host refuse, which the emit reports as an unexpected-kind error.
  host.fail_emit = true;
  EventBus bus{host};
  int heard = 0;
  bus.listen(kRecordingStopped, [&](std::string_view) { ++heard; });
  auto sent = emit_recording_stopped(bus, empty_recording_result());
  ASSERT_FALSE(sent);
  EXPECT_EQ(fmt_app_error(sent.error()), "unexpected: window layer refused the event");
  EXPECT_EQ(heard, 1) << "native listeners still hear the event";
}

}  // namespace
}  // namespace velno::events
