// What the two chords do: the key-event handler the global-shortcut service calls, the
// dictation press with its debounce, the notes press, and the pages' pause command.
#pragma once

#include <chrono>

#include "error.hpp"
#include "hotkey/chord.hpp"
#include "platform/shortcuts.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;
class CaptureControl;

namespace commands {
class Dispatcher;
}

namespace hotkey {

/// A dictation press closer than this to the last accepted one is ignored.
inline constexpr std::chrono::milliseconds kDebounce{800};

/// The handler given to the global-shortcut service. Main thread; only starts tasks: the notes
/// chord's press starts on_notes_shortcut, any other chord's press on_dictation_shortcut; a
/// release does nothing.
void on_global_shortcut(AppHandle& app, const Chord& chord, platform::KeyState state);

/// Runtime task. Accepts the press unless the last accepted one is less than 800 ms ago (on the
/// runtime's clock; a poisoned or missing HotkeyGuard ignores it), then runs the shared
/// CaptureControl's dictation toggle and logs its outcome.
runtime::Task<void> on_dictation_shortcut(AppHandle& app);

/// Runtime task. Shows, focuses and unminimizes "main" on the main loop, then emits
/// "note-shortcut-pressed"; every failure is logged and skipped.
runtime::Task<void> on_notes_shortcut(AppHandle& app);

/// The body of the command `set_hotkey_paused`: pausing first stops a running capture (its
/// recording stays pending; "recording-stopped" carries the empty result), then the pause is
/// set and "hotkey-status-changed" emitted. Answers the new value, or set_shortcuts_paused's
/// error. Runtime task.
runtime::Task<Result<bool>> set_hotkey_paused(AppHandle& app, CaptureControl& capture, bool paused);

/// Registers `set_hotkey_paused` over the CaptureControl of the shared state (a call made
/// while none is registered is answered with the missing-state text).
void register_hotkey_commands(commands::Dispatcher& dispatcher);

}  // namespace hotkey
}  // namespace velno
