// X errors, caught per display connection and per stretch of requests. Xlib has one error handler
// for the whole process, and GTK sets its own; ours is set once and gives each error to the trap
// that made the failed request, by display and request number (x11_error_rule.hpp), and the
// errors of every other display to the handler it replaced. So the shortcut grabs on one thread
// and the window questions of a paste on another never see, nor hide, each other's errors, and
// GTK keeps its own.
#pragma once

#include <X11/Xlib.h>

namespace velno::platform::x11 {

/// Every request made on `display` from its opening on is its own: their errors are recorded
/// here and reach no other handler. A trap opened inside it on the same display takes the errors
/// of its own requests. Open, use and close it on the thread that uses the display; close it
/// before the display.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  /// Waits for the answers to its requests (their errors arrive here, not later elsewhere).
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  /// Waits for the answers to the requests made so far, and answers the code of the first error
  /// among them (0: none).
  unsigned char sync();

 private:
  Display* display_;
};

}  // namespace velno::platform::x11
