#include "hotkey/chord.hpp"

#include <array>
#include <optional>
#include <vector>

namespace velno::hotkey {

namespace {

// Web key codes (the physical key names keyboard events report), as the pages write them.
// Lock keys are left out: a grab on them would fight the keyboard's own lock state.
constexpr std::array kKeyCodes = std::to_array<std::string_view>({
    "Space",
    "Tab",
    "Enter",
    "Escape",
    "Backspace",
    "Delete",
    "Insert",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "ArrowUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "KeyA",
    "KeyB",
    "KeyC",
    "KeyD",
    "KeyE",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyI",
    "KeyJ",
    "KeyK",
    "KeyL",
    "KeyM",
    "KeyN",
    "KeyO",
    "KeyP",
    "KeyQ",
    "KeyR",
    "KeyS",
    "KeyT",
    "KeyU",
    "KeyV",
    "KeyW",
    "KeyX",
    "KeyY",
    "KeyZ",
    "Digit0",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "Minus",
    "Equal",
    "BracketLeft",
    "BracketRight",
    "Backslash",
    "Semicolon",
    "Quote",
    "Backquote",
    "Comma",
    "Period",
    "Slash",
    "IntlBackslash",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadAdd",
    "NumpadSubtract",
    "NumpadMultiply",
    "NumpadDivide",
    "NumpadDecimal",
    "NumpadEnter",
    "PrintScreen",
    "Pause",
    "ContextMenu",
});

enum class ModifierName : std::uint8_t { ctrl, shift, alt, super };

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<ModifierName> modifier_named(std::string_view name) {
  if (same_name(name, "Ctrl") || same_name(name, "Control")) return ModifierName::ctrl;
  if (same_name(name, "Shift")) return ModifierName::shift;
  if (same_name(name, "Alt")) return ModifierName::alt;
  if (same_name(name, "Super") || same_name(name, "Meta")) return ModifierName::super;
  return std::nullopt;
}

std::optional<std::string_view> key_named(std::string_view name) {
  for (std::string_view code : kKeyCodes) {
    if (same_name(code, name)) return code;
  }
  return std::nullopt;
}

bool& flag_of(Modifiers& modifiers, ModifierName name) {
  switch (name) {
    case ModifierName::ctrl: return modifiers.ctrl;
    case ModifierName::shift: return modifiers.shift;
    case ModifierName::alt: return modifiers.alt;
    case ModifierName::super: return modifiers.super;
  }
  return modifiers.ctrl;
}

// Built by appending: g++ 12 at -O3 reads the insert-at-front of `"'" + std::string` as an
// overlapping copy (-Wrestrict).
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

}  // namespace

tl::expected<Chord, std::string> parse_chord(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.size() == 1 && parts.front().empty()) return tl::unexpected{std::string{"el atajo está vacío"}};
  for (std::string_view part : parts) {
    if (part.empty()) return tl::unexpected{std::string{"falta una tecla junto a un signo '+'"}};
  }

  Chord chord;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto modifier = modifier_named(parts[i]);
    if (!modifier) return tl::unexpected{quoted(parts[i]) + " no es un modificador (Ctrl, Shift, Alt o Super)"};
    bool& flag = flag_of(chord.modifiers, *modifier);
    if (flag) return tl::unexpected{"el modificador " + quoted(parts[i]) + " está repetido"};
    flag = true;
  }

  const std::string_view last = parts.back();
  if (modifier_named(last)) return tl::unexpected{"falta la tecla principal después de " + quoted(last)};
  const auto key = key_named(last);
  if (!key) return tl::unexpected{"tecla desconocida " + quoted(last)};
  chord.key = std::string{*key};
  return chord;
}

std::string format_chord(const Chord& chord) {
  std::string out;
  if (chord.modifiers.ctrl) out += "Ctrl+";
  if (chord.modifiers.shift) out += "Shift+";
  if (chord.modifiers.alt) out += "Alt+";
  if (chord.modifiers.super) out += "Super+";
  out += chord.key;
  return out;
}

std::span<const std::string_view> key_codes() { return kKeyCodes; }

}  // namespace velno::hotkey
