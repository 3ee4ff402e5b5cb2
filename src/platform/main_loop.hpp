// The application's main loop (the GTK loop in the product): the one thread that owns the
// windows and main-thread-only state. Work reaches it only by posting.
#pragma once

#include <functional>

namespace velno::platform {

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  /// Any thread; never blocks and never runs `work` inline. `work` runs later on the main
  /// thread, one item at a time, in the order posted. Work posted to a loop that has ended is
  /// destroyed without running (possibly on the posting thread).
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace velno::platform
