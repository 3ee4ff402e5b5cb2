// Key chords: the value the global-shortcut service registers, and its text form, which is the
// form the pages store in the `hotkey` setting ("Ctrl+Shift+KeyD": modifiers, then the main
// key as a web key code, joined by "+"). Registering chords is the shortcut port's business.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace velno::hotkey {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // the Windows / logo key
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

/// A parsed chord. `key` is always one of key_codes(), in its canonical spelling, when the
/// chord comes from parse_chord.
struct Chord {
  Modifiers modifiers;
  std::string key;
  friend bool operator==(const Chord&, const Chord&) = default;
};

/// Reads a chord text. Parts are split at "+", each trimmed of blanks; all parts but the last
/// are modifiers (Ctrl or Control, Shift, Alt, Super or Meta), the last one a web key code
/// ("Space", "KeyA", "Digit1", "F5", "ArrowUp", "Minus", ...). Names match in any letter case.
/// A key without modifiers is a valid chord. The error is a Spanish text for the user.
tl::expected<Chord, std::string> parse_chord(std::string_view text);

/// The canonical text: modifiers in the order Ctrl, Shift, Alt, Super, then the key code.
std::string format_chord(const Chord& chord);

/// Every key code a chord may use, in canonical spelling.
std::span<const std::string_view> key_codes();

}  // namespace velno::hotkey
