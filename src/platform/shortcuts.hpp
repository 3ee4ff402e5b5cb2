// System-wide key chords: registering them with the desktop and hearing their key events.
// Which chord means what, and what to do when one fires, is the hotkey module's business.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "hotkey/chord.hpp"

namespace velno::platform {

enum class KeyState : std::uint8_t { pressed, released };

/// Registration calls may come from any thread (start-up, update_settings, the watchdog);
/// the adapter serialises them. An error is the service's own text. Only a chord that this
/// service itself already holds answers a text containing "already registered" (callers count
/// it as success); a chord that another application holds is an error without that phrase.
class GlobalShortcuts {
 public:
  /// Runs on the main loop thread for every press and release of a registered chord. It
  /// must return quickly: start work elsewhere, never wait.
  using Handler = std::function<void(const hotkey::Chord& chord, KeyState state)>;

  virtual ~GlobalShortcuts() = default;
  /// Installed once at start-up, before any chord is registered.
  virtual void set_handler(Handler handler) = 0;
  virtual tl::expected<void, std::string> register_chord(const hotkey::Chord& chord) = 0;
  /// Whether the chord is registered by this process now; never fails.
  virtual bool is_registered(const hotkey::Chord& chord) = 0;
  virtual tl::expected<void, std::string> unregister_all() = 0;
};

}  // namespace velno::platform
