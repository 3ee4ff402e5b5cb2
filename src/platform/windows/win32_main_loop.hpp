// The main loop on a Win32 message loop: post() queues work and wakes a message-only window
// of the loop's thread, whose window procedure runs the queued work in order.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "error.hpp"
#include "platform/main_loop.hpp"

namespace velno::platform {

class Win32MainLoop final : public MainLoop {
 public:
  /// Makes the loop's window on the calling thread, which becomes the main thread.
  static Result<std::unique_ptr<Win32MainLoop>> create();
  ~Win32MainLoop() override;
  Win32MainLoop(const Win32MainLoop&) = delete;
  Win32MainLoop& operator=(const Win32MainLoop&) = delete;

  /// Any thread.
  void post(std::function<void()> work) override;
  /// Main thread: dispatches messages (and runs posted work) until quit(); answers its code.
  /// Work still queued then, and work posted later, is dropped unrun.
  int run();
  /// Any thread: ends run() with `code` once the work posted before it has run.
  void quit(int code);

 private:
  friend struct Win32MainLoopWindow;
  Win32MainLoop() = default;
  void run_posted();

  void* window_ = nullptr;  // HWND
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
  bool ended_ = false;
};

}  // namespace velno::platform
