/*
 * Starts and stops audio captures for the four page commands and for any caller of the toggle,
 * asking the audio actor each time whether a capture is running. A start reads the input-device
 * setting, announces the capture, then spawns its auto-stop watch and an upload-connection warm-up
 * as separate tasks. A stop announces the worker's result; the popup toggle and the auto-stop
 * watch then raise the processing flag and spawn the automatic transcription. Command handlers
 * answer their call exactly once on every path, so each early return follows an answer.
 */
#include "pipeline/capture_toggle.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "app.hpp"
#include "audio/session.hpp"
#include "command_call.hpp"
#include "commands.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "log.hpp"
#include "pipeline/remote.hpp"
#include "pipeline/transcription.hpp"
#include "popup/state.hpp"
#include "popup/window.hpp"
#include "runtime/runtime.hpp"
#include "settings.hpp"
#include "shared_state.hpp"

namespace velno::pipeline {

namespace {

using commands::Call;

// Log target for every warning and info line written here.
constexpr std::string_view kTarget = "velno_lib::commands";

constexpr std::string_view kAutoStopNotice =
    "Se alcanzó el límite de grabación. Deteniendo y transcribiendo; pulsa el atajo para seguir dictando.";

// The worker is started before any command or shortcut can run; without it nothing reaches it.
AppError worker_unreachable() { return AppError::unexpected("audio worker disconnected"); }

// The actor, or nullptr after answering the command layer's text for missing state.
std::shared_ptr<audio::AudioActor> actor_for(Call& call, const AppHandle& app) {
  // Callers need only return on nullptr, because the missing-state text has already been answered
  // here.
  auto actor = app.state.get<audio::AudioActor>();
  if (!actor) call.answer_layer_text(commands::missing_state_text(call.name()));
  return actor;
}

// Starts a capture, announces it and starts its watch; answers the uuid text.
runtime::Task<Result<std::string>> start_capture_and_watch(AppHandle& app, audio::AudioActor& actor,
                                                           std::string language) {
  // The device setting is read at each start, so a changed setting applies to the next capture
  // without a restart.
  Result<Uuid> started = co_await actor.start(std::move(language), read_input_device_setting(app));
  if (!started) co_return fail(started.error());
  std::string uuid = started->to_string();
  // Announced before the watch is spawned, so "recording-started" reaches the pages before any
  // auto-stop can emit "recording-stopped".
  on_capture_started(app, uuid);
  // The watch is keyed by uuid, so a later capture with a new uuid is ignored by this watch, and
  // the watch ends on its own.
  app.runtime.spawn(auto_stop_watch(app, uuid, kAutoStopLimitMs));
  // The upload at the stop then finds its connection open instead of opening one then.
  app.runtime.spawn(warm_upload_connection(app));
  co_return uuid;
}

// The flag goes up before the task starts, so that the popup never polls a gap between the
// stop and the transcription. The paste's turn is taken here, in the order of the stops: the
// tasks may begin in another.
void hand_to_transcription(AppHandle& app, std::string uuid) {
  popup::set_processing(true);
  // take() runs synchronously in the caller, so two stops in a row keep their paste order even if
  // the spawned tasks begin the other way round.
  app.runtime.spawn(auto_transcribe(app, std::move(uuid), spoken_order(app).take()));
}

std::string recording_result_json(const RecordingResult& result) {
  std::string out;
  json::Writer writer{out};
  serialize_recording_result(writer, result);
  return out;
}

// An absent "language" argument becomes "es"; an empty text is kept as given.
std::string language_or_default(std::optional<std::string> language) {
  return language ? std::move(*language) : std::string{kDefaultLanguage};
}

// Argument errors go back as the command layer's own text, and worker errors as structured errors.
runtime::Task<void> start_capture_command(Call call, AppHandle& app) {
  auto language = commands::optional_text_arg(call, "language");
  if (!language) {
    call.answer_layer_text(language.error().text);
    co_return;
  }
  const auto actor = actor_for(call, app);
  if (!actor) co_return;
  const Result<std::string> uuid = co_await start_capture_and_watch(app, *actor, language_or_default(*language));
  if (!uuid) {
    call.answer_error(uuid.error());
    co_return;
  }
  call.answer_text(*uuid);
}

runtime::Task<void> stop_capture_command(Call call, AppHandle& app) {
  const auto actor = actor_for(call, app);
  if (!actor) co_return;
  // Unlike the toggle paths, this stop neither sets the processing flag nor starts a
  // transcription; the caller decides what follows.
  const Result<RecordingResult> stopped = co_await actor->stop();
  if (!stopped) {
    call.answer_error(stopped.error());
    co_return;
  }
  on_capture_stopped(app, *stopped);
  call.answer_json(recording_result_json(*stopped));
}

runtime::Task<void> toggle_capture_command(Call call, AppHandle& app) {
  auto language = commands::optional_text_arg(call, "language");
  if (!language) {
    call.answer_layer_text(language.error().text);
    co_return;
  }
  // Checked here only to give the missing-state answer; toggle_capture_core fetches the actor
  // again and would otherwise fail with worker_unreachable.
  if (!actor_for(call, app)) co_return;
  // The main window's toggle never transcribes: no paste may land in the application's own window.
  const Result<ToggleOutcome> outcome =
      co_await toggle_capture_core(app, language_or_default(std::move(*language)), false);
  if (!outcome) {
    call.answer_error(outcome.error());
    co_return;
  }
  std::string out;
  json::Writer writer{out};
  serialize_toggle_outcome(writer, *outcome);
  call.answer_json(std::move(out));
}

runtime::Task<void> popup_dictate_command(Call call, AppHandle& app) {
  if (!actor_for(call, app)) co_return;
  // Always in the default language and with auto-transcription on; a failure is answered as an
  // error message only, and success as null.
  const Result<ToggleOutcome> outcome = co_await toggle_capture_core(app, std::string{kDefaultLanguage}, true);
  if (!outcome) {
    call.answer_error_message(outcome.error());
    co_return;
  }
  call.answer_null();
}

}  // namespace

void serialize_toggle_outcome(json::Writer& out, const ToggleOutcome& outcome) {
  out.begin_object();
  // Whatever is not CaptureStarted is CaptureStopped, so the std::get below cannot throw.
  if (const auto* started = std::get_if<CaptureStarted>(&outcome)) {
    out.key("kind").string("started").key("uuid").string(started->uuid);
  } else {
    out.key("kind").string("stopped").key("result");
    serialize_recording_result(out, std::get<CaptureStopped>(outcome).result);
  }
  out.end_object();
}

std::string fmt_toggle_outcome(const ToggleOutcome& outcome) {
  if (const auto* started = std::get_if<CaptureStarted>(&outcome)) {
    return "Started { uuid: " + utf8::debug_quoted(started->uuid) + " }";
  }
  // The members are written in declaration order so that log lines read like the result's debug
  // form.
  const RecordingResult& r = std::get<CaptureStopped>(outcome).result;
  return "Stopped { result: RecordingResult { uuid: " + utf8::debug_quoted(r.uuid) +
         ", path: " + utf8::debug_quoted(r.path) + ", sidecar_path: " + utf8::debug_quoted(r.sidecar_path) +
         ", duration_ms: " + std::to_string(r.duration_ms) + ", sample_rate: " + std::to_string(r.sample_rate) +
         ", channels: " + std::to_string(r.channels) + ", samples_written: " + std::to_string(r.samples_written) +
         ", bytes_written: " + std::to_string(r.bytes_written) + ", device_name: " + utf8::debug_quoted(r.device_name) +
         ", wav_sha256: " + utf8::debug_quoted(r.wav_sha256) + " } }";
}

std::optional<std::string> read_input_device_setting(const AppHandle& app) {
  const auto settings = app.state.get<SettingsState>();
  if (!settings) return std::nullopt;
  // A poisoned lock means an earlier holder failed; the setting is then treated as unset and the
  // default device is used.
  auto guard = settings->lock();
  if (guard.was_poisoned()) return std::nullopt;
  return guard->input_device;
}

void on_capture_started(AppHandle& app, std::string_view uuid) {
  popup::show_popup(app);
  if (auto emitted = app.events.emit(events::kRecordingStarted, events::recording_started_payload(uuid)); !emitted) {
    log::warn(kTarget, "failed to emit RecordingStarted", {log::error(emitted.error())});
  }
}

void on_capture_stopped(AppHandle& app, const RecordingResult& result) {
  if (auto emitted = events::emit_recording_stopped(app.events, result); !emitted) {
    log::warn(kTarget, "failed to emit RecordingStopped", {log::error(emitted.error())});
  }
}

runtime::Task<Result<ToggleOutcome>> toggle_capture_core(AppHandle& app, std::string language, bool auto_transcribe) {
  const auto actor = app.state.get<audio::AudioActor>();
  if (!actor) co_return fail(worker_unreachable());
  const Result<std::optional<audio::CaptureSnapshot>> status = co_await actor->status();
  if (!status) co_return fail(status.error());

  // A null snapshot means the worker is idle, so this toggle starts a capture; any snapshot,
  // whatever its uuid, is stopped.
  if (!*status) {
    Result<std::string> uuid = co_await start_capture_and_watch(app, *actor, std::move(language));
    if (!uuid) co_return fail(uuid.error());
    co_return ToggleOutcome{CaptureStarted{std::move(*uuid)}};
  }

  Result<RecordingResult> stopped = co_await actor->stop();
  // A failed stop returns before any announcement or transcription, so the popup and the pages
  // keep their state.
  if (!stopped) co_return fail(stopped.error());
  on_capture_stopped(app, *stopped);
  if (auto_transcribe) hand_to_transcription(app, stopped->uuid);
  co_return ToggleOutcome{CaptureStopped{std::move(*stopped)}};
}

runtime::Task<void> auto_stop_watch(AppHandle& app, std::string uuid, std::uint64_t limit_ms) {
  runtime::Interval checks = app.runtime.interval(kAutoStopCheckPeriod);
  // An interval's first tick completes at once; consuming it here makes the loop's first real
  // check land one period after the start.
  co_await checks.tick();  // due at once: the first check comes one period after the start
  for (;;) {
    co_await checks.tick();
    const auto actor = app.state.get<audio::AudioActor>();
    // Once the worker is gone, there is nothing left to watch.
    if (!actor) co_return;
    const Result<std::optional<audio::CaptureSnapshot>> status = co_await actor->status();
    // Idle, another capture, or a worker that cannot answer: this capture is over for the watch.
    if (!status || !*status || (*status)->uuid != uuid) co_return;
    // For example, a check that sees 701,900 ms continues, and the next check, at about 702,900
    // ms, stops the capture, so the stop can come up to one period past the limit.
    if ((*status)->elapsed_ms < limit_ms) continue;

    log::info(kTarget, "auto-stop limit reached", {log::value("elapsed_ms", (*status)->elapsed_ms)});
    Result<RecordingResult> stopped = co_await actor->stop();
    if (!stopped) {
      // The capture may have been stopped by the user between the status query and this stop; the
      // watch then simply ends.
      log::warn(kTarget, "auto-stop: stop failed (already stopped?)", {log::error(stopped.error())});
      co_return;
    }
    on_capture_stopped(app, *stopped);
    // The notice is shown only after the stop succeeds and has been announced, so it never appears
    // for a capture that is still running.
    commands::show_notification(app, kAutoStopNotice);
    // Whatever started the capture, a capture stopped at the limit is transcribed and pasted.
    hand_to_transcription(app, stopped->uuid);
    co_return;
  }
}

void register_capture_commands(commands::Dispatcher& d) {
  // Each handler takes its Call by value, so the coroutine owns the call for as long as it is
  // suspended.
  d.on_async("start_capture", start_capture_command);
  d.on_async("stop_capture", stop_capture_command);
  d.on_async("toggle_capture", toggle_capture_command);
  d.on_async("popup_dictate", popup_dictate_command);
}

}  // namespace velno::pipeline
