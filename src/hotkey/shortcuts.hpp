// The application's two chords: the dictation chord from the `hotkey` setting and the fixed
// notes chord, and the user-facing reading of a chord text.
#pragma once

#include <string_view>

#include "error.hpp"
#include "hotkey/chord.hpp"
#include "settings.hpp"

namespace velno::hotkey {

inline constexpr std::string_view kDefaultDictationChord = "Ctrl+Space";
inline constexpr std::string_view kNotesChord = "Ctrl+Shift+Space";

/// Trims the text and reads it as a chord. Failure: `Config` "atajo no válido '<text as
/// received>': <reason>". Any thread.
Result<Chord> parse_shortcut(std::string_view text);

/// The fixed notes chord. Any thread.
Chord notes_shortcut();

/// The `hotkey` setting as a chord; the default chord, silently, when the settings lock's
/// holder failed or the text does not read. Any thread.
Chord dictation_shortcut(SettingsState& settings);

}  // namespace velno::hotkey
