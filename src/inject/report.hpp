// After a transcription: the paste on the blocking pool, in its turn, then its outcome told to
// the log and, when the user has to act, to a desktop notification. Showing the notification (and logging
// its failure) belongs to the notification service behind `Notify`.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "error.hpp"
#include "inject/paste.hpp"
#include "runtime/runtime.hpp"

namespace velno::inject {

/// Shows a desktop notification; called from an async worker, must not wait for the user.
using Notify = std::function<void(std::string title, std::string body)>;

/// The title of every notification the dictation flow shows.
inline constexpr std::string_view kNotificationTitle = "Velno";

/// Logs the outcome of one paste of `char_count` characters and notifies when the paste did
/// not reach the focused application. Any thread.
void report_paste_outcome(const runtime::Joined<Result<PasteResult>>& outcome, std::size_t char_count,
                          const Notify& notify);

/// Runs `injector.paste_transcript(text)` on the runtime's blocking pool, after every paste
/// queued on the injector before it, and reports it. The injector must outlive the task.
runtime::Task<void> paste_and_report(runtime::Runtime& runtime, Injector& injector, std::string text, Notify notify);

}  // namespace velno::inject
