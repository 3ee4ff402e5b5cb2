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

/// The service. Calls block (the clipboard is shared with other applications) and must not be
/// made on the main loop's thread, which may have to serve the clipboard meanwhile.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  /// One attempt to open the clipboard; fails while another application holds it open.
  virtual tl::expected<std::unique_ptr<ClipboardAccess>, std::string> open() = 0;

  /// Where the owner of the clipboard serves each application that pastes (X11), a count that
  /// grows by one every time a request for text this service put on the clipboard is served to
  /// the application that has the keyboard focus: the one a paste goes to. Requests from other
  /// programs (a clipboard manager, a program that polls the clipboard) and the reads made
  /// through ClipboardAccess are not counted. nullopt where the system takes the data at once
  /// and keeps it (Windows): nothing tells whether, or when, another application read it. Any
  /// thread.
  virtual std::optional<std::uint64_t> text_fetches() = 0;
  /// As text_fetches(), counting every request of that application for the data we put on the
  /// clipboard, whatever it asks for (the list of forms included): an application that asked
  /// is pasting, even while it has not read the text yet. nullopt where text_fetches() is.
  virtual std::optional<std::uint64_t> focused_requests() = 0;

  /// Where the owner serves each reader (X11): for `duration` from now, the application that
  /// has the keyboard focus now is answered `text` whatever the clipboard holds meanwhile, while
  /// every other reader gets the clipboard's content. One paste may read several times (a
  /// browser reads before its page's paste handler and again after it); the person's previous
  /// clipboard can come back for everyone else at once. It ends early at the person's next key
  /// press, where key presses can be seen (X11): their own Ctrl+V pastes their own clipboard. A
  /// later call replaces it; a zero duration ends it. Nothing where the system takes the data at once (Windows). Any
  /// thread but the main loop's.
  virtual tl::expected<void, std::string> serve_focused_application(std::string_view text,
                                                                    std::chrono::milliseconds duration) = 0;

  /// Where the owner serves each reader (X11): from now on, the application that has the
  /// keyboard focus now is answered `text` at its reads, whatever the clipboard holds
  /// meanwhile, until release_reservation(): a Ctrl+V it has not served yet pastes this text
  /// when it wakes, even after the clipboard went on to another paste or back to the person's
  /// content. After its first read it is answered so for `after_first_read` only, and never after
  /// the person's next key press (as serve_focused_application()). An id for the calls below;
  /// nullopt where the system takes the data at once (Windows) or no application has the focus.
  /// Any thread but the main loop's.
  virtual std::optional<std::uint64_t> reserve_for_focused_application(std::string_view text,
                                                                       std::chrono::milliseconds after_first_read) = 0;
  /// How many reads the reservation has answered; nullopt when there is no such reservation.
  virtual std::optional<std::uint64_t> reservation_reads(std::uint64_t id) = 0;
  virtual void release_reservation(std::uint64_t id) = 0;

  /// Puts `utf8` on the primary selection, which a terminal's Shift+Insert and middle button
  /// paste (X11). An error where there is none (Windows). Any thread but the main loop's.
  virtual tl::expected<void, std::string> write_primary(std::string_view utf8) = 0;
};

}  // namespace velno::platform
