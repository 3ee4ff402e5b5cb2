// The system clipboard: one open access at a time, text and images. Retries, the paste
// sequence and every decision about what to restore belong to the injection core.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/image.hpp"

namespace velno::platform {

/// One open access to the clipboard; destroying it closes the clipboard again. Errors are the
/// service's own text, for a log line or an error detail. Used from the thread that opened it.
class ClipboardAccess {
 public:
  virtual ~ClipboardAccess() = default;
  /// The clipboard's text as UTF-8, exactly as it reads back (an empty text is a text). An
  /// error when the clipboard holds no text or cannot be read.
  virtual tl::expected<std::string, std::string> read_text() = 0;
  /// The clipboard's image: the PNG format when offered, else the bitmap format. An error when
  /// neither is offered or the data cannot be decoded.
  virtual tl::expected<RgbaImage, std::string> read_image() = 0;
  /// Empties the clipboard and puts `utf8` on it.
  virtual tl::expected<void, std::string> write_text(std::string_view utf8) = 0;
  /// Empties the clipboard and puts `image` on it in both the PNG and the bitmap format.
  virtual tl::expected<void, std::string> write_image(const RgbaImage& image) = 0;
};

/// An application as the clipboard's owner sees it: its process where the system tells it, and
/// its connection to the display (0 where there is none).
struct ClipboardApplication {
  std::optional<std::int64_t> pid;
  std::uint64_t client = 0;
  friend bool operator==(const ClipboardApplication&, const ClipboardApplication&) = default;
};

/// One request of another application for the data we put on the clipboard.
struct ClipboardRequest {
  ClipboardApplication reader;
  /// The application that has the keyboard focus as the request is served (nullopt: none).
  std::optional<ClipboardApplication> focused;
  bool for_text = false;  // a text form, not the list of forms or the like
};

/// What decides who is answered which text: the owner asks it at each request, on the thread
/// that serves the clipboard, and tells it what it sees. Mechanism stays in the adapter.
class ClipboardServer {
 public:
  virtual ~ClipboardServer() = default;
  /// The text to answer `request` with instead of the clipboard's content; nullopt: the content.
  /// Asked for every request, text or not.
  virtual std::optional<std::string> answer(const ClipboardRequest& request) = 0;
  /// The person pressed a key while `focused` had the keyboard focus (nullopt: unknown).
  virtual void key_pressed(const std::optional<ClipboardApplication>& focused) = 0;
  /// Another application took the clipboard: what we put there is gone.
  virtual void clipboard_taken() = 0;
  /// How much longer an application that has read already is still answered a text of its own:
  /// meanwhile the owner changes the clipboard's content in place (a new owner tells every
  /// application the clipboard changed, and a browser drops a paste whose clipboard changed
  /// while its page's handler ran); once it is zero, content changed in place is owned anew.
  virtual std::chrono::milliseconds owed_for() = 0;
};

/// The service. Calls block (the clipboard is shared with other applications) and must not be
/// made on the main loop's thread, which may have to serve the clipboard meanwhile.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  /// One attempt to open the clipboard; fails while another application holds it open.
  virtual tl::expected<std::unique_ptr<ClipboardAccess>, std::string> open() = 0;

  /// Where the clipboard's owner answers each reader itself (X11): from now on every request
  /// for the text we own is put to `server`, which may answer it another text, and the person's
  /// key presses and a new owner are told to it. False where the system takes the data at once
  /// and keeps it (Windows): nothing tells who reads it, nor when. nullptr: no one is asked any
  /// more. Any thread.
  virtual bool serve_through(std::shared_ptr<ClipboardServer> server) = 0;

  /// Puts `utf8` on the primary selection, which a terminal's Shift+Insert and middle button
  /// paste (X11). An error where there is none (Windows). Any thread but the main loop's.
  virtual tl::expected<void, std::string> write_primary(std::string_view utf8) = 0;
};

}  // namespace velno::platform
