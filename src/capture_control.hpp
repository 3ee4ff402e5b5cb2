// What the shortcuts, the tray and the orderly exit need of the capture, as one seam: the
// composition root registers an implementation over the capture toggle and the audio worker
// as shared state, and tests register a fake.
#pragma once

#include <string>

#include "error.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

class CaptureControl {
 public:
  virtual ~CaptureControl() = default;

  /// Runtime task. The capture toggle with language "es" and automatic transcription, as an
  /// accepted dictation press runs it; answers the toggle's outcome in its log form (the
  /// `outcome` field of the "shortcut toggle" line) or the toggle's error.
  virtual runtime::Task<Result<std::string>> toggle_dictation(AppHandle& app) = 0;

  /// Runtime task. Stops the running capture, if any, without emitting an event or starting a
  /// transcription: its WAV is finished and its sidecar stays "pending". Answers true when a
  /// capture was stopped, false when none ran or the worker's status could not be read, and
  /// the stop request's error when stopping failed.
  virtual runtime::Task<Result<bool>> stop_running_capture(AppHandle& app) = 0;
};

}  // namespace velno
