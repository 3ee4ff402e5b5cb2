// Terminals among the windows a transcript goes to: there Ctrl+V is no paste (the shell takes
// it as "insert the next key literally") and typing a line break runs a command. Known by the
// class the window gives itself, or by the pseudo-terminal its process runs.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/keyboard.hpp"

namespace velno::inject {

/// How a person pastes the clipboard in a terminal.
enum class TerminalPaste : std::uint8_t {
  ctrl_shift_v,  // its own paste key, Ctrl+Shift+V
  own_menu,      // no common key pastes the clipboard by default (xterm, rxvt)
  unknown,       // a window whose process runs a terminal, of a class we do not know
};

/// nullopt when `window` is no terminal we know. Its instance or class name, in any case.
std::optional<TerminalPaste> terminal_paste(const platform::WindowClass& window);

/// By its class first; else a window whose process holds a pseudo-terminal's master side is a
/// terminal too (an editor with a terminal inside among them). nullopt for any other window.
std::optional<TerminalPaste> terminal_paste(const platform::FocusedWindow& window);

}  // namespace velno::inject
