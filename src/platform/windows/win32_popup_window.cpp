#include "platform/windows/win32_popup_window.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellscalingapi.h>

#include <cmath>
#include <optional>

#include "platform/windows/call_window.hpp"
#include "platform/windows/wide_text.hpp"

namespace velno::platform {
namespace {

constexpr wchar_t kPopupClass[] = L"VelnoPopupWindow";
constexpr DWORD kExtendedStyle = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TOPMOST;
constexpr double kBaseDpi = 96.0;

LRESULT CALLBACK popup_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_CLOSE: return 0;  // the popup cannot be closed
    default: return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool register_popup_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = popup_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kPopupClass;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

AppError system_failure(const char* call) { return AppError::unexpected(win::system_error_text(call, GetLastError())); }

/// Per-monitor DPI awareness for the time of one operation, so that every coordinate is in
/// physical pixels whatever the process's own awareness.
class PhysicalPixels {
 public:
  PhysicalPixels() : previous_{SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)} {}
  ~PhysicalPixels() {
    if (previous_ != nullptr) SetThreadDpiAwarenessContext(previous_);
  }
  PhysicalPixels(const PhysicalPixels&) = delete;
  PhysicalPixels& operator=(const PhysicalPixels&) = delete;

 private:
  DPI_AWARENESS_CONTEXT previous_;
};

double monitor_scale(HMONITOR monitor) {
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) != S_OK || dpi_x == 0) return 1.0;
  return dpi_x / kBaseDpi;
}

std::optional<Monitor> describe(HMONITOR handle) {
  if (handle == nullptr) return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(handle, &info)) return std::nullopt;
  const RECT& r = info.rcMonitor;
  return Monitor{
      PhysicalPosition{r.left, r.top},
      PhysicalSize{static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)},
      monitor_scale(handle)};
}

/// The nearest integer, halves away from zero, saturated; not-a-number is 0.
LONG to_long(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= -2147483648.0) return LONG_MIN;
  if (rounded >= 2147483647.0) return LONG_MAX;
  return static_cast<LONG>(rounded);
}

}  // namespace

Win32PopupWindow::Win32PopupWindow() : loop_{std::make_unique<CallWindow>()} {}

Win32PopupWindow::~Win32PopupWindow() {
  if (HWND window = static_cast<HWND>(window_.load()); window != nullptr) {
    loop_->run([window] { DestroyWindow(window); });
  }
}

template <class T, class Work>
Result<T> Win32PopupWindow::on_loop(Work work) {
  if (!loop_->valid()) return fail(AppError::unexpected("popup window: " + loop_->error()));
  std::optional<Result<T>> answer;
  if (!loop_->run([&] {
        PhysicalPixels physical;
        answer.emplace(work());
      })) {
    return fail(AppError::unexpected("popup window: the main loop's window is gone"));
  }
  return std::move(*answer);
}

bool Win32PopupWindow::exists() const { return window_.load() != nullptr; }

void* Win32PopupWindow::native_handle() const { return window_.load(); }

Result<void> Win32PopupWindow::create(const PopupSpec& spec) {
  return on_loop<void>([&]() -> Result<void> {
    if (window_.load() != nullptr) return fail(AppError::unexpected("the popup window exists already"));
    if (!register_popup_class()) return fail(system_failure("RegisterClassExW"));
    const std::optional<std::wstring> title = win::to_wide(spec.title);
    if (!title) return fail(AppError::unexpected("the popup's title is not valid UTF-8"));
    POINT cursor{};
    GetCursorPos(&cursor);
    HMONITOR handle = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    const std::optional<Monitor> monitor = describe(handle);
    const double scale = monitor ? monitor->scale_factor : 1.0;
    const LONG width = to_long(spec.width * scale);
    const LONG height = to_long(spec.height * scale);
    LONG x = 0;
    LONG y = 0;
    if (monitor) {
      x = monitor->position.x + (static_cast<LONG>(monitor->size.width) - width) / 2;
      y = monitor->position.y + static_cast<LONG>(monitor->size.height) - height;
    }
    HWND window = CreateWindowExW(kExtendedStyle, kPopupClass, title->c_str(), WS_POPUP, x, y, width, height, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return fail(system_failure("CreateWindowExW"));
    // A layered window shows nothing until its attributes are set; the page brings its own
    // transparency.
    if (!SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA)) {
      auto error = system_failure("SetLayeredWindowAttributes");
      DestroyWindow(window);
      return fail(std::move(error));
    }
    window_.store(window);
    return {};
  });
}

Result<void> Win32PopupWindow::show() {
  return on_loop<void>([&]() -> Result<void> {
    HWND window = static_cast<HWND>(window_.load());
    if (window == nullptr) return fail(AppError::unexpected("the popup window does not exist"));
    ShowWindow(window, SW_SHOWNOACTIVATE);
    if (!SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW)) {
      return fail(system_failure("SetWindowPos"));
    }
    return {};
  });
}

Result<void> Win32PopupWindow::hide() {
  return on_loop<void>([&]() -> Result<void> {
    HWND window = static_cast<HWND>(window_.load());
    if (window == nullptr) return fail(AppError::unexpected("the popup window does not exist"));
    ShowWindow(window, SW_HIDE);
    return {};
  });
}

Result<bool> Win32PopupWindow::is_visible() {
  return on_loop<bool>([&]() -> Result<bool> {
    HWND window = static_cast<HWND>(window_.load());
    if (window == nullptr) return fail(AppError::unexpected("the popup window does not exist"));
    return IsWindowVisible(window) != FALSE;
  });
}

Result<PhysicalPosition> Win32PopupWindow::outer_position() {
  return on_loop<PhysicalPosition>([&]() -> Result<PhysicalPosition> {
    RECT rect{};
    if (!GetWindowRect(static_cast<HWND>(window_.load()), &rect)) return fail(system_failure("GetWindowRect"));
    return PhysicalPosition{rect.left, rect.top};
  });
}

Result<PhysicalSize> Win32PopupWindow::outer_size() {
  return on_loop<PhysicalSize>([&]() -> Result<PhysicalSize> {
    RECT rect{};
    if (!GetWindowRect(static_cast<HWND>(window_.load()), &rect)) return fail(system_failure("GetWindowRect"));
    return PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                        static_cast<std::uint32_t>(rect.bottom - rect.top)};
  });
}

Result<void> Win32PopupWindow::set_position(PhysicalPosition position) {
  return on_loop<void>([&]() -> Result<void> {
    if (!SetWindowPos(static_cast<HWND>(window_.load()), nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return fail(system_failure("SetWindowPos"));
    }
    return {};
  });
}

Result<double> Win32PopupWindow::scale_factor() {
  return on_loop<double>([&]() -> Result<double> {
    HWND window = static_cast<HWND>(window_.load());
    if (window == nullptr) return fail(AppError::unexpected("the popup window does not exist"));
    const UINT dpi = GetDpiForWindow(window);
    if (dpi == 0) return fail(system_failure("GetDpiForWindow"));
    return dpi / kBaseDpi;
  });
}

Result<CursorPosition> Win32PopupWindow::cursor_position() {
  return on_loop<CursorPosition>([&]() -> Result<CursorPosition> {
    POINT point{};
    if (!GetCursorPos(&point)) return fail(system_failure("GetCursorPos"));
    return CursorPosition{static_cast<double>(point.x), static_cast<double>(point.y)};
  });
}

Result<std::optional<Monitor>> Win32PopupWindow::monitor_at(CursorPosition point) {
  return on_loop<std::optional<Monitor>>([&]() -> Result<std::optional<Monitor>> {
    // The cursor may be fractional: the pixel it lies in is the one below and to the right.
    const POINT pixel{to_long(std::floor(point.x)), to_long(std::floor(point.y))};
    return describe(MonitorFromPoint(pixel, MONITOR_DEFAULTTONULL));
  });
}

Result<std::optional<Monitor>> Win32PopupWindow::current_monitor() {
  return on_loop<std::optional<Monitor>>([&]() -> Result<std::optional<Monitor>> {
    HWND window = static_cast<HWND>(window_.load());
    if (window == nullptr) return std::optional<Monitor>{};
    return describe(MonitorFromWindow(window, MONITOR_DEFAULTTONULL));
  });
}

Result<std::optional<Monitor>> Win32PopupWindow::primary_monitor() {
  return on_loop<std::optional<Monitor>>([&]() -> Result<std::optional<Monitor>> {
    return describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  });
}

Result<void> Win32PopupWindow::set_click_through(bool on) {
  return on_loop<void>([&]() -> Result<void> {
    HWND window = static_cast<HWND>(window_.load());
    if (window == nullptr) return fail(AppError::unexpected("the popup window does not exist"));
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    const LONG_PTR wanted = on ? (style | WS_EX_TRANSPARENT) : (style & ~LONG_PTR{WS_EX_TRANSPARENT});
    if (wanted == style) return {};
    SetLastError(0);
    if (SetWindowLongPtrW(window, GWL_EXSTYLE, wanted) == 0 && GetLastError() != 0) {
      return fail(system_failure("SetWindowLongPtrW"));
    }
    // Cached frame data changes only with SWP_FRAMECHANGED.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return {};
  });
}

}  // namespace velno::platform
