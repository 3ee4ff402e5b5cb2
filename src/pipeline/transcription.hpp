// What follows an upload: the outcome recorded in the recording's sidecar, the sent audio
// deleted, and the two roads that use them: the automatic transcription after a dictation
// (event, popup, paste, error notices) and the page commands `transcribe_recording` and
// `retry_transcription`, which record the outcome and answer it, nothing more.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.hpp"
#include "error.hpp"
#include "pipeline/remote.hpp"
#include "pipeline/spoken_order.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

namespace commands {
class Dispatcher;
}

namespace pipeline {

/// After a successful automatic transcription, the popup stays this long before it hides.
inline constexpr std::chrono::milliseconds kHidePopupDelay{340};

/// The popup's error `Notice` for a failed automatic transcription, as compact JSON
/// {"kind":"error","title","subtitle","segundos":5}; nullopt for "audio_too_short".
std::optional<std::string> error_notice_for(const AppError& error);

/// Re-reads the recording's sidecar and records the outcome: on success status "sent", provider, model,
/// transcript and its length in Unicode scalar values, `sent_at` (absent when the clock text
/// cannot be had), no preview and no last error; on failure status "failed" and `last_error`
/// (the error's message), nothing else. Blocks on the file system; the calling task runs it.
Result<void> update_sidecar_after_transcription(const RecordingRef& recording,
                                                const Result<TranscriptionResult>& outcome);

/// Deletes the recording's WAV file (one already gone counts as deleted); the sidecar stays.
/// Failures are logged, never returned. Blocks on the file system; the calling task runs it.
void delete_sent_audio(const RecordingRef& recording);

/// The order of the dictations' pastes (spoken_order.hpp), one for the application: taken at each
/// dictation's stop. Any thread.
SpokenOrder& spoken_order(AppHandle& app);

/// The task after a dictation's stop: transcribe, record, and then either emit "transcribed",
/// clear `processing_flag`, hide the popup 340 ms later and paste once the dictations stopped
/// before it have pasted (`turn`), or post the error notice and clear `processing_flag`. The flag
/// is cleared on every path, and the turn ended. `app` must outlive it.
runtime::Task<void> auto_transcribe(AppHandle& app, std::string uuid, SpokenOrder::Turn turn);

/// transcribe_recording and retry_transcription.
void register_transcription_commands(commands::Dispatcher& dispatcher);

}  // namespace pipeline
}  // namespace velno
