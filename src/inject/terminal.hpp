// Terminals among the windows a transcript goes to: there Ctrl+V is no paste (the shell takes
// it as "insert the next key literally") and typing a line break runs a command. Known by the
// class the window gives itself, or by the pseudo-terminal its process runs. Emacs is served the
// same way: Ctrl+V is a command there too, and a buffer may run what a Return ends. Every build
// of Emacs names itself after its program ("emacs-gtk", "Emacs-lucid"), so it is known by that
// name's stem, in its class, its instance or its process's executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard.hpp"

namespace velno::inject {

/// How a person pastes the clipboard in a terminal.
enum class TerminalPaste : std::uint8_t {
  ctrl_shift_v,  // its own paste key, Ctrl+Shift+V
  own_menu,      // no common key pastes the clipboard by default (xterm, rxvt)
  unknown,       // a window whose process runs a terminal, of a class we do not know
  yank,          // Emacs: C-y pastes the clipboard
};

/// nullopt when `window` is no terminal we know. Its instance or class name, in any case; Emacs
/// by any name of its builds.
std::optional<TerminalPaste> terminal_paste(const platform::WindowClass& window);

/// By its class first, then Emacs by its process's executable; else a window whose process holds
/// a pseudo-terminal's master side is a terminal too (an editor with a terminal inside among
/// them). nullopt for any other window.
std::optional<TerminalPaste> terminal_paste(const platform::FocusedWindow& window);

/// What such a window may get of a transcript, typed or left for the person to paste: each
/// control character its program would take as a key becomes a visible stand-in (C0 but the
/// line breaks as its control picture, DEL as U+2421, C1 as U+FFFD), and each tab a space.
std::string terminal_text(std::string_view text);

/// `text` on one line: each run of line breaks (and the blanks around it) becomes one space, and
/// none is left at either end. A terminal's program, with bracketed paste or without (dash,
/// bash --noediting, a Python prompt), runs a line at its line break, typed or pasted: on one
/// line, nothing runs until the person presses Return, and the words stay apart.
std::string one_line(std::string_view text);

}  // namespace velno::inject
