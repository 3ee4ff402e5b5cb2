// Global shortcuts on Windows: RegisterHotKey on a message-only window of the main loop's
// thread, which gets WM_HOTKEY there. Which chord means what is the hotkey module's business.
#pragma once

#include <memory>
#include <optional>

#include "platform/shortcuts.hpp"

namespace velno::platform {

class CallWindow;

/// The hot key that a chord becomes: MOD_* bits (without MOD_NOREPEAT) and a virtual key.
struct WindowsHotKey {
  unsigned modifiers = 0;
  unsigned virtual_key = 0;
  friend bool operator==(const WindowsHotKey&, const WindowsHotKey&) = default;
};

/// Letters, digits and punctuation are physical keys, as the chord's web key codes are: their
/// scan code is mapped through the current keyboard layout. nullopt for a key with no virtual
/// key. Any thread.
std::optional<WindowsHotKey> windows_hot_key(const hotkey::Chord& chord);

/// A held chord reports one press (MOD_NOREPEAT) and, because Windows reports no release of a
/// hot key, one release once its key is seen up again (polled every 20 ms while held).
/// Registration calls from other threads wait for the main loop to serve them.
class Win32GlobalShortcuts final : public GlobalShortcuts {
 public:
  /// On the main loop's thread, which must run a Windows message loop.
  Win32GlobalShortcuts();
  ~Win32GlobalShortcuts() override;
  Win32GlobalShortcuts(const Win32GlobalShortcuts&) = delete;
  Win32GlobalShortcuts& operator=(const Win32GlobalShortcuts&) = delete;

  void set_handler(Handler handler) override;
  /// Errors: "<chord> is already registered" when this service holds it; "<chord> is taken by
  /// another application" when the system refuses it as held elsewhere; else the system's text.
  tl::expected<void, std::string> register_chord(const hotkey::Chord& chord) override;
  bool is_registered(const hotkey::Chord& chord) override;
  tl::expected<void, std::string> unregister_all() override;

 private:
  class State;
  std::unique_ptr<State> state_;  // used on the loop thread only
  std::unique_ptr<CallWindow> loop_;
};

}  // namespace velno::platform
