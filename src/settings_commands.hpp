// The settings commands get_settings and update_settings, and bringing the autostart entry in
// line with the `autostart` setting. The command layer reads the arguments (newSettings with
// parse_settings) and sends the answers on.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "error.hpp"
#include "settings.hpp"

namespace velno {

namespace platform {
class Autostart;
class GlobalShortcuts;
}  // namespace platform

/// A command's answer: its JSON text, or the error payload it fails with.
using CommandAnswer = tl::expected<std::string, AppErrorPayload>;

/// Makes the autostart entry match `enabled`; failures are logged, never returned.
void sync_autostart(platform::Autostart& autostart, bool enabled);

/// The in-memory settings in their compact JSON form. Main thread.
CommandAnswer get_settings(SettingsState& settings);

/// Checks the new hotkey, replaces the in-memory settings, saves them, re-registers the chords
/// when `hotkey` changed and follows `autostart` when it changed; answers the new settings.
/// Main thread.
CommandAnswer update_settings(SettingsState& settings, platform::GlobalShortcuts& shortcuts,
                              platform::Autostart& autostart, const Settings& new_settings);

}  // namespace velno
