#include "inject/terminal.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace velno::inject {
namespace {

struct Known {
  std::string_view name;  // lower case
  TerminalPaste paste;
};

// The X11 terminals in common use, by the instance or class names they set.
constexpr std::array kTerminals{
    Known{"gnome-terminal", TerminalPaste::ctrl_shift_v},
    Known{"gnome-terminal-server", TerminalPaste::ctrl_shift_v},
    Known{"konsole", TerminalPaste::ctrl_shift_v},
    Known{"xfce4-terminal", TerminalPaste::ctrl_shift_v},
    Known{"mate-terminal", TerminalPaste::ctrl_shift_v},
    Known{"lxterminal", TerminalPaste::ctrl_shift_v},
    Known{"qterminal", TerminalPaste::ctrl_shift_v},
    Known{"terminator", TerminalPaste::ctrl_shift_v},
    Known{"tilix", TerminalPaste::ctrl_shift_v},
    Known{"alacritty", TerminalPaste::ctrl_shift_v},
    Known{"kitty", TerminalPaste::ctrl_shift_v},
    Known{"st", TerminalPaste::ctrl_shift_v},
    Known{"st-256color", TerminalPaste::ctrl_shift_v},
    Known{"org.wezfurlong.wezterm", TerminalPaste::ctrl_shift_v},
    Known{"wezterm", TerminalPaste::ctrl_shift_v},
    Known{"terminology", TerminalPaste::ctrl_shift_v},
    Known{"kgx", TerminalPaste::ctrl_shift_v},  // GNOME Console
    Known{"org.gnome.console", TerminalPaste::ctrl_shift_v},
    Known{"yakuake", TerminalPaste::ctrl_shift_v},
    Known{"sakura", TerminalPaste::ctrl_shift_v},
    Known{"guake", TerminalPaste::ctrl_shift_v},
    Known{"tilda", TerminalPaste::ctrl_shift_v},
    Known{"roxterm", TerminalPaste::ctrl_shift_v},
    Known{"deepin-terminal", TerminalPaste::ctrl_shift_v},
    Known{"cool-retro-term", TerminalPaste::ctrl_shift_v},
    Known{"xterm", TerminalPaste::own_menu},
    Known{"uxterm", TerminalPaste::own_menu},
    Known{"lxterm", TerminalPaste::own_menu},
    Known{"koi8rxterm", TerminalPaste::own_menu},
    Known{"rxvt", TerminalPaste::own_menu},
    Known{"urxvt", TerminalPaste::own_menu},
    Known{"rxvt-unicode", TerminalPaste::own_menu},
    Known{"aterm", TerminalPaste::own_menu},
    Known{"eterm", TerminalPaste::own_menu},
    Known{"mlterm", TerminalPaste::own_menu},
};

std::string lower(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<TerminalPaste> find(std::string_view name) {
  const std::string wanted = lower(name);
  for (const Known& known : kTerminals) {
    if (known.name == wanted) return known.paste;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TerminalPaste> terminal_paste(const platform::WindowClass& window) {
  if (auto found = find(window.name)) return found;
  return find(window.instance);
}

std::optional<TerminalPaste> terminal_paste(const platform::FocusedWindow& window) {
  if (window.window_class) {
    if (auto found = terminal_paste(*window.window_class)) return found;
  }
  if (window.holds_terminal_master) return TerminalPaste::unknown;
  return std::nullopt;
}

}  // namespace velno::inject
