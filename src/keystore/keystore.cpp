#include "keystore/keystore.hpp"

#include "common/utf8.hpp"
#include "log.hpp"
#include "platform/credentials.hpp"

namespace velno::keystore {

namespace {

constexpr std::string_view kTarget = "velno_lib::keystore";
constexpr platform::CredentialKey kEntry{kService, kRefreshTokenAccount};

// A store that cannot be used at all is the user's to fix (install or unlock a keyring): the
// answer says so in the pages' language, the log keeps the store's own text.
AppError store_failure(const AppError& failure, std::string_view step, std::string_view spanish_step) {
  if (platform::is_store_unavailable(failure)) {
    log::warn(kTarget, "system keyring not available", {log::text("step", step), log::error(failure)});
    return AppError::unexpected(std::string{spanish_step} + ": " + std::string{kKeyringUnavailable});
  }
  return AppError::unexpected(std::string{step} + ": " + failure.detail());
}

}  // namespace

std::optional<std::size_t> utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = utf8::sequence_length(utf8, i);
    if (length == 0) return std::nullopt;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

Result<void> keystore_save_refresh_token(platform::CredentialStore& store, Secret token) {
  const std::optional<std::size_t> units = utf16_length(token.view());
  if (!units) return fail(AppError::unexpected("store refresh token: the token is not valid UTF-8"));
  if (*units > kMaxSecretUtf16Units) {
    return fail(AppError::unexpected("store refresh token: the token is longer than " +
                                     std::to_string(kMaxSecretUtf16Units) + " UTF-16 code units"));
  }
  auto written = store.write(kEntry, token.view());
  if (!written) return fail(store_failure(written.error(), "store refresh token", "no se pudo guardar la sesión"));
  log::debug(kTarget, "session refresh token saved to credential manager");
  return {};
}

std::optional<Secret> keystore_read_refresh_token(platform::CredentialStore& store) {
  auto stored = store.read(kEntry);
  if (!stored || !*stored) return std::nullopt;
  if (!utf16_length((*stored)->view())) return std::nullopt;
  return std::move(**stored);
}

Result<void> keystore_delete_refresh_token(platform::CredentialStore& store) {
  auto removed = store.remove(kEntry);
  if (!removed) {
    return fail(store_failure(removed.error(), "delete refresh token", "no se pudo borrar la sesión guardada"));
  }
  if (*removed == platform::CredentialStore::Removal::deleted) {
    log::debug(kTarget, "session refresh token cleared from credential manager");
  }
  return {};
}

}  // namespace velno::keystore
