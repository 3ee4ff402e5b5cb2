#include "pipeline/remote.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "api/session.hpp"
#include "api/upload.hpp"
#include "app.hpp"
#include "audio/storage.hpp"
#include "audio/transform.hpp"
#include "events.hpp"
#include "log.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"

namespace velno::pipeline {

namespace {

constexpr std::string_view kTarget = "velno_lib::pipeline::remote";

// What one transcription sends: prepared once, reused for the retry (a file is read again).
struct Upload {
  std::string language;
  std::shared_ptr<const api::UploadWav> wav;
};

// The sidecar, then the WAV it names. The path comes from a file in a user-writable folder,
// so only a WAV inside the recordings store is ever read and sent.
Result<Upload> prepare_upload(const RecordingRef& recording) {
  auto record = audio::find_recording_in(recording.recordings_dir, recording.uuid);
  if (!record) return fail(record.error());
  auto wav_path = audio::checked_wav_path_in(recording.recordings_dir, *record);
  if (!wav_path) return fail(wav_path.error());
  // A capture's WAV is not read here: the upload reads it from the open file as it sends.
  auto wav = audio::open_upload_wav(*wav_path);
  if (!wav) return fail(wav.error());
  return Upload{std::move(record->language), std::make_shared<const api::UploadWav>(api::UploadWav{
                                                 std::move(wav->bytes), std::move(wav->file), wav->file_size})};
}

api::SessionContext session_context(AppHandle& app, api::SessionState& state) {
  return api::SessionContext{state, app.credentials, app.make_client, [&bus = app.events](const SessionInfo& info) {
                               return bus.emit(events::kSessionChanged, events::session_changed_payload(info));
                             }};
}

// Blocks on the service (and, for a refresh, on the credential store). `state` is null when
// no session state is registered, which can only mean that there is no session.
Result<api::DictateResponse> upload_under_session(AppHandle& app, const std::shared_ptr<api::SessionState>& state,
                                                  const Upload& upload, const std::string& uuid) {
  if (!state) return fail(AppError::unauthorized("no hay sesión iniciada"));
  const api::SessionContext ctx = session_context(app, *state);
  // Both attempts send the same prepared WAV, neither copies it.
  return api::authorised_call(ctx, [&](api::ApiClient& client, const Secret& token) {
    return api::upload_for_transcription(client, token, upload.wav, upload.language, uuid);
  });
}

// The WAV is ready (or its failure known) before the session is asked for a token.
runtime::Task<Result<api::DictateResponse>> upload_recording(AppHandle& app, const RecordingRef& recording) {
  auto prepare = [recording] { return prepare_upload(recording); };
  Result<Upload> upload = co_await app.runtime.run_blocking(std::move(prepare), "transform join: ");
  if (!upload) co_return fail(upload.error());
  log::debug(kTarget, "upload prepared");
  auto send = [&app, state = app.state.get<api::SessionState>(), upload = std::move(*upload),
               uuid = recording.uuid]() mutable {
    // Closed as the call returns: the WAV file is deleted after a success, which an open
    // descriptor would hinder on some systems.
    const Upload sent = std::move(upload);
    return upload_under_session(app, state, sent, uuid);
  };
  co_return co_await app.runtime.run_transfer(std::move(send), "upload join: ");
}

// A failure to keep them costs nothing but the two texts: the transcription stands.
runtime::Task<void> keep_transcripts(AppHandle& app, RecordingRef recording, std::string raw, std::string corrected) {
  auto store = [recording = std::move(recording), raw = std::move(raw), corrected = std::move(corrected)] {
    return store_transcript_variants(recording, raw, corrected);
  };
  const Result<void> stored = co_await app.runtime.run_blocking(std::move(store), "update_sidecar join: ");
  if (!stored)
    log::warn(kTarget, "could not persist raw/corrected transcript to sidecar", {log::error(stored.error())});
}

}  // namespace

Provider provider_from_service(std::string_view name) {
  if (name == "groq") return Provider::groq;
  if (name == "openai") return Provider::openai;
  return Provider::mistral;
}

TranscriptionResult to_transcription_result(const api::DictateResponse& answer) {
  TranscriptionResult result;
  result.text = answer.final_text;
  if (answer.raw_transcript != answer.final_text) result.original_text = answer.raw_transcript;
  result.provider = provider_from_service(answer.provider);
  result.model = answer.model;
  result.latency_ms = answer.latency_ms;
  return result;
}

Result<RecordingRef> recording_ref(std::string uuid) {
  auto root = audio::recordings_dir();
  if (!root) return fail(root.error());
  return RecordingRef{std::move(*root), std::move(uuid)};
}

Result<void> store_transcript_variants(const RecordingRef& recording, std::optional<std::string> raw_transcript,
                                       std::optional<std::string> corrected_transcript) {
  auto record = audio::find_recording_in(recording.recordings_dir, recording.uuid);
  if (!record) return fail(record.error());
  auto wav_path = audio::checked_wav_path_in(recording.recordings_dir, *record);
  if (!wav_path) return fail(wav_path.error());
  record->raw_transcript = std::move(raw_transcript);
  record->corrected_transcript = std::move(corrected_transcript);
  return audio::write_sidecar(*wav_path, *record);
}

runtime::Task<void> warm_upload_connection(AppHandle& app) {
  const auto state = app.state.get<api::SessionState>();
  if (!state) co_return;
  std::optional<Secret> token = api::current_access_token(*state);
  if (!token) co_return;
  // The client hands its connection back to the shared pool when it ends; the upload takes it.
  auto warm = [&app, token = std::move(*token)]() -> Result<void> {
    api::ApiClient client = app.make_client();
    // A client that keeps nothing would open a connection only to close it.
    if (!client.shares_connections()) return {};
    auto me = api::fetch_me(client, token);
    if (!me) return fail(me.error());
    return {};
  };
  const Result<void> warmed = co_await app.runtime.run_transfer(std::move(warm), "warm join: ");
  if (!warmed) log::debug(kTarget, "upload connection not warmed", {log::error(warmed.error())});
}

runtime::Task<Result<TranscriptionResult>> transcribe_remote(AppHandle& app, RecordingRef recording) {
  Result<api::DictateResponse> answer = co_await upload_recording(app, recording);
  if (!answer) co_return fail(answer.error());
  TranscriptionResult result = to_transcription_result(*answer);
  co_await keep_transcripts(app, std::move(recording), std::move(answer->raw_transcript),
                            std::move(answer->corrected_transcript));
  co_return result;
}

}  // namespace velno::pipeline
