// Global shortcuts on X11: key grabs on the root window through a connection of our own, read by
// an event thread of our own; key events reach the handler through the main loop. Xlib stays in
// the .cpp.
#pragma once

#include <memory>
#include <string>

#include "platform/main_loop.hpp"
#include "platform/shortcuts.hpp"

namespace velno::platform {

/// Chords are grabbed by physical key (the XKB key name of the chord's web key code), for every
/// combination of Caps Lock and Num Lock, so that they work whatever the layout and the locks.
/// A held chord reports one press and one release (detectable auto-repeat). After a keyboard
/// mapping change a chord whose key or modifiers moved is ungrabbed and counts as lost, so
/// that is_registered answers false until it is registered again.
///
/// Every X call runs on the event thread; the registration calls (any thread) hand their work
/// to it and wait for the answer, a round trip to the X server.
class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  /// Connects to `display_name` (empty: $DISPLAY). When that fails the service stays inert and
  /// every registration answers why; nothing is thrown.
  explicit X11GlobalShortcuts(MainLoop& loop, const std::string& display_name = {});
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  void set_handler(Handler handler) override;
  /// Errors: "<chord> is already registered" when this service holds it; a text without that
  /// phrase when another X client holds the chord, the key is not on the keyboard, or there is
  /// no X connection.
  tl::expected<void, std::string> register_chord(const hotkey::Chord& chord) override;
  bool is_registered(const hotkey::Chord& chord) override;
  tl::expected<void, std::string> unregister_all() override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velno::platform
