// The six events the native side pushes to the pages, their compact JSON payloads, and the
// bus that sends them to every window and then to native listeners.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.hpp"
#include "error.hpp"

namespace velno {

namespace platform {
class WindowHost;
}

namespace events {

inline constexpr std::string_view kRecordingStarted = "recording-started";
inline constexpr std::string_view kRecordingStopped = "recording-stopped";
inline constexpr std::string_view kTranscribed = "transcribed";
inline constexpr std::string_view kNoteShortcutPressed = "note-shortcut-pressed";
inline constexpr std::string_view kHotkeyStatusChanged = "hotkey-status-changed";
inline constexpr std::string_view kSessionChanged = "session-changed";

/// In the order they are declared at start-up.
inline constexpr std::array<std::string_view, 6> kAll{kRecordingStarted,    kRecordingStopped,    kTranscribed,
                                                      kNoteShortcutPressed, kHotkeyStatusChanged, kSessionChanged};

std::string recording_started_payload(std::string_view uuid);
std::string recording_stopped_payload(const RecordingResult& result);
std::string transcribed_payload(const TranscriptionResult& result);
std::string note_shortcut_pressed_payload();
std::string hotkey_status_changed_payload(bool paused);
std::string session_changed_payload(const SessionInfo& info);

/// The result that "recording-stopped" carries when pausing stops a capture.
RecordingResult empty_recording_result();

using Listener = std::function<void(std::string_view payload_json)>;

/// Sends events to the pages through the window host, then to native listeners of that
/// name. Any thread.
class EventBus {
 public:
  explicit EventBus(platform::WindowHost& host) : host_{host} {}

  /// Adds a native listener for `name`. Listeners run on the emitting thread.
  void listen(std::string_view name, Listener listener);
  /// The window host's delivery failure, if any; listeners still run.
  Result<void> emit(std::string_view name, const std::string& payload_json);

 private:
  platform::WindowHost& host_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
};

Result<void> emit_hotkey_status_changed(EventBus& bus, bool paused);
Result<void> emit_recording_stopped(EventBus& bus, const RecordingResult& result);

}  // namespace events
}  // namespace velno
