// UTF-8 ⇄ UTF-16 for the Windows API's wide-character calls.
#pragma once

#include <string>
#include <string_view>

namespace velno::platform {

/// Invalid UTF-8 becomes U+FFFD; any thread.
std::wstring to_wide(std::string_view utf8);
/// An unpaired surrogate becomes U+FFFD; any thread.
std::string to_utf8(std::wstring_view utf16);

}  // namespace velno::platform
