// The settings commands get_settings and update_settings, and bringing the autostart entry in
// line with the `autostart` setting. The command layer reads the arguments (newSettings with
// parse_settings) and sends the answers on.
#pragma once

#include <string>
#include <string_view>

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

/// Makes the autostart entry match `enabled`. Failures are logged here; the start-up goes on
/// whatever it answers, update_settings tells the page. The error is the service's text.
tl::expected<void, std::string> sync_autostart(platform::Autostart& autostart, bool enabled);

/// The start of the message update_settings answers (kind "io") when the autostart entry could
/// not follow the switch: the page tells this refusal apart from a failed save by it.
inline constexpr std::string_view kAutostartNotChanged = "autostart entry not changed: ";

/// The in-memory settings in their compact JSON form. Main thread.
CommandAnswer get_settings(SettingsState& settings);

/// Checks the new hotkey; when `hotkey` changed, takes the new chord first, then replaces the
/// in-memory settings, saves them, lets the old chord go (the notes chord taken again) and
/// follows `autostart` when it changed; answers the new settings. A chord the desktop refuses is
/// never stored: the old one stays the setting and stays grabbed, the rest of the change is
/// stored, and the answer is the `Config` error "register shortcut: …"; a failed save lets the
/// new chord go again. When the entry cannot follow, the record (and the file) keep the entry's
/// real state and the answer is an `Io` error beginning with kAutostartNotChanged; when the
/// dictation chord was refused too, its "register shortcut: …" text follows, after "; ". Main
/// thread.
CommandAnswer update_settings(SettingsState& settings, platform::GlobalShortcuts& shortcuts,
                              platform::Autostart& autostart, const Settings& new_settings);

}  // namespace velno
