/*
 * Turns global-shortcut key events into runtime tasks and serves the pause command.
 * on_global_shortcut drops releases and compares the chord with the notes chord to pick a task.
 * The dictation task first passes accept_press, which reads and updates the shared HotkeyGuard
 * stamp under its lock, then calls CaptureControl's toggle. The notes task runs its window steps
 * on the main loop before emitting its event. The command body reads its argument and the shared
 * CaptureControl, then awaits set_hotkey_paused, which stops a capture before handing the pause to
 * set_shortcuts_paused.
 */
#include "hotkey/dispatch.hpp"

#include <memory>
#include <optional>
#include <string>

#include "app.hpp"
#include "capture_control.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "hotkey/registration.hpp"
#include "hotkey/shortcuts.hpp"
#include "hotkey/state.hpp"
#include "log.hpp"
#include "platform/main_loop.hpp"
#include "platform/window_host.hpp"
#include "runtime/main_thread.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"

namespace velno::hotkey {

namespace {

constexpr std::string_view kTarget = "velno_lib::hotkey";

// Records the press when it is accepted. A guard whose holder failed, or none at all, is read
// as the neutral value: the press is ignored.
bool accept_press(AppHandle& app) {
  const auto guard_state = app.state.get<HotkeyGuard>();
  if (!guard_state) return false;
  auto last = guard_state->last_accepted.lock();
  if (last.was_poisoned()) return false;
  const runtime::TimePoint now = app.runtime.now();
  // An empty optional (no press accepted yet) always passes. Example: last accepted at 1000 ms, a
  // press at 1500 ms gives 500 < 800 and is rejected without moving the stamp, so a press at 1900
  // ms is measured from 1000 ms again and accepted.
  if (*last && now - **last < kDebounce) return false;
  *last = now;
  return true;
}

// Main thread: the window steps of the notes press.
void bring_main_forward(AppHandle& app) {
  // Without a main window none of the three steps runs and nothing is logged.
  if (!app.windows.has_window("main")) return;
  if (auto shown = app.windows.show("main"); !shown) {
    log::warn(kTarget, "failed to show main window for notes shortcut", {log::error(shown.error())});
  }
  if (auto focused = app.windows.focus("main"); !focused) {
    log::warn(kTarget, "failed to focus main window for notes shortcut", {log::error(focused.error())});
  }
  if (auto restored = app.windows.unminimize("main"); !restored) {
    log::debug(kTarget, "unminimize main window (notes shortcut)", {log::error(restored.error())});
  }
}

runtime::Task<void> set_hotkey_paused_command(commands::Call call, AppHandle& app) {
  auto paused = commands::bool_arg(call, "paused");
  if (!paused) {
    call.answer_layer_text(paused.error().text);
    co_return;
  }
  const auto capture = app.state.get<CaptureControl>();
  if (!capture) {
    call.answer_layer_text(commands::missing_state_text(call.name()));
    co_return;
  }
  const Result<bool> outcome = co_await set_hotkey_paused(app, *capture, *paused);
  if (outcome) {
    call.answer_bool(*outcome);
  } else {
    call.answer_error(outcome.error());
  }
}

}  // namespace

void on_global_shortcut(AppHandle& app, const Chord& chord, platform::KeyState state) {
  if (state == platform::KeyState::released) return;
  if (chord == notes_shortcut()) {
    app.runtime.spawn(on_notes_shortcut(app));
  } else {
    app.runtime.spawn(on_dictation_shortcut(app));
  }
}

runtime::Task<void> on_dictation_shortcut(AppHandle& app) {
  if (!accept_press(app)) {
    log::debug(kTarget, "shortcut activation ignored (debounce)");
    co_return;
  }
  const auto capture = app.state.get<CaptureControl>();
  // Starts as an error so that a missing CaptureControl is logged by the same warning branch as a
  // failed toggle.
  Result<std::string> outcome = fail(AppError::unexpected("the capture toggle is not available in this build yet"));
  if (capture) outcome = co_await capture->toggle_dictation(app);
  if (outcome) {
    log::info(kTarget, "shortcut toggle", {log::value("outcome", *outcome)});
  } else {
    log::warn(kTarget, "shortcut toggle failed", {log::error(outcome.error())});
  }
}

runtime::Task<void> on_notes_shortcut(AppHandle& app) {
  auto steps = [&app] { bring_main_forward(app); };
  if (auto ran = co_await runtime::run_on_main(app.main_loop, std::move(steps)); !ran) {
    log::debug(kTarget, "notes shortcut: window steps skipped", {log::error(ran.error())});
  }
  // Emitted whether or not the window steps ran.
  if (auto emitted = app.events.emit(events::kNoteShortcutPressed, events::note_shortcut_pressed_payload()); !emitted) {
    log::warn(kTarget, "failed to emit NoteShortcutPressed", {log::error(emitted.error())});
  }
}

runtime::Task<Result<bool>> set_hotkey_paused(AppHandle& app, CaptureControl& capture, bool paused) {
  if (paused) {
    const Result<bool> stopped = co_await capture.stop_running_capture(app);
    if (!stopped) {
      log::warn(kTarget, "stopping active capture before pausing failed", {log::error(stopped.error())});
    } else if (*stopped) {
      // The recording stays pending and is not transcribed; the pages only learn it ended.
      (void)events::emit_recording_stopped(app.events, events::empty_recording_result());
    }
  }
  // On this error a capture stopped above stays stopped and no status event is emitted.
  if (auto set = set_shortcuts_paused(app, paused); !set) co_return fail(set.error());
  (void)events::emit_hotkey_status_changed(app.events, paused);
  // The requested value is answered, and the event above emitted, also when it was already set,
  // since set_shortcuts_paused then succeeds without doing anything.
  co_return paused;
}

void register_hotkey_commands(commands::Dispatcher& dispatcher) {
  dispatcher.on_async("set_hotkey_paused", [](commands::Call call, AppHandle& app) {
    return set_hotkey_paused_command(std::move(call), app);
  });
}

}  // namespace velno::hotkey
