#pragma once

#include "app/secret_store.h"

namespace gavelry {

// Secrets in the desktop's keyring (the Secret Service: GNOME Keyring,
// KWallet) through libsecret, as "Gavelry" items of the schema
// com.gavelry.app.Detection. Each call waits for the keyring's answer; with
// no Secret Service on the session bus (or no bus) it fails at once with
// kUnavailableCode.
class LibsecretStore final : public SecretStore {
public:
  Result<std::optional<std::string>> lookup(SecretKind kind) override;
  Status store(SecretKind kind, const std::string &secret) override;
  Status remove(SecretKind kind) override;
};

} // namespace gavelry
