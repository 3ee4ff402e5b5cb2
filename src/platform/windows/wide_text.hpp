// UTF-8 <-> UTF-16 at the Windows API boundary: the core keeps UTF-8 everywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velno::platform::win {

/// nullopt for text that is not well-formed UTF-8.
std::optional<std::wstring> to_wide(std::string_view utf8);
/// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);
/// "<what> failed: <the system's message> (<code>)" for a Win32 error code.
std::string system_error_text(std::string_view what, unsigned long code);

}  // namespace velno::platform::win
