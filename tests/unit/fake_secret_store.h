#pragma once

#include "app/secret_store.h"

#include <map>
#include <memory>
#include <vector>

namespace gavelry {

// A keyring in memory; `unavailable` makes it answer as a missing Secret
// Service does.
class FakeSecretStore final : public SecretStore {
public:
  void lookup(SecretKind kind, Found done) override {
    if (unavailable) return done(missing());
    const auto found = secrets->find(kind);
    done(found == secrets->end() ? std::optional<std::string>()
                                 : std::optional<std::string>(found->second));
  }
  void store(SecretKind kind, const std::string &secret, Done done) override {
    if (unavailable) return done(missing());
    auto answer = [this, kind, secret, done = std::move(done)] {
      (*secrets)[kind] = secret;
      done(Status());
    };
    if (hold) {
      held.push_back(std::move(answer));
    } else {
      answer();
    }
  }
  void remove(SecretKind kind, Done done) override {
    if (unavailable) return done(missing());
    secrets->erase(kind);
    done(Status());
  }

  bool unavailable = false;
  // Stores wait in `held` until the test answers them, as while the
  // keyring asks the user to unlock it.
  bool hold = false;
  std::vector<std::function<void()>> held;
  // Shared with the test, which keeps it after the store is handed over.
  std::shared_ptr<std::map<SecretKind, std::string>> secrets =
      std::make_shared<std::map<SecretKind, std::string>>();

private:
  static Error missing() {
    return {"The name org.freedesktop.secrets was not provided by any .service files",
            ErrorKind::kKeyringUnavailable};
  }
};

} // namespace gavelry
