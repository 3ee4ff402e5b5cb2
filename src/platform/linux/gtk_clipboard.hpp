// The clipboard on X11 through GTK 3 (the class is Gtk3Clipboard: GtkClipboard is GTK's own
// type). An X11 clipboard owner has to answer other applications' requests for as long as it
// owns the data, so every operation runs on the GTK main loop (the thread that called
// gtk_init) and the calling thread waits for it; the paste thread can then sleep while the
// main loop keeps serving. Its parts: gtk_clipboard_requests.cpp (who asks) and
// gtk_clipboard_serving.cpp (what we own and serve).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard.hpp"

namespace velno::platform {

/// Text is UTF-8 (GTK's text targets); images are offered as "image/png" and "image/bmp" (a
/// version-5 bitmap with alpha), and read from "image/png" first, else "image/bmp". open()
/// never finds the clipboard held: X11 has no such lock. Operations fail, rather than wait
/// forever, when the main loop does not answer within `operation_timeout`.
class Gtk3Clipboard final : public Clipboard {
 public:
  struct Options {
    std::chrono::milliseconds operation_timeout{2000};
  };

  /// Any thread; the GTK main loop must run for the clipboard to work.
  Gtk3Clipboard() : Gtk3Clipboard(Options{}) {}
  explicit Gtk3Clipboard(Options options) : options_{options} {}

  /// Any thread except the main loop's (an error there: waiting on it would deadlock).
  tl::expected<std::unique_ptr<ClipboardAccess>, std::string> open() override;

  /// Each request for our text is put to `server` with the requestor's process (the X Resource
  /// extension) and connection, and the focused application's; each key press on the display
  /// (seen as the XInput 2 extension reports raw key events) with the focused application. Any
  /// thread.
  bool serve_through(std::shared_ptr<ClipboardServer> server) override;

  tl::expected<void, std::string> write_primary(std::string_view utf8) override;

  /// Main loop only, at exit: hands the data we own to a clipboard manager when one runs, so
  /// the user's clipboard survives us; returns at once when none runs (GTK bounds the wait).
  static void store_at_exit();

 private:
  Options options_;
};

}  // namespace velno::platform
