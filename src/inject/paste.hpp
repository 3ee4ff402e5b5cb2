// Text injection: puts a transcript into the focused application through the clipboard and a
// synthetic Ctrl+V, else by typing it, else leaves it on the clipboard; then puts the user's
// previous clipboard back unless something newer replaced the transcript.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "error.hpp"
#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"

namespace velno::inject {

class Sleeper;

enum class InjectOutcome : std::uint8_t {
  pasted = 0,             // Ctrl+V was delivered
  typed = 1,              // the text was typed by the Unicode fallback
  left_on_clipboard = 2,  // on the clipboard, not delivered
};

/// What the clipboard held before a paste: nothing readable, a text (possibly empty), or an image.
struct EmptyClipboard {
  friend bool operator==(const EmptyClipboard&, const EmptyClipboard&) = default;
};
using ClipboardSnapshot = std::variant<EmptyClipboard, std::string, platform::RgbaImage>;

/// Opens the clipboard, trying up to 6 times 5 ms apart while another application holds it;
/// the error is the last attempt's text. Close it again by dropping the access.
tl::expected<std::unique_ptr<platform::ClipboardAccess>, std::string> open_clipboard(platform::Clipboard& clipboard,
                                                                                     Sleeper& sleeper);

/// Runs pastes over the two services. Blocks and sleeps: call it on the blocking pool only,
/// never on the main loop's thread or an async worker. Pastes hold no lock of their own.
class Injector {
 public:
  Injector(platform::Clipboard& clipboard, platform::Keyboard& keyboard, Sleeper& sleeper)
      : clipboard_{clipboard}, keyboard_{keyboard}, sleeper_{sleeper} {}

  /// Snapshot, set and confirm within 100 ms, settle 60 ms, Ctrl+V, else typing; 300 ms after
  /// a delivery the snapshot is restored. `Unexpected` "clipboard set: <detail>" when the
  /// clipboard cannot be written. At least 360 ms on the Ctrl+V path.
  Result<InjectOutcome> paste_transcript(std::string_view text);

  /// Puts `snapshot` back if the clipboard still holds exactly `pasted`; failures are logged.
  void restore_clipboard(ClipboardSnapshot snapshot, std::string_view pasted);

  /// Text first, then image, else empty; errors on the way are not reported.
  ClipboardSnapshot take_snapshot();

 private:
  tl::expected<std::string, std::string> read_text();
  bool wait_for_commit(std::string_view text);

  platform::Clipboard& clipboard_;
  platform::Keyboard& keyboard_;
  Sleeper& sleeper_;
};

}  // namespace velno::inject
