/*
 * Uploads a recording through transcribe_remote and records the outcome in its sidecar.
 * transcribe_and_record is the common path: it resolves the account's recording, uploads, updates
 * the sidecar and deletes the WAV after a success. auto_transcribe adds what follows a dictation:
 * the popup's processing flag, error notices, the Transcribed event, hiding the popup, and a paste
 * ordered by the turn. transcription_command reads the uuid argument and answers JSON or the
 * error. Guard objects clear the processing flag and release free heap on every way out of
 * auto_transcribe.
 */
#include "pipeline/transcription.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "app.hpp"
#include "audio/storage.hpp"
#include "command_call.hpp"
#include "commands.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/system.hpp"
#include "common/utf8.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "inject/report.hpp"
#include "log.hpp"
#include "pipeline/remote.hpp"
#include "popup/state.hpp"
#include "popup/window.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"

namespace velno::pipeline {

namespace {

using commands::Call;

constexpr std::string_view kTarget = "velno_lib::commands";

std::uint64_t count_scalar_values(std::string_view text) {
  std::uint64_t count = 0;
  // Advances by each code point's byte length; "añ", three bytes, counts 2.
  for (std::size_t i = 0; i < text.size(); i += utf8::code_point_step(text, i)) ++count;
  return count;
}

void record_outcome(RecordingMetadata& record, const Result<TranscriptionResult>& outcome,
                    std::optional<std::string> now) {
  // A failure changes only status and last_error; any earlier transcript fields are left as they
  // were.
  if (!outcome) {
    record.status = RecordingStatus::failed;
    record.last_error = fmt_app_error(outcome.error());
    return;
  }
  record.status = RecordingStatus::sent;
  record.provider = outcome->provider;
  record.model = outcome->model;
  record.transcript_length = count_scalar_values(outcome->text);
  record.transcript = outcome->text;
  // The preview is dropped because the full transcript is now stored.
  record.transcript_preview.reset();
  record.sent_at = std::move(now);
  record.last_error.reset();
}

// Replaces the current notice; a lock whose holder failed drops the new text.
void post_notice(std::string notice) {
  {
    auto current = popup::current_notice().lock();
    // A poisoned lock also skips the nudge, so the popup is not woken for a notice that was never
    // stored.
    if (current.was_poisoned()) return;
    *current = std::move(notice);
  }
  popup::nudge_popup();
}

// Clears `processing_flag` when the task leaves early (a broken invariant thrown, or the
// runtime dropping the task); the normal paths clear it themselves, at their own moment.
class ProcessingReset {
 public:
  ProcessingReset() = default;
  ProcessingReset(const ProcessingReset&) = delete;
  ProcessingReset& operator=(const ProcessingReset&) = delete;
  ~ProcessingReset() {
    if (armed_) popup::set_processing(false);
  }
  // After this the destructor does nothing, so the flag is cleared once, at the caller's chosen
  // moment.
  void clear_now() {
    popup::set_processing(false);
    armed_ = false;
  }

 private:
  bool armed_ = true;
};

std::string result_json(const TranscriptionResult& result) {
  std::string out;
  json::Writer writer{out};
  serialize_transcription_result(writer, result);
  return out;
}

// A recording's transcription and its outcome in the sidecar; `update_warning` is the WARN of
// a sidecar that cannot be updated.
runtime::Task<Result<TranscriptionResult>> transcribe_and_record(AppHandle& app, std::string uuid,
                                                                 std::string_view update_warning) {
  // The account's folder is fixed here, before the upload, so the sidecar update still reaches it
  // if a failed refresh signs the user out.
  const Result<RecordingRef> recording = recording_ref(uuid);
  if (!recording) {
    // No account: there is no sidecar to find, let alone to update.
    log::warn(kTarget, update_warning, {log::error(recording.error()), log::text("uuid", uuid)});
    co_return fail(recording.error());
  }
  Result<TranscriptionResult> outcome = co_await transcribe_remote(app, *recording);
  // The sidecar is updated on success and on failure alike; a failed update is only logged, and
  // the outcome is still returned.
  if (auto updated = update_sidecar_after_transcription(*recording, outcome); !updated) {
    log::warn(kTarget, update_warning, {log::error(updated.error()), log::text("uuid", uuid)});
  }
  // Only a successful upload deletes the WAV; a failed recording keeps it.
  if (outcome) delete_sent_audio(*recording);
  co_return outcome;
}

runtime::Task<void> transcription_command(Call call, AppHandle& app, std::string_view update_warning) {
  auto uuid = commands::text_arg(call, "uuid");
  // A missing or unreadable uuid is answered with the layer text and starts no transcription.
  if (!uuid) {
    call.answer_layer_text(uuid.error().text);
    co_return;
  }
  const Result<TranscriptionResult> outcome = co_await transcribe_and_record(app, std::move(*uuid), update_warning);
  if (!outcome) {
    call.answer_error(outcome.error());
    co_return;
  }
  call.answer_json(result_json(*outcome));
}

}  // namespace

std::optional<std::string> error_notice_for(const AppError& error) {
  // These defaults hold for every kind not matched below.
  std::string_view title = "Se nos ha ido el santo al cielo";
  std::string_view subtitle = "No pudimos transcribir. Inténtalo de nuevo.";
  switch (error.kind()) {
    // A too-short audio kind returns before the refusal switch, so it gets no notice at all.
    case ErrorKind::audio_too_short: return std::nullopt;
    case ErrorKind::unauthorized:
    case ErrorKind::session_expired:
      title = "Tu sesión ha caducado";
      subtitle = "Entra de nuevo para seguir dictando.";
      break;
    case ErrorKind::no_network:
      title = "Parece que no hay internet";
      subtitle = "Revisa tu conexión y vuelve a intentarlo.";
      break;
    default: break;
  }
  // A refusal the person can do something about says what it was and what to do.
  switch (error.refusal()) {
    case Refusal::audio_too_short:
      title = "Ha sido muy cortito";
      subtitle = "Habla un poco más antes de parar.";
      break;
    case Refusal::audio_too_long:
      title = "El audio es demasiado largo";
      subtitle = "Prueba con un dictado más corto.";
      break;
    case Refusal::rate_limited:
      title = "Demasiados dictados seguidos";
      subtitle = "Espera un momento y vuelve a intentarlo.";
      break;
    case Refusal::quota_exceeded:
      title = "Has agotado tu cuota";
      subtitle = "Podrás volver a dictar cuando se renueve.";
      break;
    case Refusal::none: break;
  }
  std::string out;
  json::Writer{out}
      .begin_object()
      .key("kind")
      .string("error")
      .key("title")
      .string(title)
      .key("subtitle")
      .string(subtitle)
      .key("segundos")
      .number(std::uint64_t{5})
      .end_object();
  return out;
}

Result<void> update_sidecar_after_transcription(const RecordingRef& recording,
                                                const Result<TranscriptionResult>& outcome) {
  // The clock is read first; when it yields no text, `sent_at` is stored absent rather than
  // failing the update.
  auto now = now_rfc3339();
  auto record = audio::find_recording_in(recording.recordings_dir, recording.uuid);
  if (!record) return fail(record.error());
  // Checking the WAV path before writing means a record whose path fails the check is not written
  // at all.
  auto wav_path = audio::checked_wav_path_in(recording.recordings_dir, *record);
  if (!wav_path) return fail(wav_path.error());
  record_outcome(*record, outcome, now ? std::optional<std::string>{std::move(*now)} : std::nullopt);
  return audio::write_sidecar(*wav_path, *record);
}

void delete_sent_audio(const RecordingRef& recording) {
  const auto uuid = log::text("uuid", recording.uuid);
  auto record = audio::find_recording_in(recording.recordings_dir, recording.uuid);
  if (!record) {
    log::warn(kTarget, "delete_audio_after_send: cannot find sidecar", {log::error(record.error()), uuid});
    return;
  }
  Result<void> removed =
      audio::checked_wav_path_in(recording.recordings_dir, *record).and_then([](const std::filesystem::path& wav) {
        return audio::remove_file_if_exists(wav);
      });
  if (!removed) {
    log::warn(kTarget, "delete_audio_after_send: failed", {log::error(removed.error()), uuid});
    return;
  }
  log::debug(kTarget, "audio file deleted after successful transcription", {uuid});
}

namespace {

// At a dictation's end, whichever way it ends: its buffers (the WAV, the upload, the answer) were
// freed on several threads, and the heaps would keep that memory for the process.
struct ReleaseFreeHeap {
  ReleaseFreeHeap() = default;
  ReleaseFreeHeap(const ReleaseFreeHeap&) = delete;
  ReleaseFreeHeap& operator=(const ReleaseFreeHeap&) = delete;
  ~ReleaseFreeHeap() { sys::release_free_heap(); }
};

}  // namespace

SpokenOrder& spoken_order(AppHandle& app) {
  // Looked up first; when two threads register at once, both go on with whichever registration was
  // kept.
  if (auto order = app.state.get<SpokenOrder>()) return *order;
  app.state.manage(std::make_shared<SpokenOrder>());  // the first registration wins
  return *app.state.get<SpokenOrder>();
}

runtime::Task<void> auto_transcribe(AppHandle& app, std::string uuid, SpokenOrder::Turn turn) {
  const ReleaseFreeHeap release;  // last: after the other locals are gone
  ProcessingReset processing;
  const Result<TranscriptionResult> outcome =
      co_await transcribe_and_record(app, std::move(uuid), "sidecar update failed after auto-transcribe");
  if (!outcome) {
    // Ended before the notice, so later dictations do not wait on this one's popup handling.
    turn.done();  // nothing to paste: the later dictations go on at once
    log::warn(kTarget, "auto-transcribe failed", {log::error(outcome.error())});
    // The popup stays shown; its page shows the notice.
    if (auto notice = error_notice_for(outcome.error())) post_notice(std::move(*notice));
    processing.clear_now();
    co_return;
  }

  // Marked before the event and the popup delay, so later turns now wait for this paste without a
  // bound.
  turn.transcribed();
  if (auto emitted = app.events.emit(events::kTranscribed, events::transcribed_payload(*outcome)); !emitted) {
    log::warn(kTarget, "failed to emit Transcribed", {log::error(emitted.error())});
  }
  processing.clear_now();
  // The popup hides before the wait for earlier turns, so a long wait does not keep it shown.
  co_await app.runtime.sleep_for(kHidePopupDelay);
  popup::hide_popup(app);
  // Texts land in the order they were spoken, not in the order their answers came.
  if (const std::size_t left = co_await turn.wait_for_earlier(app.runtime, kEarlierTranscriptionBound); left > 0) {
    log::warn(kTarget, "an earlier dictation is still being transcribed; this one is pasted first",
              {log::value("waited_ms", std::int64_t{std::chrono::milliseconds{kEarlierTranscriptionBound}.count()}),
               log::value("earlier", std::uint64_t{left})});
  }
  // The title is dropped; only the body reaches the notification.
  inject::Notify notify = [&app](std::string /*title*/, std::string body) { commands::show_notification(app, body); };
  co_await inject::paste_and_report(app.runtime, app.injector, outcome->text, std::move(notify));
  // Ended only after the paste, so a later dictation's text lands after this one's; any earlier
  // exit ends the turn through its destructor.
  turn.done();
}

void register_transcription_commands(commands::Dispatcher& d) {
  // Both commands share one path and differ only in the warning logged when the sidecar cannot be
  // updated.
  d.on_async("transcribe_recording", [](Call call, AppHandle& app) {
    return transcription_command(std::move(call), app, "failed to update sidecar after transcription");
  });
  d.on_async("retry_transcription", [](Call call, AppHandle& app) {
    return transcription_command(std::move(call), app, "failed to update sidecar after retry");
  });
}

}  // namespace velno::pipeline
