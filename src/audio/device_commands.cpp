/*
 * Four asynchronous page commands backed by the audio worker. Each handler takes the AudioActor
 * from the shared state, awaits one request and answers with JSON, null or the request's error. If
 * the actor is absent, the command layer's missing-state text is the answer.
 */
#include "audio/device_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "audio/session.hpp"
#include "common/json.hpp"
#include "dispatcher.hpp"
#include "shared_state.hpp"

namespace velno::audio {

namespace {

using commands::Call;

// The actor, or nullptr after answering the command layer's text for missing state.
std::shared_ptr<AudioActor> actor_for(Call& call, const AppHandle& app) {
  // Every handler returns right after this answer, so a call is answered exactly once.
  auto actor = app.state.get<AudioActor>();
  if (!actor) call.answer_layer_text(commands::missing_state_text(call.name()));
  return actor;
}

runtime::Task<void> list_audio_devices(Call call, AppHandle& app) {
  const auto actor = actor_for(call, app);
  if (!actor) co_return;
  const Result<std::vector<AudioDevice>> devices = co_await actor->list_devices();
  if (!devices) {
    call.answer_error(devices.error());
    co_return;
  }
  // The device list is answered as a JSON array, which is "[]" when there are no devices.
  std::string out;
  json::Writer writer{out};
  writer.begin_array();
  for (const AudioDevice& device : *devices) serialize_audio_device(writer, device);
  writer.end_array();
  call.answer_json(std::move(out));
}

runtime::Task<void> start_input_monitor(Call call, AppHandle& app) {
  // The argument is checked before the actor lookup, so a malformed deviceName is answered even
  // when there is no audio state.
  auto device = commands::optional_text_arg(call, "deviceName");
  if (!device) {
    call.answer_layer_text(device.error().text);
    co_return;
  }
  const auto actor = actor_for(call, app);
  if (!actor) co_return;
  const Result<void> started = co_await actor->start_monitor(std::move(*device));
  if (!started) {
    call.answer_error(started.error());
    co_return;
  }
  call.answer_null();
}

runtime::Task<void> stop_input_monitor(Call call, AppHandle& app) {
  const auto actor = actor_for(call, app);
  if (!actor) co_return;
  const Result<void> stopped = co_await actor->stop_monitor();
  if (!stopped) {
    call.answer_error(stopped.error());
    co_return;
  }
  call.answer_null();
}

runtime::Task<void> recording_status(Call call, AppHandle& app) {
  const auto actor = actor_for(call, app);
  if (!actor) co_return;
  // The outer Result carries the worker's failure. An empty optional means no capture is running
  // and is answered as null.
  const Result<std::optional<CaptureSnapshot>> status = co_await actor->status();
  if (!status) {
    call.answer_error(status.error());
    co_return;
  }
  if (!*status) {
    call.answer_null();
    co_return;
  }
  std::string out;
  json::Writer writer{out};
  serialize_capture_snapshot(writer, **status);
  call.answer_json(std::move(out));
}

}  // namespace

// The command names registered here must match the names the page sends.
void register_device_commands(commands::Dispatcher& d) {
  d.on_async("list_audio_devices", list_audio_devices);
  d.on_async("start_input_monitor", start_input_monitor);
  d.on_async("stop_input_monitor", stop_input_monitor);
  d.on_async("recording_status", recording_status);
}

}  // namespace velno::audio
