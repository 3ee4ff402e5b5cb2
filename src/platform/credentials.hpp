// Port: the operating system's credential store, one secret text per (service, account).
// Every call blocks (a D-Bus round trip, or a prompt on a locked keyring): call it from the
// blocking pool, never from the main thread. Implementations may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret.hpp"
#include "error.hpp"

namespace velno::platform {

/// The start of the detail of a failure that means the store itself cannot be used: nothing
/// answers for it (no Secret Service, no session bus) or it has no unlocked place for secrets.
/// Adapters build it with store_unavailable; the core tells the user with is_store_unavailable.
inline constexpr std::string_view kStoreUnavailable = "credential store unavailable: ";

/// `Unexpected` "credential store unavailable: <the store's text>".
inline AppError store_unavailable(std::string_view native_text) {
  return AppError::unexpected(std::string{kStoreUnavailable} + std::string{native_text});
}
inline bool is_store_unavailable(const AppError& error) {
  return error.kind() == ErrorKind::unexpected && error.detail().starts_with(kStoreUnavailable);
}

struct CredentialKey {
  std::string_view service;
  std::string_view account;
};

class CredentialStore {
 public:
  enum class Removal : std::uint8_t { deleted, not_found };

  virtual ~CredentialStore() = default;
  /// Creates the entry or replaces its secret. Failure: `Unexpected` with the store's text
  /// (store_unavailable when the store cannot be used at all).
  virtual Result<void> write(CredentialKey key, std::string_view secret) = 0;
  /// The stored secret as the store holds it (bytes, not checked), or nullopt when there is
  /// no entry. Failure: `Unexpected` with the store's text.
  virtual Result<std::optional<Secret>> read(CredentialKey key) = 0;
  /// Deletes the entry; a missing entry is `not_found`, not a failure.
  virtual Result<Removal> remove(CredentialKey key) = 0;
};

}  // namespace velno::platform
