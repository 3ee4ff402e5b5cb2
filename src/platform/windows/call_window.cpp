#include "platform/windows/call_window.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace velno::platform {

struct CallWindowAccess {
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CallWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kRunMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lparam))();
        return 0;
      }
      if (self->hook_) {
        std::intptr_t result = 0;
        if (self->hook_(message, wparam, lparam, result)) return result;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }
  static constexpr UINT kRunMessage = WM_APP + 0x31;
};

namespace {

constexpr wchar_t kClassName[] = L"VelnoCallWindow";

bool register_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = CallWindowAccess::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

CallWindow::CallWindow() : owner_thread_{GetCurrentThreadId()} {
  if (!register_class()) {
    error_ = win::system_error_text("RegisterClassExW", GetLastError());
    return;
  }
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) error_ = win::system_error_text("CreateWindowExW", GetLastError());
}

CallWindow::~CallWindow() {
  if (window_ == nullptr) return;
  SetWindowLongPtrW(static_cast<HWND>(window_), GWLP_USERDATA, 0);
  if (on_owner_thread()) {
    DestroyWindow(static_cast<HWND>(window_));
  } else {
    // Only the owner thread may destroy a window; the message reaches it on its next pass.
    PostMessageW(static_cast<HWND>(window_), WM_CLOSE, 0, 0);
  }
}

bool CallWindow::on_owner_thread() const { return GetCurrentThreadId() == owner_thread_; }

bool CallWindow::run(const std::function<void()>& work) const {
  if (window_ == nullptr) return false;
  if (on_owner_thread()) {
    work();
    return true;
  }
  // A window that is gone answers without running the work: the flag tells.
  bool ran = false;
  const std::function<void()> marked = [&] {
    work();
    ran = true;
  };
  SendMessageW(static_cast<HWND>(window_), CallWindowAccess::kRunMessage, 0, reinterpret_cast<LPARAM>(&marked));
  return ran;
}

}  // namespace velno::platform
