// The popup window on Windows: a layered, topmost tool window with WS_EX_NOACTIVATE, made and
// driven on the main loop's thread. Its page (WebView2) is the window host's part and not
// drawn here: this adapter owns the native window, its styles, geometry and click-through.
#pragma once

#include <atomic>
#include <memory>

#include "platform/popup_window.hpp"

namespace velno::platform {

class CallWindow;

/// Geometry is in physical pixels: each operation runs per-monitor DPI aware. Click-through is
/// WS_EX_TRANSPARENT. The window answers WM_MOUSEACTIVATE with "no activation" and ignores
/// WM_CLOSE, so neither a click nor the user takes the focus to it or closes it.
class Win32PopupWindow final : public PopupWindow {
 public:
  /// On the main loop's thread, which must run a Windows message loop.
  Win32PopupWindow();
  ~Win32PopupWindow() override;
  Win32PopupWindow(const Win32PopupWindow&) = delete;
  Win32PopupWindow& operator=(const Win32PopupWindow&) = delete;

  bool exists() const override;
  /// Sized to `spec`'s logical size times the scale of the monitor under the cursor, and
  /// placed at the bottom centre of that monitor (the popup module places it again).
  Result<void> create(const PopupSpec& spec) override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<double> scale_factor() override;
  Result<CursorPosition> cursor_position() override;
  Result<std::optional<Monitor>> monitor_at(CursorPosition point) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<void> set_click_through(bool on) override;

  /// The window's handle (an HWND), null before create(): for the window host and tests.
  void* native_handle() const;

 private:
  template <class T, class Work>
  Result<T> on_loop(Work work);

  std::unique_ptr<CallWindow> loop_;
  std::atomic<void*> window_{nullptr};  // set once on the loop thread, by create()
};

}  // namespace velno::platform
