// The dictation flow for one test: an application handle over fakes on the manual runtime, the
// real audio worker on a scripted microphone behind a gate the test opens (stepped), a
// recordings store in a temporary folder with account "u_1" active, the settings and an empty
// session state, and the capture and transcription commands registered. The popup's
// process-wide values start and end cleared.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/session.hpp"
#include "audio/device_commands.hpp"
#include "audio/storage.hpp"
#include "audio/transform.hpp"
#include "common/clock.hpp"
#include "dispatcher.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/fake_audio_input.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/recordings_fixture.hpp"
#include "fakes/stepped_audio_worker.hpp"
#include "pipeline/capture_toggle.hpp"
#include "pipeline/transcription.hpp"
#include "popup/state.hpp"
#include "settings.hpp"

namespace velno::testing {

/// `ms` of a 440 Hz tone at 16 kHz, as 16-bit samples.
inline std::vector<std::int16_t> tone_samples(int ms) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(ms) * 16);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return samples;
}

class PipelineFixture : public RecordingsFixture {
 protected:
  static constexpr int kSpokenMs = 500;  // what the microphone delivers to every capture

  void SetUp() override {
    RecordingsFixture::SetUp();
    reset_popup_values();
    FakeDevice microphone;
    microphone.name = "Micrófono";
    microphone.buffers = {tone_samples(kSpokenMs)};
    input.set_devices({microphone}, 0);
    // Everything the microphone delivered is in the WAV before the worker finishes it.
    worker.before_each([this](const std::string& name) {
      if (name == "stop" && input.last_stream()) input.last_stream()->wait_until_idle();
    });
    f.state.manage(worker.actor());
    f.state.manage(std::make_shared<SettingsState>(Settings{}));
    f.state.manage(std::make_shared<api::SessionState>());
    audio::register_device_commands(dispatcher);  // recording_status
    pipeline::register_capture_commands(dispatcher);
    pipeline::register_transcription_commands(dispatcher);
  }
  void TearDown() override {
    reset_popup_values();
    worker.end();  // a capture left running closes its WAV before the folder goes
    RecordingsFixture::TearDown();
  }

  static void reset_popup_values() {
    popup::processing_flag().store(false);
    *popup::current_notice().lock() = "";
  }

  /// Runs the tasks and lets the worker answer, until neither has anything left to do.
  void settle() {
    do {
      f.runtime.run_until_idle();
    } while (worker.serve() > 0);
  }
  /// Moves the clock (timers fire on the way), then settles.
  void advance(runtime::Duration by) {
    f.runtime.advance(by);
    settle();
  }

  /// Dispatches one call and settles: "ok <json>", "error <json>" or "no answer".
  std::string call(std::string name, std::string_view args = "{}") {
    std::shared_ptr<RecordingResponder> responder;
    dispatcher.dispatch(make_call(std::move(name), args, responder));
    settle();
    const auto answers = responder->answers();
    if (answers.empty()) return "no answer";
    return (answers.front().ok ? "ok " : "error ") + answers.front().json;
  }

  /// The names of the events emitted so far, in order.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : f.windows.emitted()) names.push_back(e.name);
    return names;
  }

  static std::string notice() { return *popup::current_notice().lock(); }
  static bool processing() { return popup::processing_flag().load(); }

  /// A stored "pending" recording of today with `ms` of tone as its WAV (none when 0).
  RecordingMetadata stored_recording(const std::string& uuid, int ms = kSpokenMs) {
    RecordingMetadata r = record(uuid, today(), "2030-01-01T10:00:00Z");
    r.sample_format = "I16";
    std::filesystem::create_directories(wav_file(r).parent_path());
    EXPECT_TRUE(audio::write_sidecar(wav_file(r), r));
    if (ms > 0) {
      std::vector<float> samples;
      for (std::int16_t s : tone_samples(ms)) samples.push_back(static_cast<float>(s) / 32768.0F);
      const auto wav = audio::encode_wav_16k_mono(samples).value();
      std::ofstream{wav_file(r), std::ios::binary}.write(reinterpret_cast<const char*>(wav.data()),
                                                         static_cast<std::streamsize>(wav.size()));
    }
    return r;
  }
  static std::string today() { return today_local().value(); }

  /// The sidecar as the store reads it now.
  static RecordingMetadata sidecar(const std::string& uuid) { return audio::find_recording(uuid).value(); }

  FakeAudioInput input;  // before the worker, which uses it until it ends
  AppFixture f;
  SteppedAudioWorker worker{input, [this] { return f.runtime.now(); }};
  commands::Dispatcher dispatcher{f.app};
};

}  // namespace velno::testing
