// The parts of the GTK clipboard adapter, private to it: the requests other applications make
// (gtk_clipboard_requests.cpp) and the data we serve them (gtk_clipboard_serving.cpp). Every
// function here runs on the GTK main loop.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/clipboard.hpp"

namespace velno::platform::gtk_clipboard {

template <class T>
using ServiceResult = tl::expected<T, std::string>;

inline constexpr const char* kPngTarget = "image/png";
inline constexpr const char* kBmpTarget = "image/bmp";

GtkClipboard* system_clipboard();
/// The X display GTK uses; nullptr where it runs on no X server.
Display* x_display();

// ---- requests ----------------------------------------------------------------------------

/// The server every request is put to from now on (nullptr: none). Any thread.
void set_server(std::shared_ptr<ClipboardServer> server);
/// Any thread.
std::shared_ptr<ClipboardServer> server();
/// Starts noting requests and the person's key presses, once.
void watch_requests();
/// The text to answer the request GTK is serving now with, in place of `owned`: the server's
/// answer. Our paste's own reads (`own_read`) are put to no one.
std::string answer_text_request(GtkSelectionData* selection, const std::string& owned, bool own_read);

// ---- serving -----------------------------------------------------------------------------

/// Set while the paste's own reads run, which GTK serves in this process.
extern bool reading_for_paste;

/// Puts `text` on the clipboard: changed in place while an application that has read is still
/// owed a text of its own, else as a new owner.
ServiceResult<void> own_text(std::string text);
ServiceResult<void> own_primary(std::string text);

struct EncodedImage {
  std::vector<std::uint8_t> png;
  std::vector<std::uint8_t> bmp;
};
ServiceResult<void> own_image(EncodedImage encoded);

/// Once no application is owed a text any more, what was changed in place is owned anew: a
/// browser answers a paste from what it read while the owner stayed the same.
void renew_when_owed_no_more();

}  // namespace velno::platform::gtk_clipboard
