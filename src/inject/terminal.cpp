#include "inject/terminal.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "common/utf8.hpp"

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

/// Emacs under any of its builds' names: "emacs", "Emacs", "emacs-gtk", "Emacs-lucid", "emacs29",
/// "emacs-29.1", "xemacs"; not a word that only begins so ("emacspeak").
bool names_emacs(std::string_view name) {
  const std::string lowered = lower(name);
  std::string_view rest = lowered;
  if (rest.starts_with("x")) rest.remove_prefix(1);
  if (!rest.starts_with("emacs")) return false;
  rest.remove_prefix(5);
  if (rest.empty()) return true;
  const char next = rest.front();
  return next == '-' || next == '_' || next == '.' || (next >= '0' && next <= '9');
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string terminal_text(std::string_view text) {
  // Stand-ins, not removal: "borra\x03rm" must not become the word "borrarm", and the person
  // sees where the text held something that is no text.
  constexpr char32_t kControlPictures = 0x2400;  // U+2400..U+241F mirror C0
  constexpr char32_t kDeletePicture = 0x2421;
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8::sequence_length(text, i);
    const std::size_t step = length == 0 ? 1 : length;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (length == 0) {
      append_utf8(out, kReplacement);  // a byte that is no text (a lone 0x9B is CSI to some)
    } else if (byte == '\t') {
      // Typed, a tab is the completion key; a space keeps the words apart.
      out += ' ';
    } else if (byte == '\r') {
      // One line feed for CR LF and CR: the clipboard reads back every line break as one, and
      // a terminal's paste sends each as a carriage return anyway.
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (byte == '\n') {
      out += '\n';
    } else if (byte < 0x20) {
      append_utf8(out, kControlPictures + byte);
    } else if (byte == 0x7F) {
      append_utf8(out, kDeletePicture);
    } else if (byte == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      append_utf8(out, kReplacement);  // C1 (U+0080..U+009F) has no pictures of its own
    } else {
      out.append(text.substr(i, step));
    }
    i += step;
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_break = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      pending_break = !out.empty();
      continue;
    }
    if (pending_break) {
      if (c == ' ' || c == '\t') continue;
      out += ' ';
      pending_break = false;
    }
    out += c;
  }
  return out;
}

std::optional<TerminalPaste> terminal_paste(const platform::WindowClass& window) {
  if (auto found = find(window.name)) return found;
  if (auto found = find(window.instance)) return found;
  if (names_emacs(window.name) || names_emacs(window.instance)) return TerminalPaste::yank;
  return std::nullopt;
}

std::optional<TerminalPaste> terminal_paste(const platform::FocusedWindow& window) {
  if (window.window_class) {
    if (auto found = terminal_paste(*window.window_class)) return found;
  }
  // Emacs started under another name (--name, -xrm) is still its program; a shell buffer in it
  // holds a pseudo-terminal, which must not make it a terminal of unknown keys.
  if (names_emacs(window.program)) return TerminalPaste::yank;
  if (window.holds_terminal_master) return TerminalPaste::unknown;
  return std::nullopt;
}

}  // namespace velno::inject
