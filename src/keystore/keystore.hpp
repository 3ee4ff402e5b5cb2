// The session's refresh token in the credential store: one entry, service "Velno", account
// "session_refresh_token". Every function blocks on the store: call from the blocking pool.
// The session rules (when to save, read or delete) belong to api/session.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/secret.hpp"
#include "error.hpp"

namespace velno::platform {
class CredentialStore;
}

namespace velno::keystore {

inline constexpr std::string_view kService = "Velno";
inline constexpr std::string_view kRefreshTokenAccount = "session_refresh_token";
/// The Windows store keeps at most 2,560 bytes of UTF-16: the limit holds on every system
/// so that an entry written here could be written there too.
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

/// UTF-16 code units of a UTF-8 text (a code point above U+FFFF counts two); nullopt when
/// the text is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

/// What a save or a delete answers, and the pages show, when the store cannot be used at all.
inline constexpr std::string_view kKeyringUnavailable =
    "el llavero del sistema no está disponible (hace falta un Secret Service en marcha y desbloqueado, "
    "como GNOME Keyring, KeePassXC o KWallet)";

/// Creates or replaces the stored token; `token` is wiped whatever the outcome. Failure:
/// `Unexpected` "store refresh token: <text>", or "no se pudo guardar la sesión: " and
/// kKeyringUnavailable when the store cannot be used at all (logged at WARN with the store's
/// text). Logs DEBUG on success.
Result<void> keystore_save_refresh_token(platform::CredentialStore& store, Secret token);
/// The stored token, or nullopt: no entry, a store failure and a secret that is not valid
/// text all read as none, silently.
std::optional<Secret> keystore_read_refresh_token(platform::CredentialStore& store);
/// Deletes the entry; a missing one counts as deleted (no log). Failure: `Unexpected`
/// "delete refresh token: <text>", or "no se pudo borrar la sesión guardada: " and
/// kKeyringUnavailable (logged at WARN) when the store cannot be used at all.
Result<void> keystore_delete_refresh_token(platform::CredentialStore& store);

}  // namespace velno::keystore
