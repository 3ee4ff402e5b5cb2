// The Windows clipboard. Text is CF_UNICODETEXT; images are written both as CF_DIBV5 and as
// the registered "PNG" format, and read from "PNG" first, else CF_DIBV5 (which the system also
// makes from a CF_DIB). Each access opens the clipboard once with a message-only owner window
// of its own, made on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard.hpp"

namespace velno::platform {

/// PNG goes through the Windows Imaging Component; PNG data that cannot be decoded gives way
/// to the bitmap when there is one. Text goes as it is, line breaks included. Any thread; an
/// access stays on the thread that opened it.
class Win32Clipboard final : public Clipboard {
 public:
  /// One OpenClipboard; fails (with the system's error code) while another window holds it.
  tl::expected<std::unique_ptr<ClipboardAccess>, std::string> open() override;
  /// The system keeps what was written and readers take it at once: who reads it is never seen.
  bool serve_through(std::shared_ptr<ClipboardServer>) override { return false; }
  tl::expected<void, std::string> write_primary(std::string_view) override {
    return tl::unexpected{std::string{"no primary selection on Windows"}};
  }
};

}  // namespace velno::platform
