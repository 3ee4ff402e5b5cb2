#include "platform/windows/win32_main_loop.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace velno::platform {

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr wchar_t kClassName[] = L"velno-main-loop";

}  // namespace

// The loop's message-only window: its procedure runs the posted work.
struct Win32MainLoopWindow {
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* loop = reinterpret_cast<Win32MainLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kRunPosted && loop != nullptr) {
      loop->run_posted();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
};

Result<std::unique_ptr<Win32MainLoop>> Win32MainLoop::create() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = &Win32MainLoopWindow::procedure;
  klass.hInstance = instance;
  klass.lpszClassName = kClassName;
  if (RegisterClassExW(&klass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(AppError::io_text(win::system_error_text("RegisterClassExW", GetLastError())));
  }
  std::unique_ptr<Win32MainLoop> loop{new Win32MainLoop};
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, loop.get());
  if (window == nullptr) return fail(AppError::io_text(win::system_error_text("CreateWindowExW", GetLastError())));
  loop->window_ = window;
  return loop;
}

Win32MainLoop::~Win32MainLoop() {
  if (window_ != nullptr) DestroyWindow(static_cast<HWND>(window_));
}

void Win32MainLoop::post(std::function<void()> work) {
  bool wake = false;
  std::function<void()> dropped;  // destroyed after the lock is released
  {
    std::lock_guard lock{mutex_};
    if (ended_) {
      dropped = std::move(work);
      return;
    }
    queue_.push_back(std::move(work));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) PostMessageW(static_cast<HWND>(window_), kRunPosted, 0, 0);
}

void Win32MainLoop::run_posted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock{mutex_};
      if (queue_.empty() || ended_) {
        wake_pending_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

int Win32MainLoop::run() {
  MSG message;
  int code = 0;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) {
      code = 1;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock{mutex_};
    ended_ = true;
    dropped.swap(queue_);
  }
  return code;
}

void Win32MainLoop::quit(int code) {
  // Queued behind the work posted so far: the window procedure runs that first.
  post([code] { PostQuitMessage(code); });
}

}  // namespace velno::platform
