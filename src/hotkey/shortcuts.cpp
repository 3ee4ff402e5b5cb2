/*
 * Turns chord texts into Chords: parse_shortcut trims the text and wraps parse_chord's reason in a
 * Config error, the built-in texts go through built_in, which aborts if they fail, and
 * dictation_shortcut reads the hotkey setting, falling back to the built-in default chord.
 */
#include "hotkey/shortcuts.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velno::hotkey {

namespace {

// The six characters std::isspace accepts in the C locale, tested without depending on the current
// locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The built-in chord texts always read; if one ever stops reading, the build is broken and
// running on with no chord would only hide it.
[[noreturn]] void fatal_stop(std::string_view message, const AppError& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(message.size()), message.data(),
               fmt_app_error_debug(error).c_str());
  std::abort();
}

Chord built_in(std::string_view text, std::string_view stop_message) {
  auto chord = parse_shortcut(text);
  if (!chord) fatal_stop(stop_message, chord.error());
  return *chord;
}

}  // namespace

Result<Chord> parse_shortcut(std::string_view text) {
  auto chord = parse_chord(trim(text));
  if (!chord) return fail(AppError::config("atajo no válido '" + std::string{text} + "': " + chord.error()));
  return *chord;
}

Chord notes_shortcut() { return built_in(kNotesChord, "notes hotkey must parse"); }

Chord dictation_shortcut(SettingsState& settings) {
  std::string text;
  {
    auto guard = settings.lock();
    if (guard.was_poisoned()) return built_in(kDefaultDictationChord, "default hotkey must parse");
    // Only the text is copied under the lock; parsing happens after it is released.
    text = guard->hotkey;
  }
  auto chord = parse_shortcut(text);
  // An unreadable setting quietly gives the default chord, with nothing logged.
  if (!chord) return built_in(kDefaultDictationChord, "default hotkey must parse");
  return *chord;
}

}  // namespace velno::hotkey
