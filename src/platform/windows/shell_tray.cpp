#include "platform/windows/shell_tray.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstring>
#include <vector>

#include "platform/windows/wide_text.hpp"

namespace velno::platform {
namespace {

constexpr wchar_t kTrayClass[] = L"VelnoTrayWindow";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr UINT kFirstCommand = 1;

AppError system_failure(const char* call) { return AppError::unexpected(win::system_error_text(call, GetLastError())); }

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconPtr = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using BitmapPtr = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

/// A 32-bit icon with straight alpha, as the shell draws it.
Result<IconPtr> make_icon(const RgbaImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  BitmapPtr colour{
      CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0)};
  ReleaseDC(nullptr, screen);
  if (!colour || bits == nullptr) return fail(system_failure("CreateDIBSection"));
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  GdiFlush();
  BitmapPtr mask{CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr)};
  if (!mask) return fail(system_failure("CreateBitmap"));
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask.get();
  info.hbmColor = colour.get();
  IconPtr icon{CreateIconIndirect(&info)};
  if (!icon) return fail(system_failure("CreateIconIndirect"));
  return icon;
}

/// Copies `text` with its terminating null into a fixed field; false when it does not fit.
template <std::size_t N>
bool copy_field(wchar_t (&field)[N], const std::wstring& text) {
  if (text.size() >= N) return false;
  std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return true;
}

}  // namespace

class ShellTray::Impl {
 public:
  struct Item {
    std::string id;
    std::string text;
  };

  HWND window = nullptr;
  HMENU menu = nullptr;
  IconPtr icon;
  std::wstring tooltip;
  std::vector<Item> items;
  MenuHandler on_menu;
  UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  ~Impl() {
    if (window != nullptr) {
      NOTIFYICONDATAW data = base_data();
      Shell_NotifyIconW(NIM_DELETE, &data);
      DestroyWindow(window);
    }
    if (menu != nullptr) DestroyMenu(menu);
  }

  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    return data;
  }

  /// Adds the icon to the notification area; false when the shell refuses (no taskbar).
  bool add_icon() const {
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon.get();
    copy_field(data.szTip, tooltip);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
  }

  void show_menu(int x, int y) {
    // The menu closes when the user clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(window);
    const UINT command = static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, x, y, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    if (command >= kFirstCommand && command - kFirstCommand < items.size() && on_menu) {
      on_menu(items[command - kFirstCommand].id);
    }
  }

  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kIconMessage) {
      // Version 4: the event in the low word of lparam, the anchor point in wparam.
      const UINT event = LOWORD(lparam);
      if (event == WM_CONTEXTMENU || event == WM_RBUTTONUP) {
        show_menu(static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam)));
      }
      return 0;
    }
    if (message == taskbar_created && taskbar_created != 0) {
      add_icon();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr || self->window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->on_message(message, wparam, lparam);
  }
};

ShellTray::ShellTray() = default;
ShellTray::~ShellTray() { window_.store(nullptr); }

Result<void> ShellTray::create(const TrayIcon& icon, MenuHandler on_menu) {
  if (impl_) return fail(AppError::unexpected("the tray icon exists already"));
  if (icon.image.width == 0 || icon.image.height == 0 ||
      icon.image.pixels.size() != std::size_t{icon.image.width} * icon.image.height * 4) {
    return fail(AppError::unexpected("the tray icon's pixels do not match its size"));
  }
  auto impl = std::make_unique<Impl>();
  const std::optional<std::wstring> tooltip = win::to_wide(icon.tooltip);
  if (!tooltip || tooltip->size() > 127) {
    return fail(AppError::unexpected("the tray tooltip is not valid UTF-8 or longer than 127 characters"));
  }
  impl->tooltip = *tooltip;
  auto made = make_icon(icon.image);
  if (!made) return fail(std::move(made.error()));
  impl->icon = std::move(*made);

  impl->menu = CreatePopupMenu();
  if (impl->menu == nullptr) return fail(system_failure("CreatePopupMenu"));
  UINT command = kFirstCommand;
  for (const TrayMenuItem& item : icon.items) {
    const std::optional<std::wstring> text = win::to_wide(item.text);
    if (!text) return fail(AppError::unexpected("the text of tray menu item '" + item.id + "' is not valid UTF-8"));
    if (!AppendMenuW(impl->menu, MF_STRING, command++, text->c_str())) return fail(system_failure("AppendMenuW"));
    impl->items.push_back({item.id, item.text});
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Impl::procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kTrayClass;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(system_failure("RegisterClassExW"));
  }
  // A top-level window, never shown: only those hear "TaskbarCreated" and can own the menu.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"Velno tray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), impl.get());
  if (window == nullptr) return fail(system_failure("CreateWindowExW"));
  impl->window = window;
  impl->on_menu = std::move(on_menu);
  impl->add_icon();  // refused without a taskbar: added when "TaskbarCreated" comes
  impl_ = std::move(impl);
  window_.store(window);
  return {};
}

Result<void> ShellTray::set_item_text(std::string_view item_id, std::string_view text) {
  if (!impl_) return fail(AppError::unexpected("the tray icon does not exist"));
  for (std::size_t i = 0; i < impl_->items.size(); ++i) {
    if (impl_->items[i].id != item_id) continue;
    const std::optional<std::wstring> wide = win::to_wide(text);
    if (!wide) return fail(AppError::unexpected("the tray menu text is not valid UTF-8"));
    const auto command = static_cast<UINT>(kFirstCommand + i);
    if (!ModifyMenuW(impl_->menu, command, MF_BYCOMMAND | MF_STRING, command, wide->c_str())) {
      return fail(system_failure("ModifyMenuW"));
    }
    impl_->items[i].text = std::string{text};
    return {};
  }
  return fail(AppError::unexpected("the tray menu has no item '" + std::string{item_id} + "'"));
}

std::optional<std::string> ShellTray::item_text(std::string_view item_id) const {
  if (!impl_) return std::nullopt;
  for (std::size_t i = 0; i < impl_->items.size(); ++i) {
    if (impl_->items[i].id != item_id) continue;
    wchar_t buffer[256]{};
    const int length = GetMenuStringW(impl_->menu, static_cast<UINT>(kFirstCommand + i), buffer, 256, MF_BYCOMMAND);
    return win::to_utf8(std::wstring_view{buffer, static_cast<std::size_t>(length > 0 ? length : 0)});
  }
  return std::nullopt;
}

tl::expected<void, std::string> ShellTray::show_balloon(std::string_view title, std::string_view body) {
  std::lock_guard lock{balloon_mutex_};
  HWND window = static_cast<HWND>(window_.load());
  if (window == nullptr) return tl::unexpected{std::string{"no tray icon to show the notification from"}};
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  const std::optional<std::wstring> wide_title = win::to_wide(title);
  const std::optional<std::wstring> wide_body = win::to_wide(body);
  if (!wide_title || !wide_body) return tl::unexpected{std::string{"the notification text is not valid UTF-8"}};
  // Balloons hold no more than these; the text is never cut.
  if (!copy_field(data.szInfoTitle, *wide_title)) {
    return tl::unexpected{std::string{"the notification title is longer than a balloon holds (63 characters)"}};
  }
  if (!copy_field(data.szInfo, *wide_body)) {
    return tl::unexpected{std::string{"the notification body is longer than a balloon holds (255 characters)"}};
  }
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
    return tl::unexpected{win::system_error_text("Shell_NotifyIconW", GetLastError())};
  }
  return {};
}

}  // namespace velno::platform
