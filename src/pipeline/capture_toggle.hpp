// Starting and stopping captures: the one toggle that the dictation shortcut, `popup_dictate`
// and `toggle_capture` run, the capture commands, the announcements of a start and a stop, and
// the auto-stop watch that ends every capture at 702,000 ms. Whether a capture runs is known
// only to the audio worker, asked every time through `AudioActor`; the transcription that may
// follow a stop is pipeline/transcription's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/types.hpp"
#include "error.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

namespace commands {
class Dispatcher;
}
namespace json {
class Writer;
}

namespace pipeline {

/// A capture was started; the new recording's uuid, hyphenated lower case.
struct CaptureStarted {
  std::string uuid;
  friend bool operator==(const CaptureStarted&, const CaptureStarted&) = default;
};
/// The running capture was stopped; the worker's result for it.
struct CaptureStopped {
  RecordingResult result;
  friend bool operator==(const CaptureStopped&, const CaptureStopped&) = default;
};
using ToggleOutcome = std::variant<CaptureStarted, CaptureStopped>;

/// {"kind":"started","uuid":...} or {"kind":"stopped","result":{...}}.
void serialize_toggle_outcome(json::Writer& out, const ToggleOutcome& outcome);
/// The log form: `Started { uuid: "…" }` or `Stopped { result: RecordingResult { uuid: "…", … } }`
/// with the ten members of the result by name, in their order.
std::string fmt_toggle_outcome(const ToggleOutcome& outcome);

inline constexpr std::string_view kDefaultLanguage = "es";
/// Every capture stops at the first check at or after this length (11 min 42 s).
inline constexpr std::uint64_t kAutoStopLimitMs = 702'000;
inline constexpr std::chrono::seconds kAutoStopCheckPeriod{1};

/// The settings' `input_device`, copied under their lock; absent when unset, when the lock's
/// holder failed or when no settings are registered. Any thread.
std::optional<std::string> read_input_device_setting(const AppHandle& app);

/// Shows the popup, then emits "recording-started" {uuid}; an emit failure is only logged.
void on_capture_started(AppHandle& app, std::string_view uuid);
/// Emits "recording-stopped" {result}; an emit failure is only logged.
void on_capture_stopped(AppHandle& app, const RecordingResult& result);

/// Idle: starts a capture in `language` on the `input_device` setting, announces it and starts
/// its auto-stop watch. Running: stops it, announces the result and, with `auto_transcribe`,
/// sets `processing_flag` and starts the automatic transcription. The worker's errors pass
/// unchanged, and a failed start or stop changes nothing else. From a task on `app.runtime`.
runtime::Task<Result<ToggleOutcome>> toggle_capture_core(AppHandle& app, std::string language, bool auto_transcribe);

/// Checks the capture `uuid` once a second, the first time a second after it starts; ends when
/// the worker is idle, busy with another capture or fails; stops the capture at the first check
/// that finds it `limit_ms` long or longer, then announces the stop, notifies, sets
/// `processing_flag` and starts the automatic transcription. A task of its own.
runtime::Task<void> auto_stop_watch(AppHandle& app, std::string uuid, std::uint64_t limit_ms);

/// start_capture, stop_capture, toggle_capture and popup_dictate (recording_status is the
/// audio worker's own query, with the device commands).
void register_capture_commands(commands::Dispatcher& dispatcher);

}  // namespace pipeline
}  // namespace velno
