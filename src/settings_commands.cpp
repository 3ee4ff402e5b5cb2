#include "settings_commands.hpp"

#include <optional>

#include "hotkey/registration.hpp"
#include "hotkey/shortcuts.hpp"
#include "log.hpp"
#include "platform/autostart.hpp"
#include "platform/shortcuts.hpp"

namespace velno {

namespace {

constexpr std::string_view kCommandsTarget = "velno_lib::commands";
constexpr std::string_view kHotkeyTarget = "velno_lib::hotkey";

// Unlike the messages of Config errors, this one has no prefix: the payload is built as is.
AppErrorPayload poisoned_payload() { return AppErrorPayload{"config", "settings mutex poisoned"}; }

// Leaves the desktop holding the dictation chord `hotkey` names (the default when it does not
// read) and the notes chord, and nothing else.
void regrab(platform::GlobalShortcuts& shortcuts, const std::string& hotkey) {
  // Ignored: the registrations below fail on their own if the old chords are still held.
  (void)shortcuts.unregister_all();
  auto chord = hotkey::parse_shortcut(hotkey);
  const hotkey::Chord dictation = chord ? *chord : *hotkey::parse_shortcut(hotkey::kDefaultDictationChord);
  if (auto registered = shortcuts.register_chord(dictation); registered) {
    log::info(kHotkeyTarget, "dictation shortcut re-registered",
              {log::value("shortcut", hotkey::format_chord(dictation))});
  } else {
    log::warn(kHotkeyTarget, "dictation shortcut re-registration failed", {log::value("error", registered.error())});
  }
  const hotkey::Chord notes = hotkey::notes_shortcut();
  if (auto registered = shortcuts.register_chord(notes); registered) {
    log::info(kHotkeyTarget, "notes shortcut re-registered", {log::value("shortcut", hotkey::format_chord(notes))});
  } else {
    log::warn(kHotkeyTarget, "notes shortcut re-registration failed; continuing without it",
              {log::value("error", registered.error())});
  }
}

}  // namespace

tl::expected<void, std::string> sync_autostart(platform::Autostart& autostart, bool enabled) {
  auto current = autostart.is_enabled();
  if (!current) {
    log::warn(kCommandsTarget, "autostart: could not read current state", {log::value("error", current.error())});
    return tl::unexpected{current.error()};
  }
  if (*current == enabled) return {};
  auto changed = enabled ? autostart.enable() : autostart.disable();
  if (!changed) {
    log::warn(kCommandsTarget, "failed to sync autostart state",
              {log::value("error", changed.error()), log::value("enabled", enabled)});
  }
  return changed;
}

CommandAnswer get_settings(SettingsState& settings) {
  Settings copy;
  {
    auto guard = settings.lock();
    if (guard.was_poisoned()) return tl::unexpected{poisoned_payload()};
    copy = *guard;
  }
  return settings_to_json(copy);
}

CommandAnswer update_settings(SettingsState& settings, platform::GlobalShortcuts& shortcuts,
                              platform::Autostart& autostart, const Settings& new_settings) {
  auto dictation_chord = hotkey::parse_shortcut(new_settings.hotkey);
  if (!dictation_chord) return tl::unexpected{to_error_payload(dictation_chord.error())};
  // As the dictation chord, the notes chord would be grabbed twice and every press would open the
  // notes instead of dictating; any spelling of it ("shift+control+space") is the same chord.
  if (*dictation_chord == hotkey::notes_shortcut()) {
    return tl::unexpected{to_error_payload(AppError::config("the dictation shortcut cannot be the notes shortcut"))};
  }

  std::string old_hotkey;
  bool old_autostart = false;
  {
    auto guard = settings.lock();
    if (guard.was_poisoned()) return tl::unexpected{poisoned_payload()};
    old_hotkey = guard->hotkey;
    old_autostart = guard->autostart;
  }

  // The chord is taken before anything is stored, so the record never names a chord the
  // desktop refused: refused, the old chord stays grabbed and stays the setting.
  std::optional<AppError> registration_error;
  // Compared as stored, untrimmed: "Ctrl+Space " counts as a change from "Ctrl+Space".
  const bool hotkey_changed = new_settings.hotkey != old_hotkey;
  if (hotkey_changed) {
    if (auto taken = shortcuts.register_chord(*dictation_chord);
        !taken && !hotkey::is_already_registered_error(taken.error())) {
      registration_error = AppError::config("register shortcut: " + taken.error());
    }
  }
  Settings to_store = new_settings;
  if (registration_error) to_store.hotkey = old_hotkey;

  std::optional<Settings> stored_before;
  // The replacement and its save are one step among the savers, so no save of an older copy
  // can land after this one. A save that fails leaves the record in memory as it was.
  auto changed = change_and_save_settings(settings, [&](Settings& current) {
    stored_before = current;
    current = to_store;
    return true;
  });
  if (changed.poisoned || !changed.saved) {
    // Not stored: the desktop keeps answering the chord the record still names.
    if (hotkey_changed && !registration_error) {
      regrab(shortcuts, stored_before ? stored_before->hotkey : old_hotkey);
    }
    if (changed.poisoned) return tl::unexpected{poisoned_payload()};
    return tl::unexpected{to_error_payload(changed.saved.error())};
  }
  if (hotkey_changed && !registration_error) {
    // The new chord is held: the old one goes, and the notes chord is taken again beside it.
    regrab(shortcuts, to_store.hotkey);
  }

  std::optional<AppError> autostart_error;
  if (new_settings.autostart != old_autostart) {
    if (auto synced = sync_autostart(autostart, new_settings.autostart); !synced) {
      autostart_error = AppError::io_text(std::string{kAutostartNotChanged} + synced.error());
      // The switch did not happen: the record keeps what the entry really is, so neither
      // get_settings nor the next start shows a state the system does not have.
      const bool in_effect = autostart.is_enabled().value_or(old_autostart);
      auto kept = change_and_save_settings(settings, [&](Settings& current) {
        if (current.autostart == in_effect) return false;
        current.autostart = in_effect;
        return true;
      });
      if (!kept.poisoned && !kept.saved) {
        log::warn(kCommandsTarget, "could not store the autostart state in effect", {log::error(kept.saved.error())});
      }
    }
  }

  // Both failed: one answer tells both, the autostart's first so that the page still reads it
  // as the refused switch it shows a notice for.
  if (registration_error && autostart_error) {
    return tl::unexpected{
        to_error_payload(AppError::io_text(autostart_error->detail() + "; " + registration_error->detail()))};
  }
  if (registration_error) return tl::unexpected{to_error_payload(*registration_error)};
  if (autostart_error) return tl::unexpected{to_error_payload(*autostart_error)};
  return settings_to_json(to_store);
}

}  // namespace velno
