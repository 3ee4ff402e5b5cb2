// A message-only window that runs work on the thread that created it: the window services
// (shortcuts, popup, tray) make their Windows calls there, because hot keys, windows and
// notify icons belong to the thread that owns their window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace velno::platform {

class CallWindow {
 public:
  /// Creates the window on the calling thread, which must run a Windows message loop for
  /// calls from other threads to be served. A failure leaves valid() false.
  CallWindow();
  ~CallWindow();
  CallWindow(const CallWindow&) = delete;
  CallWindow& operator=(const CallWindow&) = delete;

  bool valid() const { return window_ != nullptr; }
  /// Why the window could not be created; empty when valid().
  const std::string& error() const { return error_; }
  /// The window's handle (an HWND), for services that want its messages.
  void* handle() const { return window_; }
  bool on_owner_thread() const;

  /// Runs `work` on the owner thread and returns when it has run: inline on that thread,
  /// else by a sent message, which waits for the owner's message loop. False when there is
  /// no window or it is gone.
  bool run(const std::function<void()>& work) const;

  /// Called on the owner thread for every other message the window gets; answers whether
  /// it handled the message (then `result` is the answer).
  using MessageHook =
      std::function<bool(unsigned message, std::uintptr_t wparam, std::intptr_t lparam, std::intptr_t& result)>;
  /// Owner thread only.
  void set_message_hook(MessageHook hook) { hook_ = std::move(hook); }

 private:
  friend struct CallWindowAccess;
  void* window_ = nullptr;
  unsigned long owner_thread_ = 0;
  std::string error_;
  MessageHook hook_;
};

}  // namespace velno::platform
