#pragma once

#include "app/secret_store.h"

#include <memory>

namespace gavelry {

struct LibsecretCalls;

// Secrets in the desktop's keyring (the Secret Service: GNOME Keyring,
// KWallet) through libsecret's asynchronous calls on the GLib main loop, as
// "Gavelry" items of the schema com.gavelry.app.Detection. With no Secret
// Service (no session bus, or nothing on it that answers) a call fails with
// ErrorKind::kKeyringUnavailable.
//
// A store first unlocks the keyring where it is locked, so that a store
// cancelled while the keyring asks for its password writes nothing, even
// if the user unlocks it later; a keyring left locked fails the store with
// ErrorKind::kKeyringLocked.
class LibsecretStore final : public SecretStore {
public:
  LibsecretStore();
  LibsecretStore(const LibsecretStore &) = delete;
  LibsecretStore &operator=(const LibsecretStore &) = delete;
  // Drops the calls in flight; their `done` never runs.
  ~LibsecretStore() override;

  CallId lookup(SecretKind kind, Found done) override;
  CallId store(SecretKind kind, const std::string &secret, Done done) override;
  CallId remove(SecretKind kind, Done done) override;
  // The keyring's question, if it asks one, stays open (see the .cc).
  void cancel(CallId call) override;

private:
  std::shared_ptr<LibsecretCalls> calls_;
};

} // namespace gavelry
