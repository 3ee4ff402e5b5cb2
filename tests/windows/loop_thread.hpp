// A thread that runs a Windows message loop, standing in for the application's main loop in
// the window services' tests: services made on it get their messages served there.
#pragma once

#include <windows.h>

#include <functional>
#include <future>
#include <thread>

namespace velno::test {

class LoopThread {
 public:
  LoopThread() {
    std::promise<DWORD> id;
    auto started = id.get_future();
    thread_ = std::thread{[this, &id] {
      MSG message;
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue
      id.set_value(GetCurrentThreadId());
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == kRunMessage) {
          (*reinterpret_cast<std::function<void()>*>(message.lParam))();
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }};
    thread_id_ = started.get();
  }
  ~LoopThread() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  /// Runs `work` on the loop thread and waits for it.
  void run(std::function<void()> work) {
    std::promise<void> done;
    std::function<void()> job = [&] {
      work();
      done.set_value();
    };
    auto finished = done.get_future();
    PostThreadMessageW(thread_id_, kRunMessage, 0, reinterpret_cast<LPARAM>(&job));
    finished.get();
  }

 private:
  static constexpr UINT kRunMessage = WM_APP + 0x70;
  std::thread thread_;
  DWORD thread_id_ = 0;
};

/// Whether top-level windows can be made here (wine without a display cannot).
inline bool has_display() {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return false;
  DestroyWindow(window);
  return true;
}

}  // namespace velno::test
