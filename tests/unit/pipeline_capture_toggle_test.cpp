// The capture toggle, the capture commands and the auto-stop watch, over the real audio worker
// (stepped by the test) on a scripted microphone, on the manual runtime's clock. Without a
// session every automatic transcription here fails at the token, after the WAV was prepared.
#include "pipeline/capture_toggle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "events.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/pipeline_fixture.hpp"

namespace velno::pipeline {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;
using ::testing::Contains;
using ::testing::Not;

const std::string kSessionNotice =
    R"({"kind":"error","title":"Tu sesión ha caducado","subtitle":"Entra de nuevo para seguir dictando.","segundos":5})";
const std::string kAutoStopBody =
    "Se alcanzó el límite de grabación. Deteniendo y transcribiendo; pulsa el atajo para seguir dictando.";

// The text inside an "ok <json string>" answer.
std::string answered_text(const std::string& answer) {
  EXPECT_EQ(answer.substr(0, 3), "ok ");
  auto value = json::parse(answer.substr(3));
  if (!value || value->type() != json::Value::Type::string) return {};
  return value->text();
}

class CaptureToggleTest : public testing::PipelineFixture {
 protected:
  std::string start() { return answered_text(call("start_capture")); }
  std::size_t statuses() const {
    return static_cast<std::size_t>(std::count(worker.served().begin(), worker.served().end(), "status"));
  }
  std::size_t popup_shows() const {
    return static_cast<std::size_t>(std::count(f.popup.ops.begin(), f.popup.ops.end(), "show"));
  }
};

TEST_F(CaptureToggleTest, PopupDictateStartsThenStopsAnnouncingEachAndTranscribes) {
  bool shown_before_event = false;
  f.events.listen(events::kRecordingStarted,
                  [&](std::string_view) { shown_before_event = f.popup.visible && f.popup.click_through; });
  bool processing_at_stop_event = true;
  f.events.listen(events::kRecordingStopped, [&](std::string_view) { processing_at_stop_event = processing(); });

  EXPECT_EQ(call("popup_dictate"), "ok null");
  EXPECT_EQ(worker.served(), (Names{"status", "start es default"}));
  ASSERT_EQ(event_names(), (Names{"recording-started"}));
  EXPECT_TRUE(shown_before_event) << "the popup is shown, click-through, before the event";
  const auto status = json::parse(call("recording_status").substr(3)).value();
  const std::string uuid = status.find("uuid")->text();
  EXPECT_EQ(f.windows.emitted()[0].payload, R"({"uuid":")" + uuid + R"("})");

  EXPECT_EQ(call("popup_dictate"), "ok null");
  EXPECT_EQ(worker.served(), (Names{"status", "start es default", "status", "status", "stop"}));
  ASSERT_EQ(event_names(), (Names{"recording-started", "recording-stopped"}));
  EXPECT_THAT(f.windows.emitted()[1].payload, ::testing::StartsWith(R"({"result":{"uuid":")" + uuid + "\""));
  EXPECT_FALSE(processing_at_stop_event) << "the flag goes up after the announcement";

  // The automatic transcription ran to its end: no session, so it failed after the WAV.
  const RecordingMetadata record = sidecar(uuid);
  EXPECT_EQ(record.status, RecordingStatus::failed);
  EXPECT_EQ(record.last_error, "unauthorized: no hay sesión iniciada");
  EXPECT_TRUE(std::filesystem::exists(testing::wav_file(record))) << "a failed transcription keeps its audio";
  EXPECT_EQ(notice(), kSessionNotice);
  EXPECT_FALSE(processing());
  EXPECT_TRUE(f.popup.visible) << "a failure leaves the popup to show its notice";
  EXPECT_THAT(event_names(), Not(Contains("transcribed")));
}

TEST_F(CaptureToggleTest, AShortcutDictationNudgesThePopupAtEachValueItPolls) {
  struct Seen {
    bool processing;
    std::string notice;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> nudges;  // the runtime here is manual: nudges come on the test's thread
  popup::set_popup_nudge_sink([&nudges] { nudges.push_back({processing(), notice()}); });
  EXPECT_EQ(call("popup_dictate"), "ok null");
  EXPECT_TRUE(nudges.empty()) << "the capture's own nudge is the audio worker's";
  EXPECT_EQ(call("popup_dictate"), "ok null");
  popup::set_popup_nudge_sink({});
  // The transcription starts, fails without a session (its notice), and ends.
  EXPECT_EQ(nudges, (std::vector<Seen>{{true, ""}, {true, kSessionNotice}, {false, kSessionNotice}}));
}

TEST_F(CaptureToggleTest, ToggleCaptureAnswersItsOutcomeAndNeverTranscribes) {
  const std::string started = call("toggle_capture", R"({"language":"en"})");
  EXPECT_EQ(worker.served(), (Names{"status", "start en default"}));
  const std::string uuid = json::parse(started.substr(3)).value().find("uuid")->text();
  EXPECT_EQ(started, R"(ok {"kind":"started","uuid":")" + uuid + R"("})");

  const std::string stopped = call("toggle_capture");
  ASSERT_EQ(event_names(), (Names{"recording-started", "recording-stopped"}));
  const std::string stop_payload = f.windows.emitted()[1].payload;  // {"result":{...}}
  EXPECT_EQ(stopped, R"(ok {"kind":"stopped",)" + stop_payload.substr(1));
  EXPECT_EQ(sidecar(uuid).status, RecordingStatus::pending) << "a capture stopped from the main window waits";
  EXPECT_EQ(sidecar(uuid).language, "en");
  EXPECT_FALSE(processing());
  EXPECT_EQ(notice(), "");
}

TEST_F(CaptureToggleTest, StartAndToggleTakeTheirLanguageAsGiven) {
  struct Case {
    const char* name;
    const char* args;
    const char* request;
  };
  const Case cases[] = {
      {"absent", "{}", "start es default"},
      {"null", R"({"language":null})", "start es default"},
      {"another language", R"({"language":"en"})", "start en default"},
      {"empty, passed on unchanged", R"({"language":""})", "start  default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker.clear_served();
    const std::string uuid = answered_text(call("start_capture", c.args));
    EXPECT_EQ(uuid.size(), 36U);
    EXPECT_EQ(worker.served(), (Names{c.request})) << "no status first";
    EXPECT_THAT(call("stop_capture"), ::testing::StartsWith(R"(ok {"uuid":")" + uuid));

    worker.clear_served();
    EXPECT_THAT(call("toggle_capture", c.args), ::testing::StartsWith(R"(ok {"kind":"started")"));
    EXPECT_EQ(worker.served(), (Names{"status", c.request}));
    EXPECT_THAT(call("toggle_capture", c.args), ::testing::StartsWith(R"(ok {"kind":"stopped")"));
  }
  worker.clear_served();
  EXPECT_EQ(call("start_capture", R"({"language":5})"),
            "error \"invalid args `language` for command `start_capture`: invalid type: integer `5`, expected a "
            "string\"");
  EXPECT_THAT(call("toggle_capture", R"({"language":["es"]})"),
              ::testing::StartsWith("error \"invalid args `language` for command `toggle_capture`: "));
  EXPECT_EQ(worker.served(), Names{}) << "an argument that cannot be read stops the command before the worker";
}

TEST_F(CaptureToggleTest, TheInputDeviceSettingChoosesTheDeviceUnlessItsLockFailed) {
  auto settings = f.state.get<SettingsState>();
  struct Case {
    const char* name;
    std::optional<std::string> device;
    bool poison;
    const char* request;
  };
  const Case cases[] = {
      {"set", "USB", false, "start es USB"},
      {"unset", std::nullopt, false, "start es default"},
      {"lock whose holder failed", "USB", true, "start es default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings->lock()->input_device = c.device;
    if (c.poison) {
      try {
        auto held = settings->lock();
        throw std::runtime_error{"holder failed"};
      } catch (const std::runtime_error&) {
      }
    }
    EXPECT_EQ(read_input_device_setting(f.app), c.poison ? std::nullopt : c.device);
    worker.clear_served();
    EXPECT_EQ(call("popup_dictate"), "ok null");
    EXPECT_EQ(worker.served(), (Names{"status", c.request}));
    EXPECT_EQ(call("stop_capture").substr(0, 3), "ok ");
  }
}

TEST_F(CaptureToggleTest, RefusedRequestsAnswerUnchangedAndChangeNothingElse) {
  EXPECT_EQ(call("stop_capture"),
            R"(error {"kind":"config","message":"invalid configuration: not recording — call start before stop"})");
  EXPECT_EQ(event_names(), Names{});

  start();
  EXPECT_EQ(
      call("start_capture"),
      R"(error {"kind":"config","message":"invalid configuration: already recording — stop the current capture first"})");
  EXPECT_EQ(event_names(), (Names{"recording-started"}));
  EXPECT_EQ(popup_shows(), 1U);
  EXPECT_EQ(call("stop_capture").substr(0, 3), "ok ");
  advance(1s);  // the watch of that capture finds the worker idle and ends

  worker.drop_next_reply();
  EXPECT_EQ(call("popup_dictate"), R"(error "unexpected: audio worker dropped status reply")");
  worker.drop_next_reply();
  EXPECT_EQ(call("toggle_capture"),
            R"(error {"kind":"unexpected","message":"unexpected: audio worker dropped status reply"})");

  set_active_account(std::nullopt);
  worker.clear_served();
  EXPECT_EQ(call("popup_dictate"), R"(error "invalid configuration: no active account for user-scoped local storage")");
  advance(3s);
  EXPECT_EQ(worker.served(), (Names{"status", "start es default"})) << "no watch for a start that failed";
  EXPECT_EQ(event_names(), (Names{"recording-started", "recording-stopped"}));
  EXPECT_EQ(popup_shows(), 1U);
  EXPECT_FALSE(processing());
}

TEST_F(CaptureToggleTest, WithoutTheWorkerTheCommandsSaySoAndTheToggleFails) {
  SharedState empty;
  AppHandle bare{empty,       f.runtime,  f.main_loop, f.windows,     f.events,   f.shortcuts,
                 f.autostart, f.notifier, f.popup,     f.credentials, f.injector, f.app.make_client};
  auto outcome = f.runtime.block_on(toggle_capture_core(bare, "es", true));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(fmt_app_error(outcome.error()), "unexpected: audio worker disconnected");
}

TEST(ToggleOutcome, JsonAndLogForms) {
  RecordingResult r;
  r.uuid = "0b8f0e6e-0000-4000-8000-00000000000a";
  r.path = "/data/u/2030-01-01/0b8f.wav";
  r.sidecar_path = "/data/u/2030-01-01/0b8f.json";
  r.duration_ms = 1500;
  r.sample_rate = 16000;
  r.channels = 1;
  r.samples_written = 24000;
  r.bytes_written = 48044;
  r.device_name = "Micro \"USB\"";
  r.wav_sha256 = "ab12";
  struct Case {
    const char* name;
    ToggleOutcome outcome;
    const char* json;
    const char* log;
  };
  const Case cases[] = {
      {"started", CaptureStarted{r.uuid}, R"({"kind":"started","uuid":"0b8f0e6e-0000-4000-8000-00000000000a"})",
       R"(Started { uuid: "0b8f0e6e-0000-4000-8000-00000000000a" })"},
      {"stopped", CaptureStopped{r},
       R"({"kind":"stopped","result":{"uuid":"0b8f0e6e-0000-4000-8000-00000000000a","path":"/data/u/2030-01-01/0b8f.wav",)"
       R"("sidecar_path":"/data/u/2030-01-01/0b8f.json","duration_ms":1500,"sample_rate":16000,"channels":1,)"
       R"("samples_written":24000,"bytes_written":48044,"device_name":"Micro \"USB\"","wav_sha256":"ab12"}})",
       R"(Stopped { result: RecordingResult { uuid: "0b8f0e6e-0000-4000-8000-00000000000a", )"
       R"(path: "/data/u/2030-01-01/0b8f.wav", sidecar_path: "/data/u/2030-01-01/0b8f.json", duration_ms: 1500, )"
       R"(sample_rate: 16000, channels: 1, samples_written: 24000, bytes_written: 48044, )"
       R"(device_name: "Micro \"USB\"", wav_sha256: "ab12" } })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    json::Writer writer{out};
    serialize_toggle_outcome(writer, c.outcome);
    EXPECT_EQ(out, c.json);
    EXPECT_EQ(fmt_toggle_outcome(c.outcome), c.log);
  }
}

// ---- the auto-stop watch ----------------------------------------------------------------

class AutoStopTest : public CaptureToggleTest {
 protected:
  // Moves the clock to `to` after the capture's start, one second at a time.
  void run_until(std::chrono::seconds to) {
    while (f.runtime.elapsed() - started_at_ < to) advance(1s);
  }
  std::string start_capture_now() {
    const std::string uuid = start();
    started_at_ = f.runtime.elapsed();
    worker.clear_served();
    return uuid;
  }
  runtime::Duration started_at_{};
};

TEST_F(AutoStopTest, StopsAtTheFirstCheckAtTheLimitAndTranscribesWhateverStartedIt) {
  struct Case {
    const char* name;
    bool notifications_refused;
  };
  for (const Case c : {Case{"notifications shown", false}, Case{"notifications switched off", true}}) {
    SCOPED_TRACE(c.name);
    if (c.notifications_refused) f.notifier.refuse("notifications are switched off");
    testing::LogCapture log;
    const std::size_t events_before = event_names().size();
    const std::string uuid = start_capture_now();  // started by hand: a manual stop would not transcribe

    advance(999ms);
    EXPECT_EQ(statuses(), 0U) << "the first check comes one second after the start";
    advance(1ms);
    EXPECT_EQ(worker.served(), (Names{"status"}));
    run_until(701s);
    EXPECT_EQ(statuses(), 701U) << "one check a second";
    EXPECT_EQ(event_names().size(), events_before + 1) << "only the start was announced yet";

    advance(1s);  // elapsed 702,000 ms exactly
    EXPECT_EQ(worker.served().back(), "stop");
    EXPECT_TRUE(log.contains("INFO velno_lib::commands: auto-stop limit reached elapsed_ms=702000"));
    ASSERT_EQ(event_names().size(), events_before + 2);
    EXPECT_EQ(event_names().back(), "recording-stopped");
    if (c.notifications_refused) {
      EXPECT_TRUE(
          log.contains("WARN velno_lib::commands: failed to show notification error=notifications are "
                       "switched off"));
    } else {
      EXPECT_EQ(f.notifier.shown().back().title, "Velno");
      EXPECT_EQ(f.notifier.shown().back().body, kAutoStopBody);
    }
    EXPECT_EQ(sidecar(uuid).status, RecordingStatus::failed) << "transcribed (and failed without a session)";
    EXPECT_EQ(notice(), kSessionNotice);
    EXPECT_FALSE(processing());

    worker.clear_served();
    advance(5s);
    EXPECT_EQ(worker.served(), Names{}) << "the watch has ended";
    EXPECT_EQ(call("recording_status"), "ok null");
    reset_popup_values();
  }
}

TEST_F(AutoStopTest, EndsWhenItsCaptureIsOverOrAnotherOneRuns) {
  start_capture_now();
  advance(500ms);
  EXPECT_EQ(call("stop_capture").substr(0, 3), "ok ");
  advance(200ms);
  start();  // B, 700 ms after A
  worker.clear_served();

  advance(300ms);  // A's first check sees B and ends
  EXPECT_EQ(statuses(), 1U);
  advance(700ms);  // B's first check
  EXPECT_EQ(statuses(), 2U);
  advance(300ms);  // A's grid point: no check any more
  EXPECT_EQ(statuses(), 2U);
  EXPECT_EQ(call("stop_capture").substr(0, 3), "ok ");
  worker.clear_served();
  advance(3s);  // B's watch finds the worker idle once, then ends
  EXPECT_EQ(statuses(), 1U);
  EXPECT_EQ(event_names(), (Names{"recording-started", "recording-stopped", "recording-started", "recording-stopped"}));

  worker.clear_served();
  start_capture_now();
  worker.drop_next_reply();
  advance(1s);  // the worker cannot answer the check: the watch ends
  advance(3s);
  EXPECT_EQ(statuses(), 1U);
}

TEST_F(AutoStopTest, AStopByHandBetweenTheCheckAndItsStopEndsTheWatchQuietly) {
  const std::string uuid = start_capture_now();
  run_until(701s);
  testing::LogCapture log;
  const std::size_t shown_before = f.notifier.shown().size();
  bool stopped_by_hand = false;
  worker.before_each([&](const std::string& name) {
    if (name == "stop" && !stopped_by_hand) stopped_by_hand = static_cast<bool>(worker.stop_now());
  });

  advance(1s);
  EXPECT_TRUE(stopped_by_hand);
  EXPECT_TRUE(
      log.contains("WARN velno_lib::commands: auto-stop: stop failed (already stopped?) error=invalid configuration: "
                   "not recording — "
                   "call start before stop"))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(event_names(), (Names{"recording-started"})) << "the watch announces nothing";
  EXPECT_EQ(f.notifier.shown().size(), shown_before);
  EXPECT_FALSE(processing());
  EXPECT_EQ(sidecar(uuid).status, RecordingStatus::pending) << "nothing transcribed";
}

}  // namespace
}  // namespace velno::pipeline
