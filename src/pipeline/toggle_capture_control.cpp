/*
 * Implements the capture seam. A toggle goes to the capture toggle core in the default language
 * and its outcome is formatted as text; stopping acts only when the audio worker reports a capture
 * running.
 */
#include "pipeline/toggle_capture_control.hpp"

#include <string>

#include "app.hpp"
#include "audio/session.hpp"
#include "pipeline/capture_toggle.hpp"
#include "shared_state.hpp"

namespace velno::pipeline {

runtime::Task<Result<std::string>> ToggleCaptureControl::toggle_dictation(AppHandle& app) {
  auto outcome = co_await toggle_capture_core(app, std::string{kDefaultLanguage}, true);
  if (!outcome) co_return fail(outcome.error());
  co_return fmt_toggle_outcome(*outcome);
}

runtime::Task<Result<bool>> ToggleCaptureControl::stop_running_capture(AppHandle& app) {
  auto actor = app.state.get<audio::AudioActor>();
  if (!actor) co_return false;
  auto status = co_await actor->status();
  // A failed status query, like an absent worker, counts as no capture running and answers false.
  if (!status || !status->has_value()) co_return false;
  auto stopped = co_await actor->stop();
  if (!stopped) co_return fail(stopped.error());
  co_return true;
}

}  // namespace velno::pipeline
