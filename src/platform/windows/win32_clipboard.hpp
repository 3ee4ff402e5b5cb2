// The Windows clipboard. Text is CF_UNICODETEXT; images are written as CF_DIBV5 and read from
// CF_DIBV5 (which the system also makes from a CF_DIB). Each access opens the clipboard once
// with a message-only owner window of its own, made on the calling thread.
#pragma once

#include <memory>
#include <string>

#include "platform/clipboard.hpp"

namespace velno::platform {

/// The registered "PNG" format is neither read nor written: this system has no PNG codec
/// here, so a clipboard that holds an image only as PNG reads as no image. Text goes as it
/// is, line breaks included. Any thread; an access stays on the thread that opened it.
class Win32Clipboard final : public Clipboard {
 public:
  /// One OpenClipboard; fails (with the system's error code) while another window holds it.
  tl::expected<std::unique_ptr<ClipboardAccess>, std::string> open() override;
};

}  // namespace velno::platform
