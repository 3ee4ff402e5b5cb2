// The upload step of a transcription: one stored recording's WAV prepared once, sent to the
// service under the authorised-call rule (one refresh and one retry on `Unauthorized`, sign-out
// when the refresh fails), the answer turned into a TranscriptionResult, and the raw and
// corrected transcripts kept in the recording's sidecar. What happens with the outcome belongs
// to pipeline/transcription.
#pragma once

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

/// Exactly "groq" or "openai" name their providers; any other text, in any case, is Mistral.
Provider provider_from_service(std::string_view name);

/// `text` is the service's final text; `original_text` the raw transcript only when it differs
/// from the final text in any byte; model and latency as the service reported them.
TranscriptionResult to_transcription_result(const api::DictateResponse& answer);

/// Sets the sidecar's `raw_transcript` and `corrected_transcript` (absent when not given) and
/// writes it back. The errors of find_recording, of the sidecar's `wav_path` check and of
/// write_sidecar. Blocking: the blocking pool only.
Result<void> store_transcript_variants(std::string_view uuid, std::optional<std::string> raw_transcript,
                                       std::optional<std::string> corrected_transcript);

/// Uploads the recording `uuid` and answers its transcription. In order: the sidecar
/// (find_recording, which refuses a uuid that is not plain before any path is built), the
/// upload WAV prepared on the blocking pool, the session's access token (`Unauthorized` "no hay
/// sesión iniciada" without one), the upload in the sidecar's language with the uuid as
/// Idempotency-Key, and, once answered, the transcripts stored in the sidecar (a failure there
/// is only logged). From a task on `app.runtime`; `app` must outlive it.
runtime::Task<Result<TranscriptionResult>> transcribe_remote(AppHandle& app, std::string uuid);

}  // namespace pipeline
}  // namespace velno
