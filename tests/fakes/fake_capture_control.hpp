// The capture seam in memory: answers scripted outcomes, counts its calls, and can make the stop
// take a while on the runtime's clock.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "app.hpp"
#include "capture_control.hpp"
#include "runtime/runtime.hpp"

namespace velno::testing {

class FakeCaptureControl final : public CaptureControl {
 public:
  Result<std::string> toggle_outcome = std::string{"Started { uuid: \"11111111-2222-4333-8444-555555555555\" }"};
  /// What stop_running_capture answers: whether a capture was running, or the stop's error.
  Result<bool> stop_outcome = false;
  /// When set, the stop answers only after this long on the runtime's clock.
  std::optional<runtime::Duration> stop_takes;

  std::atomic<int> toggles{0};
  std::atomic<int> stops{0};
  std::atomic<int> stops_finished{0};

  runtime::Task<Result<std::string>> toggle_dictation(AppHandle&) override {
    ++toggles;
    co_return toggle_outcome;
  }

  runtime::Task<Result<bool>> stop_running_capture(AppHandle& app) override {
    ++stops;
    if (stop_takes) co_await app.runtime.sleep_for(*stop_takes);
    ++stops_finished;
    co_return stop_outcome;
  }
};

}  // namespace velno::testing
