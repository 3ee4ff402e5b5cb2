// Keeping the two chords registered with the global-shortcut service: the registration at
// start-up and on resume, the pause, and the watchdog that registers again what the service
// lost. Every register and unregister here runs under PauseState's registration lock, with the
// pause read again under it. What a chord does when pressed is hotkey/dispatch's business.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "error.hpp"
#include "hotkey/chord.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

namespace hotkey {

inline constexpr std::chrono::seconds kWatchdogPeriod{30};

/// Whether a service error means "this service already holds the chord" (then a success).
bool is_already_registered_error(std::string_view error_text);

/// The dictation chord of the shared settings (the default chord when they are not there).
Chord dictation_chord(AppHandle& app);

/// Registers the dictation chord, then the notes chord, each unless the service already
/// reports it registered. A refused dictation chord is the error "register dictation shortcut:
/// <service's text>" and the notes chord is not tried; a refused notes chord is only logged.
/// While the shortcuts are paused nothing is registered and the answer is success. Blocks for
/// the service's round trips. Any thread.
tl::expected<void, std::string> register_shortcuts(AppHandle& app);

/// Whether the service reports the dictation chord as registered now. Any thread.
bool dictation_shortcut_registered(AppHandle& app);

/// Sets the pause: pausing unregisters every chord, resuming registers both again (its error
/// text becomes a `Config` error, the pause staying off). The same value again does nothing.
/// Touches no capture and emits no event. `Unexpected` when PauseState is not registered.
/// Any thread.
Result<void> set_shortcuts_paused(AppHandle& app, bool paused);

/// Endless runtime task, started once at start-up: every 30 s, the first time 30 s after it
/// starts, registers again a chord the service no longer reports, unless paused.
runtime::Task<void> shortcut_watchdog(AppHandle& app);

}  // namespace hotkey
}  // namespace velno
