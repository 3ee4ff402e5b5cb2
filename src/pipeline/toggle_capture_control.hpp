// The capture seam of the shortcuts, the tray and the orderly exit, over the capture toggle
// and the audio worker.
#pragma once

#include "capture_control.hpp"

namespace velno::pipeline {

class ToggleCaptureControl final : public CaptureControl {
 public:
  runtime::Task<Result<std::string>> toggle_dictation(AppHandle& app) override;
  runtime::Task<Result<bool>> stop_running_capture(AppHandle& app) override;
};

}  // namespace velno::pipeline
