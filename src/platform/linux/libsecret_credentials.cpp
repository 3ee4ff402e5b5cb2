/*
 * Writes, reads and removes secrets in the Secret Service, keyed by the string attributes service
 * and account, through libsecret's blocking calls. Each call copies the key parts into
 * NUL-terminated strings and hands its GError to ErrorPtr. store_error maps failures: I/O and
 * D-Bus errors, or a locked or missing collection, become store_unavailable, anything else an
 * unexpected error.
 */
#include "platform/linux/libsecret_credentials.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace velno::platform {

namespace {

// Items are matched by their two attributes alone, so that `secret-tool lookup service
// Velno account session_refresh_token` finds the same entry.
const SecretSchema* schema() {
  // Built once by a lambda so the static schema gets its attribute table filled; the entry with a
  // null name ends the list.
  static const SecretSchema kSchema = [] {
    SecretSchema s{};
    s.name = "velno.Credential";
    // Items stored under another schema name still match, since only the attributes are compared.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &kSchema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }  // wipes it
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// No Secret Service to talk to (no session bus, no service that owns or can be started for
// org.freedesktop.secrets, no answer), or one without an unlocked collection to keep secrets in.
bool means_unavailable(const GError& error) {
  if (error.domain == G_IO_ERROR || error.domain == G_DBUS_ERROR) return true;
  return error.domain == SECRET_ERROR &&
         (error.code == SECRET_ERROR_IS_LOCKED || error.code == SECRET_ERROR_NO_SUCH_OBJECT);
}

AppError store_error(const ErrorPtr& error) {
  // Reached from write when the store reports failure without setting a GError.
  if (!error) return AppError::unexpected("unknown credential store error");
  if (means_unavailable(*error)) return store_unavailable(error->message);
  return AppError::unexpected(error->message);
}

}  // namespace

Result<void> LibsecretCredentials::write(CredentialKey key, std::string_view secret) {
  const std::string service{key.service};
  const std::string account{key.account};
  const Secret password{secret};  // NUL-terminated copy, wiped on return
  // The item's display label, e.g. service "Velno" and account "session_refresh_token" give "Velno
  // session_refresh_token".
  const std::string label = service + " " + account;
  GError* raw_error = nullptr;
  const gboolean stored =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                 &raw_error, "service", service.c_str(), "account", account.c_str(), nullptr);
  ErrorPtr error{raw_error};
  // Either sign of failure counts, so a false return with no GError still reports an error.
  if (!stored || error) return fail(store_error(error));
  return {};
}

Result<std::optional<Secret>> LibsecretCredentials::read(CredentialKey key) {
  const std::string service{key.service};
  const std::string account{key.account};
  GError* raw_error = nullptr;
  PasswordPtr password{secret_password_lookup_sync(schema(), nullptr, &raw_error, "service", service.c_str(), "account",
                                                   account.c_str(), nullptr)};
  ErrorPtr error{raw_error};
  // The error is checked first, since a failed lookup and one that finds nothing both return a
  // null password.
  if (error) return fail(store_error(error));
  if (!password) return std::optional<Secret>{};
  return std::optional<Secret>{Secret{std::string_view{password.get()}}};
}

Result<CredentialStore::Removal> LibsecretCredentials::remove(CredentialKey key) {
  const std::string service{key.service};
  const std::string account{key.account};
  GError* raw_error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw_error, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
  ErrorPtr error{raw_error};
  if (error) return fail(store_error(error));
  // No error with a false result means no item matched, which is reported as not_found rather than
  // as a failure.
  return removed ? Removal::deleted : Removal::not_found;
}

}  // namespace velno::platform
