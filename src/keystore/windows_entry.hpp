// The layout of the refresh-token entry in the Windows credential store, which existing
// installations rely on: names, flags and the UTF-16LE secret. Pure functions, so the
// Windows adapter only copies these values into CREDENTIALW.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace velno::keystore {

struct WindowsCredentialLayout {
  std::string target_name;  // "<account>.<service>"
  std::string user_name;    // the account
  std::uint32_t type = 1;   // CRED_TYPE_GENERIC
  std::uint32_t flags = 0;
  std::uint32_t persist = 3;  // CRED_PERSIST_ENTERPRISE
  std::string comment;        // informational only
  friend bool operator==(const WindowsCredentialLayout&, const WindowsCredentialLayout&) = default;
};

inline constexpr std::size_t kMaxWindowsSecretBytes = 2560;

WindowsCredentialLayout windows_credential_layout(std::string_view service, std::string_view account);

/// The secret blob: UTF-16 little-endian without a terminator. `Unexpected` for text that
/// is not UTF-8 or longer than 2,560 bytes once encoded.
Result<std::vector<std::uint8_t>> encode_windows_secret(std::string_view utf8);
/// The stored blob as UTF-8; nullopt for an odd length or a lone surrogate.
std::optional<std::string> decode_windows_secret(std::span<const std::uint8_t> blob);

}  // namespace velno::keystore
