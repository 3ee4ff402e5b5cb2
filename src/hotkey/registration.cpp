/*
 * Keeps the dictation and notes chords registered with the shortcut service. register_locked is
 * the one place that registers; it is reached from register_shortcuts at start-up, from
 * set_shortcuts_paused on resume and from the watchdog's watch, and each caller first takes the
 * registration lock and re-reads the pause. When PauseState is absent, lock_registration hands
 * back an empty lock so start-up and the watchdog still proceed, while set_shortcuts_paused
 * refuses.
 */
#include "hotkey/registration.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "app.hpp"
#include "hotkey/shortcuts.hpp"
#include "hotkey/state.hpp"
#include "log.hpp"
#include "platform/shortcuts.hpp"
#include "runtime/runtime.hpp"
#include "settings.hpp"
#include "shared_state.hpp"

namespace velno::hotkey {

namespace {

constexpr std::string_view kTarget = "velno_lib::hotkey";

// Registers both chords; the caller holds the registration lock (when there is one).
tl::expected<void, std::string> register_locked(AppHandle& app) {
  const Chord dictation = dictation_chord(app);
  // Checked first so that a chord already held costs no registration; a refusal whose text says
  // already registered also counts as success.
  if (!app.shortcuts.is_registered(dictation)) {
    if (auto registered = app.shortcuts.register_chord(dictation); registered) {
      log::info(kTarget, "dictation shortcut registered", {log::value("shortcut", format_chord(dictation))});
    } else if (!is_already_registered_error(registered.error())) {
      // Returning here leaves the notes chord untried.
      return tl::unexpected{"register dictation shortcut: " + registered.error()};
    }
  }
  const Chord notes = notes_shortcut();
  if (!app.shortcuts.is_registered(notes)) {
    if (auto registered = app.shortcuts.register_chord(notes); registered) {
      log::info(kTarget, "notes shortcut registered", {log::value("shortcut", format_chord(notes))});
    } else if (!is_already_registered_error(registered.error())) {
      log::warn(kTarget, "notes shortcut registration failed; continuing without it",
                {log::value("error", registered.error())});
    }
  }
  return {};
}

// The registration lock of the shared PauseState; none when it is not registered (a start-up
// that has not reached it yet has nothing to race with).
std::unique_lock<std::mutex> lock_registration(const std::shared_ptr<PauseState>& pause) {
  // A default-constructed unique_lock owns no mutex, so releasing it at scope end does nothing.
  return pause ? std::unique_lock{pause->registration} : std::unique_lock<std::mutex>{};
}

// One watchdog check.
void watch(AppHandle& app) {
  const auto pause = app.state.get<PauseState>();
  const auto lock = lock_registration(pause);
  // Skipping while paused keeps the watchdog from undoing a pause, since pausing unregisters every
  // chord.
  if (pause && pause->paused.load()) return;
  const bool dictation_held = app.shortcuts.is_registered(dictation_chord(app));
  const bool notes_held = app.shortcuts.is_registered(notes_shortcut());
  if (dictation_held && notes_held) return;
  if (!dictation_held) log::warn(kTarget, "dictation shortcut lost — re-registering");
  if (!notes_held) log::warn(kTarget, "notes shortcut lost — re-registering");
  // register_locked checks each chord again, so only the lost one is registered anew.
  if (auto registered = register_locked(app); !registered) {
    log::warn(kTarget, "watchdog re-registration failed", {log::value("error", registered.error())});
  }
}

}  // namespace

bool is_already_registered_error(std::string_view error_text) {
  std::string lower{error_text};
  // Lower-cased byte by byte, so "Hotkey Already Registered" matches as well as "already
  // registered".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("already registered") != std::string::npos;
}

Chord dictation_chord(AppHandle& app) {
  if (const auto settings = app.state.get<SettingsState>()) return dictation_shortcut(*settings);
  // With no shared settings, a temporary SettingsState built from the defaults yields the default
  // chord.
  SettingsState defaults{default_settings()};
  return dictation_shortcut(defaults);
}

tl::expected<void, std::string> register_shortcuts(AppHandle& app) {
  const auto pause = app.state.get<PauseState>();
  const auto lock = lock_registration(pause);
  // Paused meanwhile: registering now would leave chords behind the pause.
  if (pause && pause->paused.load()) return {};
  return register_locked(app);
}

bool dictation_shortcut_registered(AppHandle& app) { return app.shortcuts.is_registered(dictation_chord(app)); }

Result<void> set_shortcuts_paused(AppHandle& app, bool paused) {
  const auto pause = app.state.get<PauseState>();
  if (!pause) return fail(AppError::unexpected("pause state is not registered"));
  const std::lock_guard lock{pause->registration};
  // exchange stores the new value and returns the old one: with paused already true, a call with
  // true returns at once and touches no chord.
  if (pause->paused.exchange(paused) == paused) return {};
  if (paused) {
    // A failed unregister is only logged; the flag stays set and the call still succeeds.
    if (auto released = app.shortcuts.unregister_all(); !released) {
      log::warn(kTarget, "unregister_all failed during pause", {log::value("error", released.error())});
    }
    log::info(kTarget, "global shortcuts paused");
    return {};
  }
  // The flag is already false here, so after this error the watchdog keeps retrying the
  // registration every period.
  if (auto registered = register_locked(app); !registered) return fail(AppError::config(registered.error()));
  log::info(kTarget, "global shortcuts resumed");
  return {};
}

runtime::Task<void> shortcut_watchdog(AppHandle& app) {
  runtime::Interval interval = app.runtime.interval(kWatchdogPeriod);
  co_await interval.tick();  // due at once: the first check comes one period after the start
  for (;;) {
    co_await interval.tick();
    // watch runs synchronously, blocking this task for the service's round trips.
    watch(app);
  }
}

}  // namespace velno::hotkey
