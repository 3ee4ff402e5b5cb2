// Terminals among the windows a transcript goes to: there Ctrl+V is no paste (the shell takes
// it as "insert the next key literally") and typing a line break runs a command. Known by the
// class the window gives itself.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/keyboard.hpp"

namespace velno::inject {

/// How a person pastes the clipboard in a terminal.
enum class TerminalPaste : std::uint8_t {
  ctrl_shift_v,  // its own paste key, Ctrl+Shift+V
  own_menu,      // no common key pastes the clipboard by default (xterm, rxvt)
};

/// nullopt when `window` is no terminal we know. Its instance or class name, in any case.
std::optional<TerminalPaste> terminal_paste(const platform::WindowClass& window);

}  // namespace velno::inject
