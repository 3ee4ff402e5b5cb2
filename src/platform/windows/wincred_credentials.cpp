/*
 * Stores, reads and deletes secrets in the Windows Credential Manager. Each call takes its target
 * name, user name, comment, type, flags and persistence from keystore::windows_credential_layout
 * for the key's service and account, and converts the names to UTF-16. The secret's byte encoding
 * is left to keystore's encode and decode functions. Secret bytes held here, the encoded blob on
 * write and the returned blob on read, are zeroed with SecureZeroMemory before their memory is
 * released.
 */
#include "platform/windows/wincred_credentials.hpp"

#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <memory>
#include <vector>

#include "keystore/windows_entry.hpp"
#include "platform/windows/wide_text.hpp"

namespace velno::platform {

namespace {

// The blob limit is the platform's (keystore::kMaxWindowsSecretBytes, 2,560 bytes):
// mingw-w64's CRED_MAX_CREDENTIAL_BLOB_SIZE says 512, which would refuse long tokens.
static_assert(keystore::kMaxWindowsSecretBytes == 5 * 512);

// CredReadW's output is allocated by the system and must be released with CredFree.
struct CredFreeDeleter {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

// Wipes the encoded secret before its buffer is released.
struct WipedBytes {
  std::vector<std::uint8_t> bytes;
  // SecureZeroMemory is not removed by the optimizer, unlike a plain memset just before a free.
  ~WipedBytes() { SecureZeroMemory(bytes.data(), bytes.size()); }
};

AppError store_error(std::string_view step, DWORD code) {
  return AppError::unexpected(win::system_error_text(step, code));
}

// to_wide gives an empty optional for text that is not UTF-8.
Result<std::wstring> wide(std::string_view text) {
  auto converted = win::to_wide(text);
  if (!converted) return fail(AppError::unexpected("credential name is not UTF-8"));
  return *converted;
}

}  // namespace

Result<void> WincredCredentials::write(CredentialKey key, std::string_view secret) {
  const keystore::WindowsCredentialLayout layout = keystore::windows_credential_layout(key.service, key.account);
  auto encoded = keystore::encode_windows_secret(secret);
  // Encoding fails for a secret over the store's size, before any name is converted.
  if (!encoded) return fail(encoded.error());
  // Moved in first so that every return below, error or success, wipes the encoded bytes.
  WipedBytes blob{std::move(*encoded)};
  auto target = wide(layout.target_name);
  if (!target) return fail(target.error());
  auto user = wide(layout.user_name);
  if (!user) return fail(user.error());
  auto comment = wide(layout.comment);
  if (!comment) return fail(comment.error());

  // The struct only points into target, comment, user and blob, all locals that stay alive until
  // CredWriteW returns.
  CREDENTIALW credential{};
  credential.Flags = layout.flags;
  credential.Type = layout.type;
  credential.TargetName = target->data();
  credential.Comment = comment->data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.bytes.size());
  credential.CredentialBlob = blob.bytes.data();
  credential.Persist = layout.persist;
  credential.UserName = user->data();
  // CredWriteW creates the credential, or replaces the one with the same target name and type.
  if (CredWriteW(&credential, 0) == 0) return fail(store_error("CredWriteW", GetLastError()));
  return {};
}

Result<std::optional<Secret>> WincredCredentials::read(CredentialKey key) {
  const keystore::WindowsCredentialLayout layout = keystore::windows_credential_layout(key.service, key.account);
  auto target = wide(layout.target_name);
  if (!target) return fail(target.error());
  CREDENTIALW* raw = nullptr;
  if (CredReadW(target->c_str(), layout.type, 0, &raw) == 0) {
    const DWORD code = GetLastError();
    // No stored credential gives an empty result, not an error.
    if (code == ERROR_NOT_FOUND) return std::optional<Secret>{};
    return fail(store_error("CredReadW", code));
  }
  // From here on, CredFree runs on every return.
  const std::unique_ptr<CREDENTIALW, CredFreeDeleter> credential{raw};
  const std::span<const std::uint8_t> blob{credential->CredentialBlob, credential->CredentialBlobSize};
  std::optional<std::string> text = keystore::decode_windows_secret(blob);
  // The system buffer is zeroed whether or not decoding succeeded, before CredFree releases it.
  SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  if (!text) return fail(AppError::unexpected("stored secret is not valid UTF-16"));
  return std::optional<Secret>{Secret{std::move(*text)}};
}

Result<CredentialStore::Removal> WincredCredentials::remove(CredentialKey key) {
  const keystore::WindowsCredentialLayout layout = keystore::windows_credential_layout(key.service, key.account);
  auto target = wide(layout.target_name);
  if (!target) return fail(target.error());
  if (CredDeleteW(target->c_str(), layout.type, 0) == 0) {
    const DWORD code = GetLastError();
    // A missing credential is reported as not_found rather than as a failure.
    if (code == ERROR_NOT_FOUND) return Removal::not_found;
    return fail(store_error("CredDeleteW", code));
  }
  return Removal::deleted;
}

}  // namespace velno::platform
