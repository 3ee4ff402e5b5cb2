#include "platform/windows/win32_global_shortcuts.hpp"

#include <windows.h>

#include <array>
#include <map>
#include <string_view>

#include "platform/windows/call_window.hpp"
#include "platform/windows/wide_text.hpp"

namespace velno::platform {
namespace {

constexpr UINT_PTR kReleaseTimer = 1;
constexpr UINT kReleasePollMs = 20;

/// Keys at a fixed place of the layout: their scan code (set 1), and the virtual key they
/// have on a US layout, used when the layout maps the scan code to none.
struct PhysicalKey {
  std::string_view code;
  unsigned scan;
  unsigned us_virtual_key;
};

constexpr std::array kPhysicalKeys = std::to_array<PhysicalKey>({
    {"Backquote", 0x29, VK_OEM_3},
    {"Minus", 0x0C, VK_OEM_MINUS},
    {"Equal", 0x0D, VK_OEM_PLUS},
    {"BracketLeft", 0x1A, VK_OEM_4},
    {"BracketRight", 0x1B, VK_OEM_6},
    {"Backslash", 0x2B, VK_OEM_5},
    {"Semicolon", 0x27, VK_OEM_1},
    {"Quote", 0x28, VK_OEM_7},
    {"Comma", 0x33, VK_OEM_COMMA},
    {"Period", 0x34, VK_OEM_PERIOD},
    {"Slash", 0x35, VK_OEM_2},
    {"IntlBackslash", 0x56, VK_OEM_102},
    {"KeyQ", 0x10, 'Q'},
    {"KeyW", 0x11, 'W'},
    {"KeyE", 0x12, 'E'},
    {"KeyR", 0x13, 'R'},
    {"KeyT", 0x14, 'T'},
    {"KeyY", 0x15, 'Y'},
    {"KeyU", 0x16, 'U'},
    {"KeyI", 0x17, 'I'},
    {"KeyO", 0x18, 'O'},
    {"KeyP", 0x19, 'P'},
    {"KeyA", 0x1E, 'A'},
    {"KeyS", 0x1F, 'S'},
    {"KeyD", 0x20, 'D'},
    {"KeyF", 0x21, 'F'},
    {"KeyG", 0x22, 'G'},
    {"KeyH", 0x23, 'H'},
    {"KeyJ", 0x24, 'J'},
    {"KeyK", 0x25, 'K'},
    {"KeyL", 0x26, 'L'},
    {"KeyZ", 0x2C, 'Z'},
    {"KeyX", 0x2D, 'X'},
    {"KeyC", 0x2E, 'C'},
    {"KeyV", 0x2F, 'V'},
    {"KeyB", 0x30, 'B'},
    {"KeyN", 0x31, 'N'},
    {"KeyM", 0x32, 'M'},
    {"Digit1", 0x02, '1'},
    {"Digit2", 0x03, '2'},
    {"Digit3", 0x04, '3'},
    {"Digit4", 0x05, '4'},
    {"Digit5", 0x06, '5'},
    {"Digit6", 0x07, '6'},
    {"Digit7", 0x08, '7'},
    {"Digit8", 0x09, '8'},
    {"Digit9", 0x0A, '9'},
    {"Digit0", 0x0B, '0'},
});

struct FixedKey {
  std::string_view code;
  unsigned virtual_key;
};

// NumpadEnter has no virtual key of its own: a hot key on it is Return.
constexpr std::array kFixedKeys = std::to_array<FixedKey>({
    {"Space", VK_SPACE},
    {"Tab", VK_TAB},
    {"Enter", VK_RETURN},
    {"Escape", VK_ESCAPE},
    {"Backspace", VK_BACK},
    {"Delete", VK_DELETE},
    {"Insert", VK_INSERT},
    {"Home", VK_HOME},
    {"End", VK_END},
    {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},
    {"ArrowUp", VK_UP},
    {"ArrowDown", VK_DOWN},
    {"ArrowLeft", VK_LEFT},
    {"ArrowRight", VK_RIGHT},
    {"NumpadAdd", VK_ADD},
    {"NumpadSubtract", VK_SUBTRACT},
    {"NumpadMultiply", VK_MULTIPLY},
    {"NumpadDivide", VK_DIVIDE},
    {"NumpadDecimal", VK_DECIMAL},
    {"NumpadEnter", VK_RETURN},
    {"PrintScreen", VK_SNAPSHOT},
    {"Pause", VK_PAUSE},
    {"ContextMenu", VK_APPS},
});

std::optional<unsigned> virtual_key_of(std::string_view code) {
  for (const PhysicalKey& key : kPhysicalKeys) {
    if (key.code != code) continue;
    const UINT mapped = MapVirtualKeyW(key.scan, MAPVK_VSC_TO_VK);
    return mapped != 0 ? mapped : key.us_virtual_key;
  }
  for (const FixedKey& key : kFixedKeys) {
    if (key.code == code) return key.virtual_key;
  }
  // F1..F24 and Numpad0..Numpad9.
  const auto number_after = [&](std::string_view prefix) -> std::optional<unsigned> {
    if (!code.starts_with(prefix) || code.size() == prefix.size() || code.size() > prefix.size() + 2) return {};
    unsigned value = 0;
    for (char c : code.substr(prefix.size())) {
      if (c < '0' || c > '9') return {};
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
  };
  if (auto n = number_after("F"); n && *n >= 1 && *n <= 24) return VK_F1 + *n - 1;
  if (auto n = number_after("Numpad"); n && *n <= 9) return VK_NUMPAD0 + *n;
  return std::nullopt;
}

}  // namespace

std::optional<WindowsHotKey> windows_hot_key(const hotkey::Chord& chord) {
  const std::optional<unsigned> key = virtual_key_of(chord.key);
  if (!key) return std::nullopt;
  unsigned modifiers = 0;
  if (chord.modifiers.ctrl) modifiers |= MOD_CONTROL;
  if (chord.modifiers.shift) modifiers |= MOD_SHIFT;
  if (chord.modifiers.alt) modifiers |= MOD_ALT;
  if (chord.modifiers.super) modifiers |= MOD_WIN;
  return WindowsHotKey{modifiers, *key};
}

/// The registrations and the held chord; lives on the loop thread.
class Win32GlobalShortcuts::State {
 public:
  struct Registration {
    hotkey::Chord chord;
    unsigned virtual_key;
  };

  Handler handler;
  std::map<int, Registration> registrations;  // by hot key id
  int next_id = 1;
  std::optional<int> held;  // the id whose release is awaited

  int id_of(const hotkey::Chord& chord) const {
    for (const auto& [id, registration] : registrations) {
      if (registration.chord == chord) return id;
    }
    return 0;
  }

  void on_hot_key(HWND window, int id) {
    const auto found = registrations.find(id);
    if (found == registrations.end()) return;
    if (held) release(window);
    held = id;
    SetTimer(window, kReleaseTimer, kReleasePollMs, nullptr);
    if (handler) handler(found->second.chord, KeyState::pressed);
  }

  void on_timer(HWND window) {
    if (!held) {
      KillTimer(window, kReleaseTimer);
      return;
    }
    const auto found = registrations.find(*held);
    if (found == registrations.end() || (GetAsyncKeyState(static_cast<int>(found->second.virtual_key)) & 0x8000) == 0) {
      release(window);
    }
  }

  void release(HWND window) {
    KillTimer(window, kReleaseTimer);
    const auto found = registrations.find(*held);
    held.reset();
    if (found != registrations.end() && handler) handler(found->second.chord, KeyState::released);
  }
};

Win32GlobalShortcuts::Win32GlobalShortcuts()
    : state_{std::make_unique<State>()}, loop_{std::make_unique<CallWindow>()} {
  loop_->set_message_hook([this](unsigned message, std::uintptr_t wparam, std::intptr_t, std::intptr_t& result) {
    HWND window = static_cast<HWND>(loop_->handle());
    if (message == WM_HOTKEY) {
      state_->on_hot_key(window, static_cast<int>(wparam));
    } else if (message == WM_TIMER && wparam == kReleaseTimer) {
      state_->on_timer(window);
    } else {
      return false;
    }
    result = 0;
    return true;
  });
}

Win32GlobalShortcuts::~Win32GlobalShortcuts() {
  loop_->run([this] {
    HWND window = static_cast<HWND>(loop_->handle());
    KillTimer(window, kReleaseTimer);
    for (const auto& [id, registration] : state_->registrations) UnregisterHotKey(window, id);
    state_->registrations.clear();
  });
}

void Win32GlobalShortcuts::set_handler(Handler handler) {
  loop_->run([&] { state_->handler = std::move(handler); });
}

tl::expected<void, std::string> Win32GlobalShortcuts::register_chord(const hotkey::Chord& chord) {
  const std::string name = hotkey::format_chord(chord);
  const std::optional<WindowsHotKey> hot_key = windows_hot_key(chord);
  if (!hot_key) return tl::unexpected{name + ": the key " + chord.key + " has no Windows virtual key"};
  if (!loop_->valid()) return tl::unexpected{"global shortcuts: " + loop_->error()};
  tl::expected<void, std::string> answer =
      tl::unexpected{std::string{"global shortcuts: the main loop's window is gone"}};
  loop_->run([&] {
    if (state_->id_of(chord) != 0) {
      answer = tl::unexpected{name + " is already registered"};
      return;
    }
    const int id = state_->next_id;
    if (!RegisterHotKey(static_cast<HWND>(loop_->handle()), id, hot_key->modifiers | MOD_NOREPEAT,
                        hot_key->virtual_key)) {
      const DWORD code = GetLastError();
      // The system's own text for this code says "already registered", which callers take for
      // our own registration: it is told in other words.
      answer = tl::unexpected{code == ERROR_HOTKEY_ALREADY_REGISTERED
                                  ? name + " is taken by another application"
                                  : name + ": " + win::system_error_text("RegisterHotKey", code)};
      return;
    }
    state_->next_id = id == 0xBFFF ? 1 : id + 1;  // application hot key ids are 0..0xBFFF
    state_->registrations.emplace(id, State::Registration{chord, hot_key->virtual_key});
    answer = {};
  });
  return answer;
}

bool Win32GlobalShortcuts::is_registered(const hotkey::Chord& chord) {
  bool registered = false;
  loop_->run([&] { registered = state_->id_of(chord) != 0; });
  return registered;
}

tl::expected<void, std::string> Win32GlobalShortcuts::unregister_all() {
  if (!loop_->valid()) return tl::unexpected{"global shortcuts: " + loop_->error()};
  std::string failures;
  const bool ran = loop_->run([&] {
    HWND window = static_cast<HWND>(loop_->handle());
    KillTimer(window, kReleaseTimer);
    state_->held.reset();
    for (const auto& [id, registration] : state_->registrations) {
      if (!UnregisterHotKey(window, id)) {
        if (!failures.empty()) failures += "; ";
        failures += hotkey::format_chord(registration.chord) + ": " +
                    win::system_error_text("UnregisterHotKey", GetLastError());
      }
    }
    state_->registrations.clear();
  });
  if (!ran) return tl::unexpected{std::string{"global shortcuts: the main loop's window is gone"}};
  if (!failures.empty()) return tl::unexpected{std::move(failures)};
  return {};
}

}  // namespace velno::platform
