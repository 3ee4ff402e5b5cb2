#include "events.hpp"

#include "common/json.hpp"
#include "platform/window_host.hpp"

namespace velno::events {

std::string recording_started_payload(std::string_view uuid) {
  std::string out;
  json::Writer{out}.begin_object().key("uuid").string(uuid).end_object();
  return out;
}

std::string recording_stopped_payload(const RecordingResult& result) {
  std::string out;
  json::Writer w{out};
  w.begin_object();
  serialize_recording_stopped(w, result);
  w.end_object();
  return out;
}

std::string transcribed_payload(const TranscriptionResult& result) {
  std::string out;
  json::Writer w{out};
  w.begin_object().key("result");
  serialize_transcription_result(w, result);
  w.end_object();
  return out;
}

std::string note_shortcut_pressed_payload() { return "{}"; }

std::string hotkey_status_changed_payload(bool paused) {
  std::string out;
  json::Writer{out}.begin_object().key("paused").boolean(paused).end_object();
  return out;
}

std::string session_changed_payload(const SessionInfo& info) {
  std::string out;
  json::Writer w{out};
  serialize_session_info(w, info);
  return out;
}

RecordingResult empty_recording_result() {
  RecordingResult result;
  result.sample_rate = 16000;
  result.channels = 1;
  return result;
}

void EventBus::listen(std::string_view name, Listener listener) {
  std::lock_guard lock{mutex_};
  listeners_[std::string{name}].push_back(std::move(listener));
}

Result<void> EventBus::emit(std::string_view name, const std::string& payload_json) {
  auto delivered = host_.emit_to_pages(name, payload_json);
  std::vector<Listener> listeners;
  {
    // Copied so that a listener may emit or listen without deadlocking.
    std::lock_guard lock{mutex_};
    if (auto it = listeners_.find(name); it != listeners_.end()) listeners = it->second;
  }
  for (const auto& listener : listeners) listener(payload_json);
  return delivered;
}

Result<void> emit_hotkey_status_changed(EventBus& bus, bool paused) {
  return bus.emit(kHotkeyStatusChanged, hotkey_status_changed_payload(paused));
}

Result<void> emit_recording_stopped(EventBus& bus, const RecordingResult& result) {
  return bus.emit(kRecordingStopped, recording_stopped_payload(result));
}

}  // namespace velno::events
