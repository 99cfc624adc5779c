#pragma once

#include "app/secret_store.h"

#include <gio/gio.h>

namespace gavelry {

// Secrets in the desktop's keyring (the Secret Service: GNOME Keyring,
// KWallet) through libsecret's asynchronous calls on the GLib main loop, as
// "Gavelry" items of the schema com.gavelry.app.Detection. With no Secret
// Service (no session bus, or nothing on it that answers) a call fails with
// ErrorKind::kKeyringUnavailable.
class LibsecretStore final : public SecretStore {
public:
  LibsecretStore();
  LibsecretStore(const LibsecretStore &) = delete;
  LibsecretStore &operator=(const LibsecretStore &) = delete;
  // Cancels the calls in flight; their `done` never runs.
  ~LibsecretStore() override;

  void lookup(SecretKind kind, Found done) override;
  void store(SecretKind kind, const std::string &secret, Done done) override;
  void remove(SecretKind kind, Done done) override;

private:
  GCancellable *cancellable_;
};

} // namespace gavelry
