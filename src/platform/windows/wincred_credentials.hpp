// The credential store on the Windows Credential Manager (CredWriteW, CredReadW, CredDeleteW):
// one generic credential per (service, account) in the layout of keystore/windows_entry.
// Every call blocks briefly; any thread.
#pragma once

#include "platform/credentials.hpp"

namespace velno::platform {

class WincredCredentials final : public CredentialStore {
 public:
  /// `Unexpected` for a secret over the store's 2,560 bytes once encoded as UTF-16LE.
  Result<void> write(CredentialKey key, std::string_view secret) override;
  /// The secret decoded from UTF-16LE; a blob that is not valid UTF-16 is `Unexpected`.
  Result<std::optional<Secret>> read(CredentialKey key) override;
  Result<Removal> remove(CredentialKey key) override;
};

}  // namespace velno::platform
