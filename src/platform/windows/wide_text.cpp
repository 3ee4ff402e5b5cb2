/*
 * Converts text between UTF-8 and UTF-16 for Windows calls and turns Win32 error codes into UTF-8
 * messages. Both conversions first ask the system for the output length, then convert again into a
 * buffer of exactly that size.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <climits>

#include "common/utf8.hpp"

namespace velno::platform::win {

std::optional<std::wstring> to_wide(std::string_view utf8) {
  // Lengths above INT_MAX are refused because the conversion calls take int counts.
  if (!utf8::is_valid(utf8) || utf8.size() > INT_MAX) return std::nullopt;
  // Handled here because MultiByteToWideChar fails on zero-length input, which would otherwise
  // give nullopt.
  if (utf8.empty()) return std::wstring{};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), length);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  // An empty result also stands for input longer than INT_MAX or a failed conversion.
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int size = static_cast<int>(wide.size());
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string system_error_text(std::string_view what, unsigned long code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
  // through the buffer argument, hence the cast of &buffer; LocalFree below releases it.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) {
    message = to_utf8(std::wstring_view{buffer, length});
    // System messages end in a line break, trimmed so the code in parentheses follows on the same
    // line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (message.empty()) message = "system error";
  return std::string{what} + " failed: " + message + " (" + std::to_string(code) + ")";
}

}  // namespace velno::platform::win
