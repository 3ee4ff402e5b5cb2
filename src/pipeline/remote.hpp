// The upload step of a transcription: one stored recording's WAV prepared once, sent to the
// service under the authorised-call rule (one refresh and one retry on `Unauthorized`, sign-out
// when the refresh fails), the answer turned into a TranscriptionResult, and the raw and
// corrected transcripts kept in the recording's sidecar. What happens with the outcome belongs
// to pipeline/transcription.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.hpp"
#include "error.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

namespace api {
struct DictateResponse;
}

namespace pipeline {

/// One recording of the account that was active when its transcription began: that account's
/// recordings folder and the uuid. Every step of one transcription keeps to the folder, so its
/// outcome is still recorded when a failed refresh signs the user out on the way.
struct RecordingRef {
  std::filesystem::path recordings_dir;
  std::string uuid;
};

/// The active account's recordings folder with `uuid`; the `Config` error of the account
/// folder when no account is active. The uuid is not looked at here: the store refuses one
/// that is not plain before joining it to any path.
Result<RecordingRef> recording_ref(std::string uuid);

/// Exactly "groq" or "openai" name their providers; any other text, in any case, is Mistral.
Provider provider_from_service(std::string_view name);

/// `text` is the service's final text; `original_text` the raw transcript only when it differs
/// from the final text in any byte; model and latency as the service reported them.
TranscriptionResult to_transcription_result(const api::DictateResponse& answer);

/// Re-reads the sidecar, sets its `raw_transcript` and `corrected_transcript` (absent when not
/// given) and writes it back. The errors of the lookup, of the sidecar's `wav_path` check and
/// of the write. Blocking: the blocking pool only.
Result<void> store_transcript_variants(const RecordingRef& recording, std::optional<std::string> raw_transcript,
                                       std::optional<std::string> corrected_transcript);

/// Uploads the recording and answers its transcription. In order: the sidecar (the store's
/// lookup, which refuses a uuid that is not plain before any path is built) and the upload WAV
/// it names, prepared on the blocking pool; the session's access token (`Unauthorized` "no
/// hay sesión iniciada" without one); the upload in the sidecar's language with the uuid as
/// Idempotency-Key; once answered, the transcripts kept in the sidecar (a failure there is only
/// logged). From a task on `app.runtime`; `app` must outlive it.
runtime::Task<Result<TranscriptionResult>> transcribe_remote(AppHandle& app, RecordingRef recording);

/// Opens the connection that the upload at the capture's stop will use, while the capture runs:
/// one account read ("/v1/me") with the session's access token, its answer unused (no refresh,
/// no sign-out, no event). Without a session, or with clients that share no connections,
/// nothing is sent. Its failures are only logged at
/// DEBUG. A task of its own on `app.runtime`; `app` must outlive it.
runtime::Task<void> warm_upload_connection(AppHandle& app);

}  // namespace pipeline
}  // namespace velno
