// The credential store on the Secret Service (gnome-keyring, KWallet) through libsecret's
// synchronous API: every call blocks on D-Bus. <libsecret/secret.h> stays in the .cpp.
#pragma once

#include "platform/credentials.hpp"

namespace velno::platform {

class LibsecretCredentials final : public CredentialStore {
 public:
  Result<void> write(CredentialKey key, std::string_view secret) override;
  Result<std::optional<Secret>> read(CredentialKey key) override;
  Result<Removal> remove(CredentialKey key) override;
};

}  // namespace velno::platform
