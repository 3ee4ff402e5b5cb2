/*
 * Provides clipboard access on Windows. open registers a window class once per process, creates a
 * message-only window and opens the clipboard with it. The returned access keeps the clipboard
 * open until it is destroyed, then closes it and destroys the window. Reads copy a format's global
 * memory out while the clipboard is open and decode it; writes first empty the clipboard, which
 * makes that window the owner, then hand each format a newly allocated global block.
 */
#include "platform/windows/win32_clipboard.hpp"

#include <windows.h>

#include <cstring>
#include <optional>
#include <utility>

#include "platform/windows/dib.hpp"
#include "platform/windows/wic_png.hpp"
#include "platform/windows/wide_text.hpp"

namespace velno::platform {
namespace {

template <class T>
using ServiceResult = tl::expected<T, std::string>;

std::string system_error(const char* call) { return win::system_error_text(call, GetLastError()); }

constexpr wchar_t kOwnerClass[] = L"VelnoClipboardOwner";

/// The registered format other applications use for PNG images; 0 when it cannot be had.
UINT png_format() {
  // Registered on first use and kept for later calls, 0 included; the same name gives every
  // process the same format number.
  static const UINT format = RegisterClipboardFormatW(L"PNG");
  return format;
}

bool register_owner_class() {
  // Runs once, with the thread-safe initialization of a function-local static; a class already
  // registered counts as success, and a failure is kept rather than retried.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kOwnerClass;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

/// Global memory handed to SetClipboardData; freed here unless the clipboard took it.
class GlobalBuffer {
 public:
  // SetClipboardData accepts only moveable memory.
  explicit GlobalBuffer(std::size_t size) : memory_{GlobalAlloc(GMEM_MOVEABLE, size)} {}
  ~GlobalBuffer() {
    if (memory_ != nullptr) GlobalFree(memory_);
  }
  GlobalBuffer(const GlobalBuffer&) = delete;
  GlobalBuffer& operator=(const GlobalBuffer&) = delete;
  bool valid() const { return memory_ != nullptr; }
  void fill(const void* data, std::size_t size) {
    void* target = GlobalLock(memory_);
    std::memcpy(target, data, size);
    GlobalUnlock(memory_);
  }
  HGLOBAL handle() const { return memory_; }
  // Called once SetClipboardData succeeds, since the system then owns and frees the block.
  void release() { memory_ = nullptr; }

 private:
  HGLOBAL memory_;
};

/// The bytes of one clipboard format, copied out while the clipboard is open.
ServiceResult<std::vector<std::uint8_t>> format_bytes(UINT format) {
  HANDLE data = GetClipboardData(format);
  if (data == nullptr) return tl::unexpected{system_error("GetClipboardData")};
  // GlobalSize can exceed the data written, so callers trim the copy; read_text stops at the first
  // null.
  const SIZE_T size = GlobalSize(data);
  const void* bytes = GlobalLock(data);
  if (bytes == nullptr) return tl::unexpected{system_error("GlobalLock")};
  // Copied before returning because the handle belongs to the clipboard and is only valid while it
  // stays open.
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(bytes),
                                 static_cast<const std::uint8_t*>(bytes) + size);
  GlobalUnlock(data);
  return copy;
}

ServiceResult<void> put(UINT format, const void* data, std::size_t size) {
  GlobalBuffer buffer{size};
  if (!buffer.valid()) return tl::unexpected{system_error("GlobalAlloc")};
  buffer.fill(data, size);
  if (SetClipboardData(format, buffer.handle()) == nullptr) return tl::unexpected{system_error("SetClipboardData")};
  buffer.release();
  return {};
}

class Win32ClipboardAccess final : public ClipboardAccess {
 public:
  explicit Win32ClipboardAccess(HWND owner) : owner_{owner} {}
  ~Win32ClipboardAccess() override {
    CloseClipboard();
    DestroyWindow(owner_);
  }

  ServiceResult<std::string> read_text() override {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return tl::unexpected{std::string{"no text on the clipboard"}};
    auto bytes = format_bytes(CF_UNICODETEXT);
    if (!bytes) return tl::unexpected{std::move(bytes.error())};
    // The text ends at its first null character; the memory block may be larger.
    std::wstring_view text{reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / sizeof(wchar_t)};
    text = text.substr(0, text.find(L'\0'));
    return win::to_utf8(text);
  }

  ServiceResult<RgbaImage> read_image() override {
    // Worked out before the PNG attempt so that a failure there can fall back: broken PNG plus
    // CF_DIB decodes the bitmap, broken PNG alone returns the PNG error.
    const bool has_bitmap = IsClipboardFormatAvailable(CF_DIBV5) || IsClipboardFormatAvailable(CF_DIB);
    if (png_format() != 0 && IsClipboardFormatAvailable(png_format())) {
      auto bytes = format_bytes(png_format());
      auto image = bytes ? decode_png(*bytes) : tl::unexpected{std::move(bytes.error())};
      // PNG data that cannot be read gives way to the bitmap when there is one.
      if (image || !has_bitmap) return image;
    }
    if (!has_bitmap) return tl::unexpected{std::string{"no image on the clipboard"}};
    // CF_DIBV5 is taken when offered, otherwise CF_DIB.
    auto bytes = format_bytes(IsClipboardFormatAvailable(CF_DIBV5) ? CF_DIBV5 : CF_DIB);
    if (!bytes) return tl::unexpected{std::move(bytes.error())};
    return decode_dib(*bytes);
  }

  ServiceResult<void> write_text(std::string_view utf8) override {
    const std::optional<std::wstring> text = win::to_wide(utf8);
    if (!text) return tl::unexpected{std::string{"the text is not valid UTF-8"}};
    // The text is converted before emptying, so invalid UTF-8 leaves the old clipboard contents in
    // place.
    if (!EmptyClipboard()) return tl::unexpected{system_error("EmptyClipboard")};
    // The + 1 counts the terminating null that c_str supplies; "hi" gives 3 wchar_t, 6 bytes.
    return put(CF_UNICODETEXT, text->c_str(), (text->size() + 1) * sizeof(wchar_t));
  }

  ServiceResult<void> write_image(const RgbaImage& image) override {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4) {
      return tl::unexpected{std::string{"the image's pixels do not match its size"}};
    }
    if (png_format() == 0) return tl::unexpected{system_error("RegisterClipboardFormatW(PNG)")};
    // Both encodings are made before EmptyClipboard, so an encoding failure leaves the clipboard
    // as it was.
    auto png = encode_png(image);
    if (!png) return tl::unexpected{std::move(png.error())};
    const std::vector<std::uint8_t> dib = encode_dib_v5(image);
    if (!EmptyClipboard()) return tl::unexpected{system_error("EmptyClipboard")};
    // When placing the bitmap fails, its error is returned and the PNG is not placed.
    if (auto put_dib = put(CF_DIBV5, dib.data(), dib.size()); !put_dib) return put_dib;
    return put(png_format(), png->data(), png->size());
  }

 private:
  // The message-only window that opened the clipboard; the destructor destroys it.
  HWND owner_;
};

}  // namespace

tl::expected<std::unique_ptr<ClipboardAccess>, std::string> Win32Clipboard::open() {
  if (!register_owner_class()) return tl::unexpected{system_error("RegisterClassExW")};
  // The window that EmptyClipboard makes the owner: without one, SetClipboardData fails.
  HWND owner =
      CreateWindowExW(0, kOwnerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (owner == nullptr) return tl::unexpected{system_error("CreateWindowExW")};
  if (!OpenClipboard(owner)) {
    // The error text is built before DestroyWindow, which could change the last-error value.
    auto error = system_error("OpenClipboard");
    DestroyWindow(owner);
    return tl::unexpected{std::move(error)};
  }
  // From here the access owns the window and the open clipboard.
  return std::make_unique<Win32ClipboardAccess>(owner);
}

}  // namespace velno::platform
